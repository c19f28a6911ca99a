#include "app/windowed.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "overlay/avatar.h"
#include "overlay/live_window.h"
#include "agent/mcp_server.h"
#include "overlay/obs_server.h"
#include "overlay/obs_state.h"
#include "assets/web_assets.h"
#include "cats/wardrobe.h"
#include "cats/wardrobe_apply.h"
#include "cats/wardrobe_assets.h"
#include "cats/wardrobe_import.h"
#include "cats/plaza_links.h"
#include "pet/wardrobe_window.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/threads.h"
#include "core/worker_pool.h"
#include "input/activity_stats.h"
#include "input/input_hook.h"
#include "input/input_runtime.h"
#include "input/input_state.h"
#include "input/typing_tap.h"
#include "input/pause_guard.h"
#include "input/game_detection.h"
#include "input/gamepad_runtime.h"
#include "input/presentation_guard.h"
#include "input/session_power.h"
#include "pet/clipboard_worker.h"
#include "pet/menus.h"
#include "pet/pet_actions.h"
#include "pet/tray.h"
#include "platform/gamepad_replay.h"
#include "platform/xdg_shell_open.h"
#include "platform/tray_icon.h"
#include "pet/file_drop.h"
#include "pet/file_drop_events.h"
#include "pet/popup_events.h"
#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "pet/progress.h"
#include "pet/progress_migration.h"
#include "pet/visibility.h"
#include "pet/windows_display.h"
#include "platform/monitors.h"
#include "core/identity.h"
#include "pet/window_configs.h"
#include "commands/bridge.h"
#include "process/handoff.h"
#include "social/invite.h"
#include "social/operations.h"
#include "social/social_manager.h"
#include "platform/data_protection.h"
#include "i18n/i18n.h"
#include "app/messages.h"
#include "settings/settings_watcher.h"
#include "commands/bodies_hot_update.h"
#include "update/hot_update.h"
#include "update/hot_update_check.h"
#include "update/plugin_kv.h"
#include "update/release_check.h"
#include "update/release_install.h"
#include "update/manual_check.h"
#include "update/skills.h"
#include "cats/cats.h"
#include "process/memory_trim.h"
#include "process/admin_restart.h"
#include "process/autostart.h"
#include "process/desktop_shortcut.h"
#include "process/profile.h"
#include "process/quit.h"
#include "settings/settings.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "app/setup.h"
#include "process/single_instance.h"
#include "app/startup.h"
#include "pet/window_state.h"
#include "pet/win7_layered.h"
#include "process/startup_job.h"
#include "app/webview_env.h"

namespace pimbrel::windowed {
namespace fs = std::filesystem;

namespace {
bool has(const std::vector<std::string>& args, std::string_view flag) { return std::ranges::find(args, flag) != args.end(); }

// A GPU the web engine could draw with shows up as a DRM render node.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

fs::path desktop_library() {
  if (auto over = profile::read_env("PIMBREL_DESKTOP_LIB"); over && !over->empty()) return *over;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path() / "lib" / "libpimbrel_desktop.so";
}

void* desktop_handle(std::string* error) {
  fs::path lib = desktop_library();
  // The handle stays open for the life of the process: the desktop's code runs until exit.
  void* handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && error) *error = fmt::format("desktop: cannot load {}: {}", lib.string(), ::dlerror());
  return handle;
}


// The repair switch: a pet locked click-through cannot be clicked to unlock it. A running
// instance picks the saved change up through its settings-file watcher.
void unlock_click_through() {
  settings::AppSettings s = settings::load_settings();
  if (!s.click_through_locked) return;
  s.click_through_locked = false;
  settings::persist_settings(s);
  log::line("unlock", "click-through lock turned off");
}

// One line for the user who started us from a terminal: where the pet is and how to reach it.
void announce_pet_is_up(platform::WindowHost& host, bool tray) {
  std::string where = "not shown";
  if (auto r = host.outer_rect("main")) where = fmt::format("{}x{} at ({}, {})", r->w, r->h, r->x, r->y);
  auto display = profile::read_env("DISPLAY");
  log::line("start", fmt::format("the pet is up: window \"main\" {} on display {}; {}; quit from the tray or the "
                                 "right-click menu",
                                 where, display && !display->empty() ? *display : std::string("?"),
                                 tray ? "tray icon offered to the desktop's tray" : "no tray icon (the right-click menu has every item)"));
}

// The texts of the start-up messages by code, in the settings' language (read from the file when
// the start has no record yet); before the user chose one (no settings file), in the system's.
std::pair<std::string, std::string> startup_message(std::string_view code, std::string_view detail,
                                                    const std::optional<settings::AppSettings>& read = std::nullopt,
                                                    bool no_file = false) {
  std::string language = read ? read->language : "";
  if (!read) {
    auto file = settings::read_settings_file(settings::settings_path());
    language = file.settings.language;
    no_file = file.state == settings::FileState::missing;
  }
  language = i18n::resolve_ui_language(no_file ? "auto" : language);
  auto m = startup_messages::startup_message_text(language, code, detail);
  return {m.title, m.text};
}

// Step 2: the web engine's processes, the job first, then their environment.
webview_env::Plan prepare_web_engine() {
  startup_job::join();
  webview_env::Inputs env_in{webview_env::read_process_env(), handoff::current_exe(), profile::is_process_elevated(),
                             profile::is_win7_layered_mode(), std::string(identity::identifier)};
  webview_env::Plan env_plan = webview_env::decide(env_in, webview_env::real_fs());
  webview_env::apply(env_plan);
  // Without a GPU the engine composites through the software GL rasteriser, whose worker threads
  // (one per core) cost more to wake for each frame than they save on windows this small: the pet
  // page idled at twice the CPU that way. It draws on the calling thread unless the user says
  // otherwise; with a GPU the variable is never read.
  setenv("LP_NUM_THREADS", "0", 0);
  // For the same reason the engine paints on the CPU when no GPU is there to paint with: its
  // painting through the software rasteriser cost a fifth more than painting directly.
  if (!has_gpu_render_node()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  return env_plan;
}

}  // namespace


// Whether the display blends no windows (SHAPE, and no compositing manager), as the desktop
// library tells before any window is opened; false where it cannot tell.
bool desktop_uncomposited() {
  void* handle = desktop_handle(nullptr);
  if (!handle) return false;
  auto ask = reinterpret_cast<platform::UncompositedFn>(::dlsym(handle, platform::uncomposited_symbol));
  return ask && ask();
}

Result<std::unique_ptr<platform::Desktop>> open_linux_desktop(const platform::DesktopInit& init) {
  std::string error;
  void* handle = desktop_handle(&error);
  if (!handle) return fail(error);
  auto open = reinterpret_cast<platform::OpenDesktopFn>(::dlsym(handle, platform::open_desktop_symbol));
  if (!open) return fail(fmt::format("desktop: {} has no {}", desktop_library().string(), platform::open_desktop_symbol));
  platform::Desktop* desktop = open(&init, &error);
  if (!desktop) return fail(error.empty() ? std::string("desktop: could not open the display") : error);
  return std::unique_ptr<platform::Desktop>(desktop);
}

// The desktop library's monitors and pointer; an empty list and no pointer where it has none.
class NoMonitors final : public platform::Monitors {
public:
  std::vector<platform::MonitorInfo> list() override { return {}; }
  Result<platform::PointerState> pointer() override { return fail("desktop: no pointer"); }
};
// The desktop library's tray; nullptr where it has none (the program runs on without an icon).
std::unique_ptr<platform::Tray> open_linux_tray() {
  std::string error;
  if (void* handle = desktop_handle(&error))
    if (auto open = reinterpret_cast<platform::OpenTrayFn>(::dlsym(handle, platform::open_tray_symbol)))
      if (platform::Tray* t = open(&error)) return std::unique_ptr<platform::Tray>(t);
  log::line("tray", error.empty() ? std::string("the desktop has no tray entry") : error);
  return nullptr;
}

// The desktop library's keyring; nullptr where it has none (sessions are then sealed under the
// key file alone).
std::unique_ptr<platform::SecretKeys> open_linux_secret_keys() {
  std::string error;
  if (void* handle = desktop_handle(&error))
    if (auto open = reinterpret_cast<platform::OpenSecretKeysFn>(::dlsym(handle, platform::open_secret_keys_symbol)))
      if (platform::SecretKeys* k = open(&error)) return std::unique_ptr<platform::SecretKeys>(k);
  return nullptr;
}

std::unique_ptr<platform::Monitors> open_linux_monitors() {
  std::string error;
  if (void* handle = desktop_handle(&error)) {
    if (auto open = reinterpret_cast<platform::OpenMonitorsFn>(::dlsym(handle, platform::open_monitors_symbol)))
      if (platform::Monitors* m = open(&error)) return std::unique_ptr<platform::Monitors>(m);
  }
  log::line("monitors", error.empty() ? std::string("the desktop has no monitors entry") : error);
  return std::make_unique<NoMonitors>();
}

void show_message_box(std::string_view title, std::string_view text, bool is_error) {
  std::string error;
  if (void* handle = desktop_handle(&error)) {
    auto show = reinterpret_cast<platform::ShowMessageBoxFn>(::dlsym(handle, platform::show_message_box_symbol));
    if (show && show(std::string(title).c_str(), std::string(text).c_str(), is_error ? 1 : 0)) return;
  }
  // No display to show it on: the user who started us from a terminal still reads it.
  log::line("message", fmt::format("{}: {}", title, text));
}

void DesktopMessageBox::show(std::string_view title, std::string_view text, platform::MessageIcon icon) {
  show_message_box(title, text, icon == platform::MessageIcon::error);
}

HandoffResult hand_off(const std::vector<std::string>& args, const fs::path& folder, platform::MessageBox& box,
                       single_instance::InstanceLock& lock) {
  if (has(args, "--unlock")) unlock_click_through();
  handoff::HandoffOptions options = handoff::read_handoff_options(args);
  if (options.handoff_event)
    if (auto path = single_instance::handoff_event_path(folder, *options.handoff_event))
      (void)single_instance::signal_event(*path);
  bool unconfirmed = handoff::wait_for_previous(options);
  auto exe = handoff::current_exe();
  if (options.cleanup_old_exe && exe) handoff::cleanup_old_exe(*options.cleanup_old_exe, *exe, std::nullopt);
  if (exe) handoff::sweep_old_exe(*exe);

  for (int attempt = 0;; ++attempt) {
    auto got = lock.acquire(folder);
    if (got != single_instance::Acquire::busy) return HandoffResult::go_on;
    if (!options.wait_pid || attempt >= 79) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // A second instance: leave the invite, wake the running one, end.
  if (auto code = invite::find_invite_arg(args))
    single_instance::write_wake_file(profile::profile_dir(), *code);
  (void)single_instance::signal_event(folder / single_instance::show_existing_name);
  if (options.wait_pid || options.handoff_event) {
    auto [title, text] = startup_message("lock_busy", unconfirmed ? "previous PID did not exit within 15s"
                                                                   : "single-instance mutex still occupied after exit");
    box.show(title, text, platform::MessageIcon::warning);
  } else {
    // Whoever started us from a terminal learns why nothing new appeared.
    std::printf("%s\n", startup_message("shown_running", "").second.c_str());
    std::fflush(stdout);
  }
  return HandoffResult::second_instance;
}


namespace {
// The windowed program: one member per part, declared in the order the start's phases build
// them, so each part outlives every part that reads it and the whole comes down in reverse.
// Parts that come after a step able to end the start (the hand-off, the configuration, the
// desktop) are optional and emplaced by their phase; so is a part whose construction already
// takes a resource (the file watcher's descriptors) a second instance never needs.
struct App {
  explicit App(const std::vector<std::string>& arguments) : args(arguments) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::vector<std::string>& args;

  // The single instance and the web engine's processes. The workers the command bodies and the
  // stores' background saves run on come first, so they end last: a job queued at quit still
  // finds its pool while the rest comes down. The quit flag is set by the quit path (and once
  // the loop has ended); the polling loops and the waits on the main thread read it. The lock is
  // held for the whole run (the quit path gives it up early).
  core::WorkerPool workers;
  threads::QuitFlag quit_flag;
  single_instance::InstanceLock instance_lock;
  fs::path runtime;  // the lock's folder; hand-off sockets go there too
  DesktopMessageBox box;
  // The restart as administrator. Its relaunch thread ends with the loop; the forced end after a
  // hand-off watches the teardown that follows, so it comes down nearly last.
  std::optional<admin_restart::PkexecLauncher> elevation;
  std::optional<admin_restart::Restarter> admin_restart;
  webview_env::Plan env_plan;
  fs::path profile;
  bool first_run = false;
  bool first_run_report_pending = false;  // the release check reports it

  // Stores.
  std::optional<activity_stats::Store> activity;
  std::optional<memory_trim::Trimmer> trimmer;
  std::optional<settings::SettingsFile> settings_store;
  std::optional<wardrobe::Wardrobe> wardrobe_store;
  std::optional<pet::WindowState> state;
  std::optional<progress::Stores> progress;  // the pet page's games

  // The configuration, the asset provider and the desktop.
  std::optional<platform::WindowConfig> config;
  std::optional<assets::WebAssets> web;
  std::unique_ptr<platform::Desktop> desktop;
  platform::WindowHost* host = nullptr;  // the desktop's

  // The bridge and the commands. What the bridge's listeners, the command bodies and the input
  // threads share is made before them, so each outlives its readers.
  input::SharedState input_state;  // the input side's, the guards' and the commands' flags
  obs::Feed overlay_feed;          // what the overlay's streams hear of the application
  commands::Context context;
  std::optional<commands::Dispatcher> dispatcher;
  std::optional<commands::Bridge> bridge;
  platform::XdgShellOpen browser_opener;
  std::optional<plugin_kv::Store> plugin_data;
  std::optional<skills::Store> skill_store;
  // The friends client: the desktop's keyring (none without one), the sealing of its session and
  // its state.
  std::unique_ptr<platform::SecretKeys> secret_keys;
  std::optional<platform::SealedBoxProtection> protection;
  std::unique_ptr<social::SocialManager> social;
  std::optional<social::Client> social_client;
  std::optional<input::TypingTaps> typing_taps;  // the friends panel's taps on the pet
  // The hot-update store: made before the asset provider, so the first page request already sees
  // the served interface it decided on; its checks run one at a time.
  std::unique_ptr<hot_update::HotUpdateManager> hot_update;
  std::optional<hot_update::HotUpdateChecker> hot_update_check;
  std::optional<release_check::ReleaseChecker> releases;
  std::optional<release_install::Installer> installer;
  // The tray joins once set-up has built it; before that, and without a tray, its hooks do nothing.
  std::atomic<pet::TrayController*> tray_controller{nullptr};
  // The three shortcut codes: the settings write them, the input hook thread registers them; the
  // link is how the settings, the guards and the power paths reach that thread while it runs.
  input_hook::HotkeyCodes hotkey_codes;
  input_hook::HookLink hook_link;
  // The settings service: the record in memory and on disk, its re-application and broadcast.
  std::optional<settings::SettingsService> settings_service;
  // Start at login (its registrations mirror two settings fields) and the desktop launcher.
  std::optional<autostart::AutostartService> autostart;
  desktop_shortcut::Env shortcut_env;
  // Outside changes of settings.json and cats.json (an agent, another process, an editor).
  std::optional<settings::ConfigWatcher> config_watcher;

  // The areas: the wardrobe, the pet window, dropped files, the overlay and the live window,
  // global input, the quit path, the pop-ups and the tray.
  std::optional<pet::WardrobeWindow> wardrobe_window;
  wardrobe::WardrobeRuntime wardrobe_runtime;
  std::unique_ptr<platform::Monitors> monitors;
  pet::BubbleHeadroom pet_headroom;  // the pet window's registered state, lent to its services
  pet::HandoverStage pet_stage;
  std::optional<pet::Services> pet_services;
  std::optional<pet::Win7Layered> win7;  // the layered mode's renderer
  file_drop::DropStore drops;
  std::optional<pet::FileDropEvents> file_drop_events;
  std::optional<obs::ObsServer> obs_server;
  std::optional<live::LiveWindow> live_window;
  agent::AppHooks agent_hooks;  // handed to the set-up's threads
  std::optional<pause_guard::PauseGuard> pause;
  std::optional<presentation_guard::Guard> presentation;
  std::optional<session_power::Env> session;
  std::optional<game_detection::Detector> games;
  // Game controllers: the machine's devices, or a folder of recorded ones to replay.
  std::optional<platform::ReplayDevices> gamepad_replay;
  std::optional<gamepad::GamepadRuntime> gamepads;
  std::optional<input_runtime::InputRuntime> global_input;
  std::optional<quit::QuitPath> quit_path;
  std::optional<pet::Menus> menus;
  std::optional<pet::PopupEvents> popup_events;
  std::optional<pet::PetActions> pet_actions;
  std::optional<pet::ClipboardWorker> clipboard_worker;
  std::unique_ptr<platform::Tray> tray_icon;
  std::optional<pet::TrayController> tray;
  // The tray's update item checks on a thread of its own, joined before the tray goes.
  std::optional<manual_check::ManualCheck> manual_check;
  // The tray's autostart changes, each on a thread of its own; joined before the service goes.
  std::mutex autostart_changes_mutex;
  std::vector<std::jthread> autostart_changes;
  // Every quit takes one road; termination signals too.
  std::optional<quit::ExitGuard> exit_guard;

  // The set-up's threads.
  std::optional<setup::Threads> threads;

  // Sends an event to the pages (label "" = every window) and the native listeners.
  void emit(std::string_view label, std::string_view event, const Json& payload) { bridge->emit(label, event, payload); }
  void sync_tray_checks(const settings::AppSettings& s) {
    if (auto* t = tray_controller.load()) t->sync_tray_menu_checks(s);
  }
  void refresh_tray_labels() {
    if (auto* t = tray_controller.load()) t->refresh_tray_labels();
  }
  void refresh_tray_menu() {
    if (auto* t = tray_controller.load()) t->refresh_tray_menu();
  }
  // The pet is hidden because a streaming capture shows it.
  bool streaming_hides_pet() const { return context.settings && settings::capture_hide(context.settings->current()); }
  bool pause_guard_on() const { return state->activities.pause_guard.load(); }
  // From any thread: the pet window shown or hidden on the main thread.
  void post_pet_visible(bool visible) {
    host->post([this, visible] { pet::set_pet_visible(*pet_services, visible); });
  }
  void trim_memory() { (void)trimmer->trim_job_working_sets(true); }
  void run_background(std::function<void()> job) { workers.submit(std::move(job)); }
};

// What the settings service re-applies, by area. The services the hooks reach through the context
// are built after the settings service, before any command or file change can run a hook.
settings::SettingsAppliers settings_appliers(App& app) {
  commands::Context& context = app.context;
  settings::SettingsAppliers appliers;
  appliers.hotkey_codes = &app.hotkey_codes;
  appliers.hook_link = &app.hook_link;
  appliers.input_state = &app.input_state;
  appliers.cat_id_exists = [](std::string_view id) { return cats::cat_id_exists(id); };
  appliers.list_all_cats = [] { return cats::write_cat_list_value(cats::list_all_cats()); };
  appliers.set_mcp_switch = [&app](bool on) { app.state->agent.mcp_switch.store(on); };
  settings::connect_input_flags(appliers, app.settings_store->current(), app.input_state.expression_hotkeys,
                                app.state->activities.pause_guard);
  // The overlay server and the live window are built further down, from the settings service.
  appliers.sync_obs_server = [&context](bool on, std::uint16_t port) {
    if (context.obs) context.obs->sync(on, port);
  };
  appliers.sync_live_capture_window = [&context](bool on, const std::string& layout) {
    if (context.live) context.live->sync(on, layout);
  };
  appliers.refresh_tray_menu = [&app] { app.refresh_tray_menu(); };
  appliers.set_run_key_autostart = [&app](bool on) { return app.autostart->set_run_key_autostart(on); };
  // The friends profile follows the cat, on the worker pool; a failure is dropped.
  appliers.sync_profile_breed = [&app](const std::string& breed) {
    if (!app.social_client) return;
    app.run_background([&app, breed] { social::sync_profile_breed(app.social_client->transport, *app.social, breed); });
  };
  appliers.sync_tray_menu_checks = [&app](const settings::AppSettings& s) { app.sync_tray_checks(s); };
  // The pet window's hooks reach its services through the context: they are built further down,
  // before any command or file change can run a hook. The service posts the two main-thread
  // hooks itself; the others carry their window work there and wait, keeping the steps in order.
  appliers.cancel_handover_stage = [&context] {
    if (context.pet) pet::cancel_handover_stage(*context.pet);
  };
  appliers.ensure_pet_window_width = [&context] {
    if (context.pet) pet::ensure_pet_window_width(*context.pet);
  };
  // Turning autoHideOnMeeting off takes the presentation guard's flag; whoever swaps it shows the pet.
  appliers.take_presentation_guard_hidden = [&app] { return app.input_state.presentation_hidden.exchange(false); };
  appliers.pause_guard_active = [&app] { return app.pause_guard_on(); };
  appliers.set_win7_opacity = [&app](double opacity) {
    if (app.win7) app.win7->set_opacity(opacity);
  };
  appliers.set_pet_visible = [&context](bool visible) {
    if (auto* p = context.pet) (void)p->on_main([p, visible] { return pet::set_pet_visible(*p, visible), true; });
  };
  appliers.apply_always_on_top = [&context](bool on) {
    if (auto* p = context.pet) (void)p->on_main([p, on] { return pet::apply_always_on_top(*p, on), true; });
  };
  appliers.resize_pet_window = [&context](const std::string& layout, double scale) -> std::optional<platform::Point> {
    auto* p = context.pet;
    if (!p) return std::nullopt;
    auto done = p->on_main([p, &layout, scale] { return pet::resize_pet_window(*p, layout, scale); });
    if (!done || !done->moved) return std::nullopt;
    return done->at;
  };
  appliers.reapply_display_choice = [&context] {
    if (auto* p = context.pet) pet::reapply_display_choice(*p, pet::list_displays(p->monitors.list()));
  };
  // The wardrobe dresses for the cat the settings name, under its own lock (re-read there, so a
  // racing wardrobe command cannot leave the two apart).
  appliers.imported_skin_needs_3d = [&app](std::string_view id) {
    return wardrobe::imported_skin_needs_3d(app.wardrobe_store->copy(), id);
  };
  appliers.wardrobe_follow = [&app](const std::string&, const std::string&, bool breed_changed) {
    return app.context.settings
               ? wardrobe::follow_settings(*app.wardrobe_store, wardrobe::settings_access(*app.context.settings), breed_changed)
               : std::nullopt;
  };
  appliers.reposition_wardrobe_window = [&context] {
    if (context.wardrobe && context.wardrobe->window) context.wardrobe->window->reposition();
  };
  return appliers;
}

// What the desktop launcher starts and shows.
desktop_shortcut::Env shortcut_env() {
  auto home = [] {
    const char* h = std::getenv("HOME");
    return fs::path(h && *h ? h : "/");
  };
  auto xdg = [&home](const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    return v && *v ? fs::path(v) : home() / fallback;
  };
  platform::TrayIcon icon = pet::tray_icon("");
  return {.home = home(),
          .config_home = xdg("XDG_CONFIG_HOME", ".config"),
          .data_home = xdg("XDG_DATA_HOME", ".local/share"),
          .exe = autostart::running_exe().value_or(""),
          .icon_width = icon.width,
          .icon_height = icon.height,
          .icon_argb = std::move(icon.argb)};
}

// What the overlay server's requests read.
obs::ServerSources overlay_sources(App& app) {
  return {.assets = &*app.web,
          .state_json =
              [&app] {
                const obs::ObsFlags& f = app.overlay_feed.flags;
                return obs::build_obs_state_json({.settings = app.settings_service->current(),
                                                  .wardrobe = app.wardrobe_store->copy(),
                                                  .cats = cats::list_all_cats(),
                                                  .privacy = f.privacy.load(),
                                                  .game_active = f.game_active.load(),
                                                  .tablet_active = f.tablet_active.load(),
                                                  .gamepad_active = f.gamepad_active.load()});
              },
          .whale_model = [] { return avatar::read_whale_model(avatar::resource_dir()); },
          .accessory_spec = [](std::string_view id) { return wardrobe::load_accessory_spec(id); },
          .skin_assets = [](std::string_view id) { return wardrobe::load_skin_assets(id); }};
}

// What the pause guard (the boss key) hides, suspends and tells.
pause_guard::Hooks pause_guard_hooks(App& app) {
  pause_guard::Hooks pause_hooks;
  pause_hooks.set_input_suspended = [&app](bool on) { app.hook_link.set_input_suspended(app.input_state, on); };
  pause_hooks.streaming_hides_pet = [&app] { return app.streaming_hides_pet(); };
  pause_hooks.presentation_hiding = [&app] { return app.input_state.presentation_hidden.load(); };
  pause_hooks.set_pet_visible = [&app](bool visible) { app.post_pet_visible(visible); };
  pause_hooks.emit_all = [&app](std::string_view event, const Json& payload) { app.emit("", event, payload); };
  pause_hooks.tray_tooltip = [&app](bool paused) {
    if (auto* t = app.tray_controller.load()) t->set_pause_item(paused);
  };
  return pause_hooks;
}

// Where global input comes from and goes: the desktop's capture, the pages through the bridge,
// the statistics, the overlay's streams, the pause guard, the privacy guard's probes.
input_runtime::Wiring input_wiring(App& app) {
  platform::Desktop& desktop = *app.desktop;
  return input_runtime::Wiring{
      .capture = desktop.input(),
      .state = app.context.input,
      .hotkeys = &app.hotkey_codes,
      .hook_link = &app.hook_link,
      .emit = [&app](std::string_view label, std::string_view event, const Json& payload) { app.emit(label, event, payload); },
      .listens = [&app](std::string_view label, std::string_view event) { return app.bridge->listens(label, event); },
      .pause_guard = &*app.pause,
      .workers = &app.workers,
      .activity = &*app.activity,
      .live_window_open = [&app] { return app.live_window->is_open(); },
      .stamp_user_input = [&app] { app.trimmer->stamp_user_input(); },
      .overlay_input = [&app](const Json& event) { app.overlay_feed.forward_input_event(event); },
      .overlay_pet_interaction = [&app](const Json& interaction) { app.overlay_feed.forward_pet_interaction(interaction); },
      .foreground = desktop.foreground(),
      .accessibility = desktop.accessibility(),
      .paused = [&app] { return app.pause_guard_on(); },
      .privacy_guard_enabled =
          [&app] { return !app.context.settings || app.context.settings->current().privacy_password_guard; }};
}

// What the wardrobe window reaches: the pet's place beside it, the menus, what is in front.
pet::WardrobeWindow::Services wardrobe_window_services(App& app) {
  commands::Context& context = app.context;
  return pet::WardrobeWindow::Services{
      .host = app.host,
      .state = &*app.state,
      .geometry =
          [&context](const std::optional<pet::VisualBounds>& bounds) -> std::optional<pet::PanelGeometry> {
        auto* p = context.pet;
        if (!p) return std::nullopt;
        auto got = p->on_main([p, &bounds] { return pet::panel_beside_pet(*p, bounds); });
        return got ? *got : std::nullopt;
      },
      .hide_context_menu =
          [&context] {
            if (context.menus) context.menus->hide_context_menu();
          },
      .foreground = [stacking = app.desktop->stacking()]() -> std::optional<pet::Foreground> {
        if (!stacking) return std::nullopt;
        auto fg = stacking->foreground_window(pet::wardrobe_label);
        if (!fg) return std::nullopt;
        return pet::Foreground{fg->label_or_child, fg->class_name};
      },
      .emit = [&app](std::string_view event, const Json& payload) { app.emit("", event, payload); },
      .layered = profile::is_win7_layered_mode()};
}

// What the tray's items reach beyond the pet window, the menus and the pet actions.
pet::TrayController::Hooks tray_hooks(App& app) {
  pet::Services& pet_services = *app.pet_services;
  return pet::TrayController::Hooks{
      .update_staged = [&app] { return app.hot_update->status().staged_web_version.has_value(); },
      .content_synced =
          [&app] {
            auto s = app.hot_update->status();
            return s.active_web_version.has_value() || s.content_pack_version.has_value();
          },
      .apply_staged_update = [&app]() -> std::optional<bool> {
        if (!app.hot_update->status().staged_web_version) return std::nullopt;
        auto applied = app.hot_update->apply_now();
        if (applied) commands::reload_main_and_menu_webviews(*app.host);
        if (!applied) log::line("hot update", applied.error());
        return applied.has_value();
      },
      .manual_update_check = [&app](const std::string& language) { app.manual_check->start(language); },
      .list_cats = [] { return cats::list_all_cats(); },
      .list_displays =
          [&pet_services] {
            return pet_services.host.has_window("main") ? pet::list_displays(pet_services.monitors.list())
                                                        : std::vector<pet::DisplayInfo>{};
          },
      .choose_display =
          [&pet_services](std::string_view id) {
            std::optional<std::string> chosen;
            if (!id.empty()) chosen = std::string(id);
            (void)pet_services.on_main([&] {
              pet::move_pet_to_display(pet_services, chosen);
              return true;
            });
          },
      .reset_position = [&pet_services] { pet::reset_pet_position(pet_services); },
      .quit = [&app] { app.quit_path->quit_application(0); },
      .wardrobe_follow =
          [&app](const std::string& breed, const std::string& render_mode) {
            // The wardrobe dresses for the cat chosen here before the tray
            // saves it: it reads the settings with that cat already in.
            wardrobe::SettingsAccess access = wardrobe::settings_access(*app.settings_service);
            auto read = access.current;
            access.current = [read, breed, render_mode] {
              settings::AppSettings s = read();
              s.cat_breed = breed;
              s.render_mode = render_mode;
              return s;
            };
            return wardrobe::follow_settings(*app.wardrobe_store, access, true);
          },
      .reapply_live_window =
          [&app](const settings::AppSettings& s) {
            if (s.live_capture_enabled) app.live_window->sync(true, s.keyboard_layout);
          },
      .run_background = [&app](std::function<void()> job) { app.run_background(std::move(job)); },
      .apply_autostart_mode =
          [&app](bool enable, bool admin) {
            // Its own thread: the change may wait for a password prompt and then for the helper.
            std::lock_guard lock(app.autostart_changes_mutex);
            app.autostart_changes.emplace_back([&app, enable, admin] { (void)app.autostart->apply_autostart_mode(enable, admin); });
          },
      .desktop_shortcut =
          [&app] {
            app.run_background([&app] {
              auto written = desktop_shortcut::write_desktop_shortcut(app.shortcut_env);
              if (!written) log::line("desktop shortcut", written.error());
            });
          },
      .restart_as_admin = [&app] { (void)app.admin_restart->begin(); }};
}

// ---- the phases of the start, in order ---------------------------------------------------------

// The single instance and the hand-off, the web engine's processes, the first-run marker. False
// when this is a second instance, which ends here.
bool take_instance(App& app) {
  app.runtime = single_instance::runtime_folder();
  if (hand_off(app.args, app.runtime, app.box, app.instance_lock) == HandoffResult::second_instance) return false;
  // The layered mode is settled here, once: the web engine's set-up below already depends on it.
  profile::settle_win7_layered_mode(desktop_uncomposited);
  app.env_plan = prepare_web_engine();
  app.profile = profile::profile_dir();
  auto first_run = startup::note_first_run(app.profile, settings::settings_path());
  app.first_run = first_run.first;
  app.first_run_report_pending = first_run.report_pending;
  // A save that a kill cut short leaves its temporary sibling behind; only this instance's
  // stores live here and it holds the lock, so a file whose writer is gone is rubbish.
  files::remove_stale_temp_files(app.profile);
  return true;
}

// The stores, in this order; the drop-in packs and the layered mode's breed, with the one save
// they may need; the shared state. settings.json is read here once, by its store.
void open_stores(App& app) {
  app.activity.emplace(activity_stats::activity_stats_path(), app.workers);
  app.activity->ensure_loaded();
  // Tracking follows whether an enabled installed skill asks for the daily statistics; every
  // later change of the index applies the same test.
  app.skill_store.emplace(app.profile / "skills", skills::configured_sources(),
                          [&app](bool on) { app.activity->set_tracking(on); });
  app.skill_store->apply_tracking();
  app.trimmer.emplace(memory_trim::real_clock(), memory_trim::real_targets());
  app.settings_store.emplace(settings::settings_path());
  settings::AppSettings saved = app.settings_store->load();
  app.wardrobe_store.emplace(wardrobe::load_wardrobe_state());

  startup::PackServices packs;
  // The state is not shared yet: the import runs on it without the lock.
  packs.import_pack = [&app](const Json& pack) -> Result<startup::ImportedSkin> {
    auto imported = wardrobe::import_wardrobe_code(app.wardrobe_store->unshared(), pack, wardrobe::unix_now());
    if (!imported) return fail(imported.error());
    return startup::ImportedSkin{imported->skin.id, imported->skin.preferred_mode};
  };
  auto imported_skin_needs_3d = [&app](std::string_view id) {
    return wardrobe::imported_skin_needs_3d(app.wardrobe_store->unshared(), id);
  };
  settings::AppSettings adapted = saved;
  bool packs_changed = startup::import_dropin_packs(app.profile / "dropin-packs", packs, adapted);
  bool layered_changed =
      profile::is_win7_layered_mode() && startup::adapt_to_layered_mode(adapted, imported_skin_needs_3d);
  // A first run saves nothing for the layered mode alone: the defaults it starts on draw in 2D.
  if (packs_changed || (layered_changed && !app.first_run)) {
    auto stored = app.settings_store->update([&](settings::AppSettings& s) { s = settings::normalize_on_load(adapted); });
    if (!stored) log::line("start", fmt::format("adapted settings not saved: {}", stored.error()));
  }

  app.state.emplace(app.settings_store->current().mcp_enabled);

  // The games' progress, loaded now; without a file the earlier web storage is read once.
  std::vector<fs::path> roots = progress::webview_storage_roots(
      {app.env_plan.data_dir, app.profile, webview_env::local_data_base(webview_env::read_process_env())});
  app.progress.emplace(app.profile, [roots](std::string_view key, progress::FieldTest test, progress::Merge merge) {
    return progress::migrate_progress_from_webview_storage(roots, key, test, merge);
  });
  app.progress->fishing_store.load();
  app.progress->knitting_store.load();
}

// The configuration (on a thread with a large stack), the asset provider and the desktop. An exit
// status when the start ends here.
std::optional<int> open_desktop(App& app) {
  app.config = startup::run_on_large_stack<platform::WindowConfig>([] { return pet::window_config("main"); });
  if (!app.config) {
    log::line("start", startup::config_failed_detail);
    return startup::config_failed_status;
  }
  app.hot_update = std::make_unique<hot_update::HotUpdateManager>(app.profile / "hot-update", false);
  app.web.emplace(assets::EmbeddedAssets(assets::embedded_table()), app.hot_update->served_web_root(),
                  app.hot_update->served_plugin_folders());
  platform::DesktopInit init;
  init.assets = &*app.web;
  init.app_id = std::string(identity::identifier);
  init.data_dir = app.env_plan.data_dir.empty() ? (app.profile / "webview").string() : app.env_plan.data_dir;
  init.webview = app.env_plan.aims;
  init.plaza_origin = wardrobe::plaza_https_origin(app.wardrobe_store->copy().plaza_base_url);
  auto desktop = open_linux_desktop(init);
  if (!desktop) {
    log::line("start", desktop.error());
    auto [title, text] = startup_message("startup_error", desktop.error(), app.settings_store->current(), app.first_run);
    app.box.show(title, text, platform::MessageIcon::error);
    return startup::start_failed_status;
  }
  app.desktop = std::move(*desktop);
  app.host = &app.desktop->windows();
  return std::nullopt;
}

// The command handler and the bridge, then the settings service the commands and the watcher
// re-apply through.
void wire_bridge_and_commands(App& app) {
  commands::Context& context = app.context;
  platform::WindowHost& host = *app.host;
  app.dispatcher.emplace(commands::catalogue(), context, app.workers);
  app.bridge.emplace(host, *app.dispatcher, &commands::allowed_outside_capability);
  context.host = &host;
  context.bridge = &*app.bridge;
  context.app_state = &*app.state;
  context.progress = &*app.progress;
  context.shell_open = &app.browser_opener;
  app.plugin_data.emplace(app.profile / "hot-update" / "plugin-data");
  context.plugin_kv = &*app.plugin_data;
  context.skills = &*app.skill_store;
  app.hot_update_check.emplace(*app.hot_update,
                               hot_update::CheckHooks{
                                   .emit = [&app](std::string_view event, const Json& payload) { app.emit("", event, payload); },
                                   .refresh_tray = [&app](const hot_update::HotUpdateStatus&) { app.refresh_tray_labels(); },
                               });
  context.hot_update = app.hot_update.get();
  context.hot_update_check = &*app.hot_update_check;
  context.refresh_tray_labels = [&app] { app.refresh_tray_labels(); };
  {
    std::error_code ec;
    app.releases.emplace(release_check::ReleaseChecker::Options{release_check::Sources::configured(), app.profile,
                                                                fs::read_symlink("/proc/self/exe", ec),
                                                                app.first_run_report_pending, {}});
  }
  context.releases = &*app.releases;
  {
    std::error_code ec;
    release_install::Hooks hooks;
    hooks.emit = [&app](std::string_view stage, const std::string& message, const Json& info) {
      app.emit("", "zuno-update-status", Json{{"stage", stage}, {"message", message}, {"info", info}});
    };
    // The new copy has started: no more input reaches this one while it quits.
    hooks.quit = [&app, &host] {
      app.hook_link.set_input_suspended(app.input_state, true);
      host.post([&app] { app.quit_path->quit_application(0); });
    };
    app.installer.emplace(*app.releases, release_install::Options{fs::read_symlink("/proc/self/exe", ec),
                                                                  release_install::default_cache_root(),
                                                                  static_cast<int>(::getpid()), std::move(hooks)});
  }
  context.installer = &*app.installer;
  app.manual_check.emplace(manual_check::Hooks{
      .hot_check = [&app] { return app.hot_update_check->run(); },
      .release_check = [&app] { return app.releases->fetch_latest_release(); },
      .refresh_tray = [&app](const hot_update::HotUpdateStatus&) { app.refresh_tray_labels(); },
      .emit = [&app](std::string_view stage, const std::string& message, const Json& info) {
        app.emit("", "zuno-update-status", Json{{"stage", stage}, {"message", message}, {"info", info}});
      }});
  host.set_listener(&*app.bridge);

  // The friends client: the service this run talks to, the sealed session and the cached home,
  // built before any command can ask for them.
  app.secret_keys = open_linux_secret_keys();
  app.protection.emplace(app.secret_keys.get(), platform::data_protection_key_path(profile::read_env("XDG_CONFIG_HOME"),
                                                                                   profile::read_env("HOME")));
  auto over = profile::read_env("TOVUNA_PROFILE_DIR");
  app.social = social::load_social_manager(invite::find_invite_arg(app.args), *app.protection, app.profile,
                                           over && !text::trim(*over).empty());
  context.social = app.social.get();
  app.social_client.emplace();
  app.social_client->manager = app.social.get();
  app.social_client->transport.protection = &*app.protection;
  app.social_client->transport.profile_dir = app.profile;
  app.social_client->effects.emit = [&app](std::string_view label, std::string_view event, const Json& payload) {
    app.emit(label, event, payload);
  };
  app.social_client->effects.cat_breed = [&app] { return app.settings_store->current().cat_breed; };
  // Before the tray is built the count waits in the summary; the tray reads it when it is built.
  app.social_client->effects.tray_count = [&app](std::uint64_t count) {
    if (auto* t = app.tray_controller.load()) t->update_friends_tray_label(count);
  };
  context.social_client = &*app.social_client;
  app.typing_taps.emplace(app.input_state, [&app](const Json& event) { app.emit("main", "zuno-input", event); });
  context.typing_taps = &*app.typing_taps;

  // Areas fill their hooks here as they land; an empty hook is skipped.
  context.input = &app.input_state;
  app.settings_service.emplace(
      *app.settings_store, settings_appliers(app),
      [&app](std::string_view event, const Json& payload) { app.emit("", event, payload); }, &host,
      profile::is_win7_layered_mode());
  context.settings = &*app.settings_service;
  app.autostart.emplace(autostart::process_env(), *app.settings_store,
                        autostart::AutostartService::Hooks{
                            .sync_tray_menu_checks = [&app](const settings::AppSettings& s) { app.sync_tray_checks(s); },
                            .emit_settings = [&app](const settings::AppSettings& s) { app.settings_service->emit_settings(s); }});
  context.autostart = &*app.autostart;
  app.shortcut_env = shortcut_env();
  context.shortcut = &app.shortcut_env;
  // A settings.json that stays unreadable is looked at again until the running record is written
  // over it.
  app.config_watcher.emplace();
  for (const fs::path& file : {settings::settings_path(), cats::cats_json_path()})
    app.config_watcher->add(file, settings::settings_reload_group, [&app] {
      if (auto again = app.settings_service->reload_from_disk()) app.config_watcher->look_again(settings::settings_path(), *again);
    });
}

// The areas, each made after what it reaches: the wardrobe, the pet window's services, dropped
// files, the overlay and the live window, global input, the quit path, the pop-ups and the tray.
void build_areas(App& app) {
  commands::Context& context = app.context;
  platform::WindowHost& host = *app.host;
  platform::Desktop& desktop = *app.desktop;
  settings::SettingsService& settings_service = *app.settings_service;

  // The wardrobe: its record, its window and the settings it keeps in step with.
  app.wardrobe_window.emplace(wardrobe_window_services(app));
  wardrobe::WardrobeRuntime& wardrobe_runtime = app.wardrobe_runtime;
  wardrobe_runtime.wardrobe = &*app.wardrobe_store;
  wardrobe_runtime.window = &*app.wardrobe_window;
  wardrobe_runtime.layered = profile::is_win7_layered_mode();
  wardrobe_runtime.settings = wardrobe::settings_access(settings_service);
  wardrobe_runtime.hooks.cancel_handover_stage = [&context] {
    if (context.pet) pet::cancel_handover_stage(*context.pet);
  };
  wardrobe_runtime.hooks.refresh_tray_menu = [&app] { app.refresh_tray_menu(); };
  wardrobe_runtime.hooks.sync_tray_menu_checks = [&app](const settings::AppSettings& s) { app.sync_tray_checks(s); };
  context.wardrobe = &wardrobe_runtime;

  // The pet window's services; its settings are the service's.
  app.monitors = open_linux_monitors();
  pet::SettingsAccess pet_settings{
      [&settings_service] { return settings_service.current(); },
      [&settings_service](const std::function<void(settings::AppSettings&)>& change) {
        return settings_service.file().update(change);
      },
      [&settings_service](const settings::AppSettings& s) { settings_service.emit_settings(s); }};
  app.pet_services.emplace(host, *app.monitors, *app.state, std::move(pet_settings),
                           [&app](std::string_view label, std::string_view event, const Json& payload) {
                             app.emit(label, event, payload);
                           },
                           app.input_state, app.pet_headroom, app.pet_stage);
  pet::Services& pet_services = *app.pet_services;
  pet_services.stacking = desktop.stacking();
  pet_services.foreground = desktop.foreground();
  pet_services.dismiss_wardrobe = [&app] { app.wardrobe_window->dismiss(); };
  pet_services.quit = &app.quit_flag;
  context.pet = &pet_services;
  // Where nothing composites windows the pet draws through the layered window, which takes the
  // page's frames as raw posts from the pet's own view.
  if (profile::is_win7_layered_mode()) {
    app.win7.emplace(pet_services, desktop.layered_window());
    pet_services.layered = &*app.win7;
    pet::Win7Layered* win7 = &*app.win7;
    desktop.set_raw_post_handler(platform::Desktop::RawPostHandler{
        .length = [win7](const platform::Desktop::RawPost& post) -> std::size_t {
          if (post.label != pet::pet_label || post.name != "win7_present_frame") return 0;
          return win7->frame_length(post.header("x-w"), post.header("x-h"));
        },
        .take = [win7](const platform::Desktop::RawPost& post, std::string body) {
          win7->take_frame(post.header("x-w"), post.header("x-h"), std::move(body));
        }});
  }
  // Files dropped on the cat, and the clipboard images the pages shrink.
  context.drops = &app.drops;
  context.clipboard = desktop.clipboard();
  context.accessibility = desktop.accessibility();
  app.file_drop_events.emplace(pet_services, app.drops, [&app](std::function<void()> job) { app.run_background(std::move(job)); });

  // The overlay for streaming software and the live capture window. The overlay hears the
  // application's events through the bridge, whoever emitted them.
  app.obs_server.emplace(overlay_sources(app), app.overlay_feed.hub);
  context.obs = &*app.obs_server;
  app.bridge->add_native_listener(
      [&app](std::string_view event, const Json& payload) { app.overlay_feed.forward_app_event(event, payload); });
  // A held window's page tells when its first frame is drawn (the pet its cat, the studio the cat
  // being edited): the window comes into sight with it.
  app.bridge->add_native_listener([&host](std::string_view event, const Json&) {
    if (auto label = pet::window_drawn_by(event))
      host.post([&host, label = std::string(*label)] { (void)host.reveal(label); });
  });
  app.live_window.emplace(live::LiveServices{
      .host = &host,
      .building = &app.state->agent.live_window_building,
      .settings = [&settings_service] { return settings_service.current(); },
      .update_settings =
          [&settings_service](const std::function<void(settings::AppSettings&)>& change) {
            return settings_service.file().update(change);
          },
      .broadcast_settings = [&settings_service](const settings::AppSettings& s) { settings_service.emit_settings(s); },
      .sync_tray_checks = {},
      .show_pet = [&pet_services] { pet::set_pet_visible(pet_services, true); },
      .pet_hidden_by_guards = [&app] { return app.input_state.presentation_hidden.load(); },
      .pause_guard_active = [&app] { return app.pause_guard_on(); },
      .quit = &app.quit_flag});
  context.live = &*app.live_window;
  app.bridge->add_window_closed_listener([&app](std::string_view label) {
    if (label == live::live_label) app.live_window->on_window_closed();
    // A closed skill window runs no skill: its permissions end with it.
    if (label == skills::host_label && app.skill_store) app.skill_store->forget_running();
  });
  app.agent_hooks = agent::AppHooks{[&context] {
                                      if (context.settings) context.settings->reload_from_disk();
                                    },
                                    [&app](const Json& event) { app.emit("", agent::agent_event_name, event); }};

  // Global input: the pause guard, then the input runtime (the hook channel and the bodies of the
  // set-up's input threads).
  app.pause.emplace(pause_guard_hooks(app), &app.state->activities.pause_guard);
  app.presentation.emplace(presentation_guard::Env{
      .foreground = desktop.foreground(),
      .state = &app.input_state,
      .paused = [&app] { return app.pause_guard_on(); },
      .enabled = [&context] { return !context.settings || context.settings->current().auto_hide_on_meeting; },
      .streaming_hidden = [&app] { return app.streaming_hides_pet(); },
      .set_pet_visible = [&app](bool visible) { app.post_pet_visible(visible); },
      .emit = [&app](std::string_view event, const Json& payload) { app.emit("", event, payload); }});
  app.session.emplace(session_power::Env{
      .power = desktop.session_power(),
      .state = &app.input_state,
      .announce = [&app](bool asleep) { app.emit("main", "zuno-display-sleep", Json(asleep)); },
      .trim = [&app] { app.trim_memory(); },
      .rearm = [&app] { app.hook_link.post_rearm(true); }});
  app.games.emplace(game_detection::Env{
      .foreground = desktop.foreground(),
      .state = &app.input_state,
      .paused = [&app] { return app.pause_guard_on(); },
      .own_uid = static_cast<std::uint32_t>(::getuid()),
      .pen_device_present =
          [fg = desktop.foreground()]() -> std::optional<bool> { return fg ? fg->pen_device_present() : std::nullopt; },
      .emit = [&app](std::string_view event, const OrderedJson& payload) {
        app.emit("", event, Json::parse(payload.dump()));
      },
      .hook_running = [&app] { return app.hook_link.running(); },
      .rearm_hook = [&app] { app.hook_link.post_rearm(false); }});
  if (const char* folder = std::getenv(gamepad::replay_env); folder && *folder) app.gamepad_replay.emplace(folder);
  app.gamepads.emplace(gamepad::RuntimeWiring{
      .devices = app.gamepad_replay ? &*app.gamepad_replay : desktop.gamepads(),
      .state = &app.input_state,
      .user_active_within = [&app](std::uint64_t ms) { return app.trimmer->user_active_within(ms); },
      .paused = [&app] { return app.pause_guard_on(); },
      .emit = [&app](const OrderedJson& payload) { app.emit("", "zuno-gamepad", Json::parse(payload.dump())); }});
  context.pause_guard = &*app.pause;
  context.activity = &*app.activity;
  context.trimmer = &*app.trimmer;
  app.global_input.emplace(input_wiring(app));
  app.quit_path.emplace(&host,
                        quit::Hooks{.stop_overlay_server = [&app] { app.obs_server->stop(); },
                                    .destroy_layered_window =
                                        [&app] {
                                          if (app.win7) app.win7->stop();
                                        },
                                    .flush_activity_stats = [&app] { app.activity->flush(); },
                                    .save_unreadable_settings = [&app] { (void)app.settings_store->save_over_unreadable(); },
                                    .release_instance_lock = [&app] { app.instance_lock.release(); }},
                        app.quit_flag);
  context.quit = &*app.quit_path;
  app.elevation.emplace(profile::read_env("PATH").value_or(""), admin_restart::handed_on_environment(app.profile));
  app.admin_restart.emplace(
      *app.elevation,
      admin_restart::Options{
          .event_folder = app.runtime,
          .exe = [] { return handoff::current_exe().transform([](const fs::path& p) { return p.string(); }); },
          .elevated = [] { return profile::is_process_elevated(); },
          .language = [&app] { return std::string(i18n::resolve_ui_language(app.settings_store->current().language)); },
          .pid = static_cast<int>(::getpid())},
      admin_restart::Hooks{
          .warn =
              [&app, &host](const std::string& language, const std::optional<std::string>& detail) {
                host.post([&app, language, detail] {
                  auto m = startup_messages::startup_message_text(language, "handoff_timeout", detail);
                  app.box.show(m.title, m.text, platform::MessageIcon::warning);
                });
              },
          // The copy took over: no more input reaches this one while it quits.
          .hand_off =
              [&app, &host] {
                app.hook_link.set_input_suspended(app.input_state, true);
                host.post([&app] { app.quit_path->quit_application(0); });
              },
          .force_exit =
              [&app] {
                app.instance_lock.release();
                startup_job::end_processes();
                std::_Exit(0);
              }});
  context.admin_restart = &*app.admin_restart;

  // The pop-up windows, what the panels do to the pet, and the tray (built by set-up below).
  app.menus.emplace(pet_services,
                    pet::Menus::Hooks{.dismiss_wardrobe = [&app] { app.wardrobe_window->dismiss(); },
                                      .clear_wardrobe_keep_open = [&app] { app.wardrobe_window->set_keep_open(false); },
                                      .trim_memory = [&app] { app.trim_memory(); },
                                      .listens = [&app](std::string_view label, std::string_view event) {
                                        return app.bridge->listens(label, event);
                                      }},
                    profile::is_win7_layered_mode());
  // A window manager's close hides the menu and the wardrobe instead of destroying them.
  app.popup_events.emplace(host, *app.menus, &*app.wardrobe_window);
  app.pet_actions.emplace(pet_services, *app.menus,
                          pet::PetActions::Hooks{.pause_guard = &*app.pause,
                                                 .sync_tray_checks = [&app](const settings::AppSettings& s) {
                                                   app.sync_tray_checks(s);
                                                 },
                                                 .obs_event =
                                                     [&app](std::string_view event, const std::string& compact) {
                                                       if (app.overlay_feed.has_subscribers())
                                                         app.overlay_feed.broadcast(event, compact);
                                                     }});
  context.menus = &*app.menus;
  context.pet_actions = &*app.pet_actions;
  app.clipboard_worker.emplace(pet_services);
  context.clipboard_worker = &*app.clipboard_worker;
  app.tray_icon = open_linux_tray();
  app.tray.emplace(pet_services, *app.menus, *app.pet_actions, app.tray_icon.get(), tray_hooks(app),
                   profile::is_win7_layered_mode());

  app.exit_guard.emplace(*app.quit_path);
}

// The pet window, the set-up step, the tray, the overlay and the live window as the settings say.
// The window opens where and as large as the settings put the cat, so nothing resizes it between
// its map and the page's first frame; it shows once that frame is drawn (the page reveals it). An
// exit status when the start ends here.
// The friends client's reach from the set-up's threads. Their callers are never the main thread,
// which the companion panel waits for.
setup::SocialHooks social_hooks(App& app) {
  setup::SocialHooks hooks;
  hooks.manager = app.social.get();
  hooks.client = app.social_client ? &*app.social_client : nullptr;
  hooks.emit_all = [&app](std::string_view event, const Json& payload) { app.emit("", event, payload); };
  hooks.open_friends_panel = [&app] {
    if (!app.menus) return;
    if (auto shown = app.menus->show_companion_panel("friends", std::nullopt, true); !shown)
      log::line("friends", "the friends panel did not open: " + shown.error());
  };
  return hooks;
}

std::optional<int> start_threads(App& app) {
  platform::WindowHost& host = *app.host;
  PetStart start = start_placement(*app.pet_services);
  app.config->size_log = start.size_log;
  app.config->position = start.position;
  if (auto opened = host.open_window(*app.config); !opened) {
    log::line("start", opened.error());
    auto [title, text] = startup_message("startup_error", opened.error(), app.settings_store->current(), app.first_run);
    app.box.show(title, text, platform::MessageIcon::error);
    return startup::start_failed_status;
  }
  auto threads = setup_app(host, *app.state, app.settings_service->current(), start, app.first_run, app.args,
                           &*app.pet_services, [&app] { app.pause->resume_from_second_instance(); },
                           std::move(app.agent_hooks), &*app.global_input, &*app.presentation, &*app.session,
                           &*app.games, &*app.trimmer, app.instance_lock.show_existing_fd(), &app.quit_flag,
                           &*app.gamepads,
                           &*app.hot_update_check, social_hooks(app), [&app] { app.autostart->sync_autostart_state(); });
  if (!threads) {
    log::line("set-up", threads.error());
    return 1;
  }
  app.threads = std::move(*threads);
  // A desktop without a tray host still runs: the pet, the panels and the hotkeys work on.
  if (auto built = app.tray->build(); built) {
    app.tray_controller.store(&*app.tray);
    social::SocialSummary friends = social::snapshot_social_summary(*app.social);
    app.tray->update_friends_tray_label(friends.unread_count + friends.incoming_requests);
    app.pet_services->displays_changed = [&app] { app.refresh_tray_menu(); };
  } else {
    log::line("tray", built.error());
  }
  settings::AppSettings s = app.settings_service->current();
  app.obs_server->sync(s.obs_enabled, s.obs_port);
  if (s.live_capture_enabled) app.live_window->sync(true, s.keyboard_layout);
  return std::nullopt;
}

// The loop, and what ends with it.
int run_loop(App& app) {
  platform::WindowHost& host = *app.host;
  // The end-to-end suite's build of the desktop library emits through the bridge; the product
  // library ignores the loan. Taken back on every way out, before the bridge goes.
  app.desktop->lend_emitter(
      [&app](std::string_view label, std::string_view event, const Json& payload) { app.emit(label, event, payload); });
  struct TakeEmitterBack {
    platform::Desktop& desktop;
    ~TakeEmitterBack() { desktop.lend_emitter({}); }
  } take_emitter_back{*app.desktop};
  announce_pet_is_up(host, app.tray_controller.load() != nullptr);
  app.config_watcher->start();
  app.quit_path->on_run_event(quit::RunEvent::ready);
  int code = host.run();
  app.admin_restart->stop_relaunch();
  app.tray_controller.store(nullptr);  // the tray goes before the loop's frame; late hooks find none
  app.config_watcher->stop();
  app.quit_path->on_run_event(quit::RunEvent::exit);
  app.quit_flag.set();
  // The loop has ended, but a connection may still wait in post_and_wait for a task it will
  // never run: the set-up's threads (the agent server among them) and the overlay server stop
  // with this thread running posted work, so each such connection gets its answer and ends.
  // The command bodies still running (or queued) reach the stores and the areas that come down
  // after this: they finish here, while all of it stands and posted work is still served (a save
  // of the page's that landed at the quit ran on freed stores).
  host.serve_posts_during([&] {
    setup::Threads ending = std::move(*app.threads);
    app.obs_server->stop();
    app.dispatcher->finish_background();
  });
  // Only now, with no more turns of the loop: a web process still being started when the quit
  // came would, ended earlier, leave the engine's launcher reading a dead peer in those turns,
  // and it aborts the whole program on that.
  startup_job::end_processes();
  return code;
}
}  // namespace

int run(const std::vector<std::string>& args) {
  App app(args);
  if (!take_instance(app)) return 0;
  open_stores(app);
  if (auto ended = open_desktop(app)) return *ended;
  wire_bridge_and_commands(app);
  build_areas(app);
  if (auto ended = start_threads(app)) return *ended;
  return run_loop(app);
}

PetStart start_placement(pet::Services& pet) {
  settings::AppSettings s = pet.settings.current();
  auto monitors = pet.monitors.list();
  double scale = 1.0;
  for (const auto& m : monitors)
    if (m.primary && m.scale > 0) scale = m.scale;
  platform::Size logical = pet::pet_window_size(s.keyboard_layout, s.scale);
  setup::PositionInputs in;
  in.x = s.x;
  in.y = s.y;
  in.display_chosen = s.windows_display_id.has_value();
  in.window = {static_cast<int>(std::lround(logical.w * scale)), static_cast<int>(std::lround(logical.h * scale))};
  auto displays = pet::list_displays(monitors);
  for (const auto& m : monitors) in.monitors.push_back(m.rect);
  in.anchored_placement = [displays, s](bool any_display) {
    return pet::anchored_placement(displays, any_display ? std::nullopt : s.windows_display_id, s);
  };
  in.default_position = pet::default_pet_position_on(monitors, in.window);
  setup::PositionChoice choice = setup::choose_start_position(in);
  return {choice.position, logical, choice.recovered};
}

Result<setup::Threads> setup_app(platform::WindowHost& host, pet::WindowState& state, const settings::AppSettings& saved,
                                 const std::optional<PetStart>& start, bool first_run,
                                 const std::vector<std::string>& args, pet::Services* pet,
                                 std::function<void()> resume_pet, agent::AppHooks agent_hooks,
                                 input_runtime::InputRuntime* input, presentation_guard::Guard* presentation,
                                 const session_power::Env* session, game_detection::Detector* games,
                                 memory_trim::Trimmer* trimmer, int show_existing_fd, const threads::QuitFlag* quit,
                                 gamepad::GamepadRuntime* gamepads,
                                 hot_update::HotUpdateChecker* hot_update_check, setup::SocialHooks social,
                                 std::function<void()> autostart_sync) {
  auto owned = std::make_unique<setup::SetupContext>();
  setup::SetupContext& ctx = *owned;
  ctx.social = std::move(social);
  ctx.pet = pet;
  ctx.agent_hooks = std::move(agent_hooks);
  ctx.input = input;
  ctx.presentation = presentation;
  ctx.session = session;
  ctx.games = games;
  ctx.gamepads = gamepads;
  ctx.trimmer = trimmer;
  ctx.hot_update_check = hot_update_check;
  ctx.show_existing_fd = show_existing_fd;
  ctx.quit = quit;
  ctx.resume_pet = std::move(resume_pet);
  ctx.autostart_sync = std::move(autostart_sync);
  ctx.host = &host;
  ctx.state = &state;
  ctx.first_run = first_run;
  ctx.main_window_exists = host.has_window("main");
  ctx.layered_mode = profile::is_win7_layered_mode();
  ctx.mcp_enabled = state.agent.mcp_switch.load();
  ctx.demo = has(args, "--demo");
  ctx.invite_or_friends = invite::find_invite_arg(args).has_value() || has(args, "--friends");

  if (ctx.main_window_exists) {
    // The window opened at its start place and size (start_placement); a saved position found
    // off-screen is written back here, once the window stands at the new one.
    if (start && start->recovered && pet)
      (void)pet->settings.update([&](settings::AppSettings& v) {
        v.x = start->position.x;
        v.y = start->position.y;
      });
    bool on_top = saved.always_on_top;
    (void)host.set_always_on_top("main", on_top);
    // The layered window over the pet's place; without it the program carries on in the
    // ordinary window.
    if (pet && pet->layered && !pet->layered->start(saved.opacity, on_top, saved.click_through_locked))
      log::line("layered", "the layered window could not be made");
  }
  auto started = setup::start_threads(setup::thread_table(), ctx);
  if (started) started->context = std::move(owned);
  // A capture that hides the pet hides it from the start, before its first frame is shown.
  if (started && pet && settings::capture_hide(saved)) pet::set_pet_visible(*pet, false);
  // Outside layered mode the display watch runs beside the table's threads, once per process.
  if (started && pet && ctx.main_window_exists && !pet->display_watch_flag.exchange(true)) {
    auto watch = threads::start_named("pimbrel-display-watch",
                                      [pet](std::stop_token stop) { pet::display_watch_loop(stop, *pet); });
    if (watch.joinable()) {
      started->started.emplace_back("pimbrel-display-watch");
      started->threads.push_back(std::move(watch));
    }
  }
  return started;
}
}  // namespace pimbrel::windowed
