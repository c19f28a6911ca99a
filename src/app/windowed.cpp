#include "app/windowed.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "input/pause_guard.h"
#include "input/game_detection.h"
#include "input/presentation_guard.h"
#include "input/session_power.h"
#include "pet/clipboard_worker.h"
#include "pet/menus.h"
#include "pet/pet_actions.h"
#include "pet/tray.h"
#include "platform/xdg_shell_open.h"
#include "platform/tray_icon.h"
#include "pet/file_drop.h"
#include "pet/file_drop_events.h"
#include "pet/popup_events.h"
#include "pet/services.h"
#include "pet/visibility.h"
#include "pet/windows_display.h"
#include "platform/monitors.h"
#include "core/identity.h"
#include "pet/window_configs.h"
#include "commands/bridge.h"
#include "process/handoff.h"
#include "social/invite.h"
#include "i18n/i18n.h"
#include "app/messages.h"
#include "settings/settings_watcher.h"
#include "update/plugin_kv.h"
#include "cats/cats.h"
#include "process/memory_trim.h"
#include "process/profile.h"
#include "process/quit.h"
#include "settings/settings.h"
#include "settings/settings_apply.h"
#include "settings/settings_file.h"
#include "app/setup.h"
#include "process/single_instance.h"
#include "app/startup.h"
#include "pet/window_state.h"
#include "process/startup_job.h"
#include "app/webview_env.h"

namespace pimbrel::windowed {
namespace fs = std::filesystem;

namespace {
// Sent by the pet page once its first frame of the cat is drawn.
constexpr std::string_view pet_first_frame_event = "tovuna-pet-first-frame";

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

// ---- slots of the stores whose modules land separately ----------------------------------------
// Each is one function of the start's order; the owning module's call replaces the body.

// The settings record in its value form, as the start reads the few fields it adapts.
Json load_settings_value(const fs::path& file) {
  auto bytes = files::read_capped(file, 1u << 20);
  if (bytes && *bytes)
    if (auto parsed = settings::parse_settings_json(**bytes)) return settings::write_app_settings_value(*parsed);
  return settings::write_app_settings_value(settings::default_settings());
}
// Saves the start's adapted record through the settings store (its lock and damaged-file rule).
void persist_settings_value(const Json& value) {
  auto record = settings::read_app_settings(value);
  if (!record) {
    log::line("start", fmt::format("adapted settings unreadable: {}", record.error()));
    return;
  }
  settings::persist_settings(*record);
}
bool skills_need_activity_stats() { return false; }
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

// The texts of the start-up messages by code, in the settings' language.
std::pair<std::string, std::string> startup_message(std::string_view code, std::string_view detail) {
  std::string language(i18n::resolve_ui_language(settings::load_settings().language));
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

// What the settings service re-applies, by area. The services the hooks reach through the context
// are built after the settings service, before any command or file change can run a hook.
settings::SettingsAppliers settings_appliers(commands::Context& context, pet::WindowState& state,
                                             wardrobe::Wardrobe& wardrobe_store, settings::SettingsFile& settings_store,
                                             std::atomic<pet::TrayController*>& tray_controller,
                                             input_hook::HotkeyCodes& hotkey_codes, input_hook::HookLink& hook_link,
                                             input::SharedState& input_state) {
  settings::SettingsAppliers appliers;
  appliers.hotkey_codes = &hotkey_codes;
  appliers.hook_link = &hook_link;
  appliers.input_state = &input_state;
  appliers.cat_id_exists = [](std::string_view id) { return cats::cat_id_exists(id); };
  appliers.list_all_cats = [] { return cats::write_cat_list_value(cats::list_all_cats()); };
  appliers.set_mcp_switch = [&state](bool on) { state.agent.mcp_switch.store(on); };
  settings::connect_input_flags(appliers, settings_store.current(), input_state.expression_hotkeys, state.activities.pause_guard);
  // The overlay server and the live window are built further down, from the settings service.
  appliers.sync_obs_server = [&context](bool on, std::uint16_t port) {
    if (context.obs) context.obs->sync(on, port);
  };
  appliers.sync_live_capture_window = [&context](bool on, const std::string& layout) {
    if (context.live) context.live->sync(on, layout);
  };
  // The tray joins once set-up has built it; before that, and without a tray, these do nothing.
  appliers.refresh_tray_menu = [&tray_controller] {
    if (auto* t = tray_controller.load()) t->refresh_tray_menu();
  };
  appliers.sync_tray_menu_checks = [&tray_controller](const settings::AppSettings& s) {
    if (auto* t = tray_controller.load()) t->sync_tray_menu_checks(s);
  };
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
  appliers.take_presentation_guard_hidden = [&input_state] { return input_state.presentation_hidden.exchange(false); };
  appliers.pause_guard_active = [&state] { return state.activities.pause_guard.load(); };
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
  appliers.imported_skin_needs_3d = [&wardrobe_store](std::string_view id) {
    return wardrobe::imported_skin_needs_3d(wardrobe_store.copy(), id);
  };
  appliers.wardrobe_follow = [&wardrobe_store, &context](const std::string&, const std::string&, bool breed_changed) {
    return context.settings ? wardrobe::follow_settings(wardrobe_store, wardrobe::settings_access(*context.settings), breed_changed)
                            : std::nullopt;
  };
  appliers.reposition_wardrobe_window = [&context] {
    if (context.wardrobe && context.wardrobe->window) context.wardrobe->window->reposition();
  };
  return appliers;
}

// What the overlay server's requests read.
obs::ServerSources overlay_sources(const platform::AssetSource& web, settings::SettingsService& settings_service,
                                   wardrobe::Wardrobe& wardrobe_store, const obs::ObsFlags& flags) {
  return {.assets = &web,
          .state_json =
              [&settings_service, &wardrobe_store, &f = flags] {
                return obs::build_obs_state_json({.settings = settings_service.current(),
                                                  .wardrobe = wardrobe_store.copy(),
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
pause_guard::Hooks pause_guard_hooks(commands::Context& context, platform::WindowHost& host, pet::Services& pet_services,
                                     shell::Bridge& bridge, std::atomic<pet::TrayController*>& tray_controller,
                                     input::SharedState& input_state, input_hook::HookLink& hook_link) {
  pause_guard::Hooks pause_hooks;
  pause_hooks.set_input_suspended = [&input_state, &hook_link](bool on) { hook_link.set_input_suspended(input_state, on); };
  pause_hooks.streaming_hides_pet = [&context] {
    if (!context.settings) return false;
    settings::AppSettings s = context.settings->current();
    return (s.obs_enabled && s.obs_hide_pet) || (s.live_capture_enabled && s.live_hide_pet);
  };
  pause_hooks.presentation_hiding = [&input_state] { return input_state.presentation_hidden.load(); };
  pause_hooks.set_pet_visible = [&host, &pet_services](bool visible) {
    host.post([&pet_services, visible] { pet::set_pet_visible(pet_services, visible); });
  };
  pause_hooks.emit_all = [&bridge](std::string_view event, const Json& payload) { bridge.emit("", event, payload); };
  pause_hooks.tray_tooltip = [&tray_controller](bool paused) {
    if (auto* t = tray_controller.load()) t->set_pause_item(paused);
  };
  return pause_hooks;
}

// Where global input comes from and goes: the desktop's capture, the pages through the bridge,
// the statistics, the overlay's streams, the pause guard, the privacy guard's probes.
input_runtime::Wiring input_wiring(platform::Desktop& desktop, shell::Bridge& bridge, pause_guard::PauseGuard& pause,
                                   pet::WindowState& state, commands::Context& context, const live::LiveWindow& live_window,
                                   const input_hook::HotkeyCodes& hotkey_codes, input_hook::HookLink& hook_link,
                                   activity_stats::Store& activity, obs::Feed& overlay, memory_trim::Trimmer& trimmer,
                                   core::WorkerPool& workers) {
  return input_runtime::Wiring{
      .capture = desktop.input(),
      .state = context.input,
      .hotkeys = &hotkey_codes,
      .hook_link = &hook_link,
      .emit = [&bridge](std::string_view label, std::string_view event,
                        const Json& payload) { bridge.emit(label, event, payload); },
      .listens = [&bridge](std::string_view label, std::string_view event) { return bridge.listens(label, event); },
      .pause_guard = &pause,
      .workers = &workers,
      .activity = &activity,
      .live_window_open = [&live_window] { return live_window.is_open(); },
      .stamp_user_input = [&trimmer] { trimmer.stamp_user_input(); },
      .overlay_input = [&overlay](const Json& event) { overlay.forward_input_event(event); },
      .overlay_pet_interaction = [&overlay](const Json& interaction) { overlay.forward_pet_interaction(interaction); },
      .foreground = desktop.foreground(),
      .accessibility = desktop.accessibility(),
      .paused = [&state] { return state.activities.pause_guard.load(); },
      .privacy_guard_enabled =
          [&context] { return !context.settings || context.settings->current().privacy_password_guard; }};
}

// What the wardrobe window reaches: the pet's place beside it, the menus, what is in front.
wardrobe::WardrobeWindow::Services wardrobe_window_services(platform::WindowHost& host, pet::WindowState& state,
                                                            commands::Context& context, platform::Desktop& desktop,
                                                            shell::Bridge& bridge) {
  return wardrobe::WardrobeWindow::Services{
      .host = &host,
      .state = &state,
      .geometry =
          [&context](const std::optional<wardrobe::VisualBounds>& bounds) -> std::optional<wardrobe::PanelGeometry> {
        auto* p = context.pet;
        if (!p) return std::nullopt;
        auto got = p->on_main([p, &bounds] { return wardrobe::panel_beside_pet(*p, bounds); });
        return got ? *got : std::nullopt;
      },
      .hide_context_menu =
          [&context] {
            if (context.menus) context.menus->hide_context_menu();
          },
      .foreground = [stacking = desktop.stacking()]() -> std::optional<wardrobe::Foreground> {
        if (!stacking) return std::nullopt;
        auto fg = stacking->foreground_window(wardrobe::wardrobe_label);
        if (!fg) return std::nullopt;
        return wardrobe::Foreground{fg->label_or_child, fg->class_name};
      },
      .emit = [&bridge](std::string_view event, const Json& payload) { bridge.emit("", event, payload); },
      .layered = profile::is_win7_layered_mode()};
}

// What the tray's items reach beyond the pet window, the menus and the pet actions.
pet::TrayController::Hooks tray_hooks(pet::Services& pet_services, quit::QuitPath& quit_path,
                                      wardrobe::Wardrobe& wardrobe_store, settings::SettingsService& settings_service,
                                      live::LiveWindow& live_window, core::WorkerPool& workers) {
  return pet::TrayController::Hooks{
      .list_cats = [] { return cats::list_all_cats(); },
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
      .quit = [&quit_path] { quit_path.quit_application(0); },
      .wardrobe_follow =
          [&wardrobe_store, &settings_service](const std::string& breed, const std::string& render_mode) {
            // The wardrobe dresses for the cat chosen here before the tray
            // saves it: it reads the settings with that cat already in.
            wardrobe::SettingsAccess access = wardrobe::settings_access(settings_service);
            auto read = access.current;
            access.current = [read, breed, render_mode] {
              settings::AppSettings s = read();
              s.cat_breed = breed;
              s.render_mode = render_mode;
              return s;
            };
            return wardrobe::follow_settings(wardrobe_store, access, true);
          },
      .reapply_live_window =
          [&live_window](const settings::AppSettings& s) {
            if (s.live_capture_enabled) live_window.sync(true, s.keyboard_layout);
          },
      .run_background = [&workers](std::function<void()> job) { workers.submit(std::move(job)); }};
}
}  // namespace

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
  }
  return HandoffResult::second_instance;
}

int run(const std::vector<std::string>& args) {
  // The workers the command bodies and the stores' background saves run on. First, so it ends
  // last: a job queued at quit still finds its pool while this frame unwinds.
  core::WorkerPool workers;
  // Set by the quit path (and once the loop has ended); the polling loops and the waits on the
  // main thread read it.
  threads::QuitFlag quit_flag;

  // 1. The single instance and the hand-off. The lock is held for the whole run (the quit path
  // gives it up early).
  single_instance::InstanceLock instance_lock;
  fs::path runtime = single_instance::runtime_folder();
  DesktopMessageBox box;
  if (hand_off(args, runtime, box, instance_lock) == HandoffResult::second_instance) return 0;

  // 2. The web engine's processes: the job, then the environment.
  webview_env::Plan env_plan = prepare_web_engine();

  // 3. First run.
  fs::path profile = profile::profile_dir();
  fs::path settings_file = profile / "settings.json";
  // The release check that reports a pending first run is not built yet; it takes the note's
  // report_pending from here.
  const startup::FirstRunNote first_run_note = startup::note_first_run(profile, settings_file);
  const bool first_run = first_run_note.first;
  // A save that a kill cut short leaves its temporary sibling behind; only this instance's
  // stores live here and it holds the lock, so a file whose writer is gone is rubbish.
  files::remove_stale_temp_files(profile);

  // 4. Stores, in this order.
  activity_stats::Store activity(activity_stats::activity_stats_path(), workers);
  activity.ensure_loaded();
  activity.set_tracking(skills_need_activity_stats());
  memory_trim::Trimmer trimmer(memory_trim::real_clock(), memory_trim::real_targets());
  Json settings_value = load_settings_value(settings_file);
  wardrobe::Wardrobe wardrobe_store(wardrobe::load_wardrobe_state());

  // 5-7. Drop-in packs, the layered mode's breed, and the one save they may need.
  startup::PackServices packs;
  // The state is not shared yet: the import runs on it without the lock.
  packs.import_pack = [&wardrobe_store](const Json& pack) -> Result<startup::ImportedSkin> {
    auto imported = wardrobe::import_wardrobe_code(wardrobe_store.unshared(), pack, wardrobe::unix_now());
    if (!imported) return fail(imported.error());
    return startup::ImportedSkin{imported->skin.id, imported->skin.preferred_mode};
  };
  auto imported_skin_needs_3d = [&wardrobe_store](std::string_view id) {
    return wardrobe::imported_skin_needs_3d(wardrobe_store.unshared(), id);
  };
  bool packs_changed = startup::import_dropin_packs(profile / "dropin-packs", packs, settings_value);
  if (profile::is_win7_layered_mode() && startup::adapt_to_layered_mode(settings_value, imported_skin_needs_3d) && !first_run)
    persist_settings_value(settings_value);
  if (packs_changed) persist_settings_value(settings_value);

  // 8. Shared state.
  bool mcp_enabled = settings_value.is_object() && settings_value.value("mcpEnabled", false);
  pet::WindowState state(mcp_enabled);

  // 9. The application configuration, on a thread with a large stack.
  auto config = startup::run_on_large_stack<platform::WindowConfig>(
      [] { return pet::window_config("main"); });
  if (!config) {
    std::fprintf(stderr, "%s\n", startup::config_failed_line);
    return startup::config_failed_status;
  }

  // 10-12. The asset provider, the desktop and the command handler.
  auto web_root = std::make_shared<assets::ServedWebRoot>();
  auto plugins = std::make_shared<assets::ServedPluginFolders>();
  assets::WebAssets web(assets::EmbeddedAssets(assets::embedded_table()), web_root, plugins);
  platform::DesktopInit init;
  init.assets = &web;
  init.app_id = std::string(identity::identifier);
  init.data_dir = env_plan.data_dir.empty() ? (profile / "webview").string() : env_plan.data_dir;
  init.webview = env_plan.aims;
  init.plaza_origin = wardrobe::plaza_https_origin(wardrobe_store.copy().plaza_base_url);
  auto desktop = open_linux_desktop(init);
  if (!desktop) {
    log::line("start", desktop.error());
    auto [title, text] = startup_message("startup_error", desktop.error());
    box.show(title, text, platform::MessageIcon::error);
    return 0;
  }
  platform::WindowHost& host = (*desktop)->windows();

  // What the bridge's listeners, the command bodies and the input threads share: made before
  // them, so each outlives its readers.
  input::SharedState input_state;  // the input side's, the guards' and the commands' flags
  obs::Feed overlay_feed;          // what the overlay's streams hear of the application
  commands::Context context;
  commands::Dispatcher dispatcher(commands::catalogue(), context, workers);
  shell::Bridge bridge(host, dispatcher, &commands::allowed_outside_capability);
  context.host = &host;
  context.bridge = &bridge;
  context.app_state = &state;
  platform::XdgShellOpen browser_opener;
  context.shell_open = &browser_opener;
  plugin_kv::Store plugin_data(profile / "hot-update" / "plugin-data");
  context.plugin_kv = &plugin_data;
  host.set_listener(&bridge);

  // The settings service: the record in memory and on disk, its re-application and broadcast.
  // Areas fill their hooks here as they land; an empty hook is skipped.
  settings::SettingsFile settings_store(settings::settings_path());
  settings_store.load();
  // The tray joins once set-up has built it; before that, and without a tray, its hooks do nothing.
  std::atomic<pet::TrayController*> tray_controller{nullptr};
  // The three shortcut codes: the settings write them, the input hook thread registers them; the
  // link is how the settings, the guards and the power paths reach that thread while it runs.
  input_hook::HotkeyCodes hotkey_codes;
  input_hook::HookLink hook_link;
  context.input = &input_state;
  settings::SettingsAppliers appliers = settings_appliers(context, state, wardrobe_store, settings_store, tray_controller,
                                                          hotkey_codes, hook_link, input_state);
  settings::SettingsService settings_service(
      settings_store, std::move(appliers),
      [&bridge](std::string_view event, const Json& payload) { bridge.emit("", event, payload); }, &host,
      profile::is_win7_layered_mode());
  context.settings = &settings_service;
  // Outside changes of settings.json and cats.json (an agent, another process, an editor).
  settings::ConfigWatcher config_watcher;
  config_watcher.add(settings::settings_path(), settings::settings_reload_group,
                     [&settings_service] { settings_service.reload_from_disk(); });
  config_watcher.add(cats::cats_json_path(), settings::settings_reload_group,
                     [&settings_service] { settings_service.reload_from_disk(); });

  // The wardrobe: its record, its window and the settings it keeps in step with.
  wardrobe::WardrobeWindow wardrobe_window(wardrobe_window_services(host, state, context, **desktop, bridge));
  wardrobe::WardrobeRuntime wardrobe_runtime;
  wardrobe_runtime.wardrobe = &wardrobe_store;
  wardrobe_runtime.window = &wardrobe_window;
  wardrobe_runtime.layered = profile::is_win7_layered_mode();
  wardrobe_runtime.settings = wardrobe::settings_access(settings_service);
  wardrobe_runtime.hooks.cancel_handover_stage = [&context] {
    if (context.pet) pet::cancel_handover_stage(*context.pet);
  };
  wardrobe_runtime.hooks.refresh_tray_menu = [&tray_controller] {
    if (auto* t = tray_controller.load()) t->refresh_tray_menu();
  };
  wardrobe_runtime.hooks.sync_tray_menu_checks = [&tray_controller](const settings::AppSettings& s) {
    if (auto* t = tray_controller.load()) t->sync_tray_menu_checks(s);
  };
  context.wardrobe = &wardrobe_runtime;

  // The pet window's services. The settings go through the settings service once it is wired
  // in; until then through a store of their own on the same file (same locks).
  auto monitors = open_linux_monitors();
  settings::SettingsFile pet_settings_file(settings::settings_path());
  pet_settings_file.load();
  pet::SettingsAccess pet_settings{
      [&context, &pet_settings_file] { return context.settings ? context.settings->current() : pet_settings_file.current(); },
      [&context, &pet_settings_file](const std::function<void(settings::AppSettings&)>& change) {
        return context.settings ? context.settings->file().update(change) : pet_settings_file.update(change);
      },
      [&context, &bridge](const settings::AppSettings& s) {
        if (context.settings) context.settings->emit_settings(s);
        else bridge.emit("", "zuno-settings", settings::write_app_settings_value(s));
      }};
  pet::Services pet_services(host, *monitors, state, std::move(pet_settings),
                             [&bridge](std::string_view label, std::string_view event, const Json& payload) {
                               bridge.emit(label, event, payload);
                             },
                             input_state);
  pet_services.stacking = (*desktop)->stacking();
  pet_services.foreground = (*desktop)->foreground();
  pet_services.dismiss_wardrobe = [&wardrobe_window] { wardrobe_window.dismiss(); };
  pet_services.quit = &quit_flag;
  context.pet = &pet_services;
  // Files dropped on the cat, and the clipboard images the pages shrink.
  file_drop::DropStore drops;
  context.drops = &drops;
  context.clipboard = (*desktop)->clipboard();
  pet::FileDropEvents file_drop_events(pet_services, drops,
                                       [&workers](std::function<void()> job) { workers.submit(std::move(job)); });

  // The overlay for streaming software and the live capture window. The overlay hears the
  // application's events through the bridge, whoever emitted them.
  obs::ObsServer obs_server(overlay_sources(web, settings_service, wardrobe_store, overlay_feed.flags), overlay_feed.hub);
  context.obs = &obs_server;
  bridge.add_native_listener(
      [&overlay_feed](std::string_view event, const Json& payload) { overlay_feed.forward_app_event(event, payload); });
  // The pet page tells when its first frame of the cat is drawn: the held pet window comes into
  // sight with it.
  bridge.add_native_listener([&host](std::string_view event, const Json&) {
    if (event == pet_first_frame_event) host.post([&host] { (void)host.reveal("main"); });
  });
  live::LiveWindow live_window({.host = &host,
                                .building = &state.agent.live_window_building,
                                .settings = [&settings_service] { return settings_service.current(); },
                                .update_settings =
                                    [&settings_service](const std::function<void(settings::AppSettings&)>& change) {
                                      return settings_service.file().update(change);
                                    },
                                .broadcast_settings = [&settings_service](const settings::AppSettings& s) {
                                  settings_service.emit_settings(s);
                                },
                                .sync_tray_checks = {},
                                .show_pet = [&pet_services] { pet::set_pet_visible(pet_services, true); },
                                .pet_hidden_by_guards = [&input_state] { return input_state.presentation_hidden.load(); },
                                .pause_guard_active = [&state] { return state.activities.pause_guard.load(); },
                                .quit = &quit_flag});
  context.live = &live_window;
  bridge.add_window_closed_listener([&live_window](std::string_view label) {
    if (label == live::live_label) live_window.on_window_closed();
  });
  agent::AppHooks agent_hooks{[&context] {
                                if (context.settings) context.settings->reload_from_disk();
                              },
                              [&bridge](const Json& event) { bridge.emit("", agent::agent_event_name, event); }};

  // Global input: the pause guard, then the input runtime (the hook channel and the bodies of the
  // set-up's input threads).
  pause_guard::Hooks pause_hooks = pause_guard_hooks(context, host, pet_services, bridge, tray_controller, input_state, hook_link);
  pause_guard::PauseGuard pause(std::move(pause_hooks), &state.activities.pause_guard);
  presentation_guard::Guard presentation({
      .foreground = (*desktop)->foreground(),
      .state = &input_state,
      .paused = [&state] { return state.activities.pause_guard.load(); },
      .enabled = [&context] { return !context.settings || context.settings->current().auto_hide_on_meeting; },
      .streaming_hidden =
          [&context] {
            if (!context.settings) return false;
            settings::AppSettings s = context.settings->current();
            return (s.obs_enabled && s.obs_hide_pet) || (s.live_capture_enabled && s.live_hide_pet);
          },
      .set_pet_visible =
          [&host, &pet_services](bool visible) {
            host.post([&pet_services, visible] { pet::set_pet_visible(pet_services, visible); });
          },
      .emit = [&bridge](std::string_view event, const Json& payload) { bridge.emit("", event, payload); }});
  const session_power::Env session{
      .power = (*desktop)->session_power(),
      .state = &input_state,
      .announce = [&bridge](bool asleep) { bridge.emit("main", "zuno-display-sleep", Json(asleep)); },
      .trim = [&trimmer] { (void)trimmer.trim_job_working_sets(true); },
      .rearm = [&hook_link] { hook_link.post_rearm(true); }};
  game_detection::Detector games({
      .foreground = (*desktop)->foreground(),
      .state = &input_state,
      .paused = [&state] { return state.activities.pause_guard.load(); },
      .own_uid = static_cast<std::uint32_t>(::getuid()),
      .pen_device_present =
          [fg = (*desktop)->foreground()]() -> std::optional<bool> {
            return fg ? fg->pen_device_present() : std::nullopt;
          },
      .emit = [&bridge](std::string_view event, const OrderedJson& payload) {
        bridge.emit("", event, Json::parse(payload.dump()));
      },
      .hook_running = [&hook_link] { return hook_link.running(); },
      .rearm_hook = [&hook_link] { hook_link.post_rearm(false); }});
  context.pause_guard = &pause;
  context.activity = &activity;
  context.trimmer = &trimmer;
  input_runtime::InputRuntime global_input(
      input_wiring(**desktop, bridge, pause, state, context, live_window, hotkey_codes, hook_link, activity, overlay_feed, trimmer, workers));
  quit::QuitPath quit_path(&host, {.stop_overlay_server = [&obs_server] { obs_server.stop(); },
                                   .flush_activity_stats = [&activity] { activity.flush(); },
                                   .release_instance_lock = [&instance_lock] { instance_lock.release(); }},
                           quit_flag);
  context.quit = &quit_path;

  // The pop-up windows, what the panels do to the pet, and the tray (built by set-up below).
  pet::Menus menus(pet_services,
                   {.dismiss_wardrobe = [&wardrobe_window] { wardrobe_window.dismiss(); },
                    .clear_wardrobe_keep_open = [&wardrobe_window] { wardrobe_window.set_keep_open(false); },
                    .trim_memory = [&trimmer] { (void)trimmer.trim_job_working_sets(true); }},
                   profile::is_win7_layered_mode());
  // A window manager's close hides the menu and the wardrobe instead of destroying them.
  pet::PopupEvents popup_events(host, menus, &wardrobe_window);
  pet::PetActions pet_actions(pet_services, menus,
                              {.pause_guard = &pause,
                               .sync_tray_checks =
                                   [&tray_controller](const settings::AppSettings& s) {
                                     if (auto* t = tray_controller.load()) t->sync_tray_menu_checks(s);
                                   },
                               .obs_event =
                                   [&overlay_feed](std::string_view event, const std::string& compact) {
                                     if (overlay_feed.has_subscribers()) overlay_feed.broadcast(event, compact);
                                   }});
  context.menus = &menus;
  context.pet_actions = &pet_actions;
  pet::ClipboardWorker clipboard_worker(pet_services);
  context.clipboard_worker = &clipboard_worker;
  auto tray_icon = open_linux_tray();
  pet::TrayController tray(pet_services, menus, pet_actions, tray_icon.get(),
                           tray_hooks(pet_services, quit_path, wardrobe_store, settings_service, live_window, workers),
                           profile::is_win7_layered_mode());

  // Every quit takes one road; termination signals too.
  quit::ExitGuard exit_guard(quit_path);

  // 13. The pet window, the set-up step, the loop. The window opens where and as large as the
  // settings put the cat, so nothing resizes it between its map and the page's first frame; it
  // shows once that frame is drawn (the page reveals it).
  std::optional<PetStart> start = start_placement(pet_services, settings_value);
  config->size_log = start->size_log;
  config->position = start->position;
  if (auto opened = host.open_window(*config); !opened) {
    log::line("start", opened.error());
    auto [title, text] = startup_message("startup_error", opened.error());
    box.show(title, text, platform::MessageIcon::error);
    return 0;
  }
  auto threads = setup_app(host, state, settings_value, start, first_run, args, &pet_services,
                           [&pause] { pause.resume_from_second_instance(); }, std::move(agent_hooks), &global_input,
                           &presentation, &session, &games, &trimmer, instance_lock.show_existing_fd(), &quit_flag);
  if (!threads) {
    log::line("set-up", threads.error());
    return 1;
  }
  // A desktop without a tray host still runs: the pet, the panels and the hotkeys work on.
  if (auto built = tray.build(); built) tray_controller.store(&tray);
  else log::line("tray", built.error());
  {
    // The overlay server and the live window as the settings say at start.
    settings::AppSettings s = settings_service.current();
    obs_server.sync(s.obs_enabled, s.obs_port);
    if (s.live_capture_enabled) live_window.sync(true, s.keyboard_layout);
  }
  // The end-to-end suite's build of the desktop library emits through the bridge; the product
  // library ignores the loan. Taken back on every way out, before the bridge goes.
  (*desktop)->lend_emitter(
      [&bridge](std::string_view label, std::string_view event, const Json& payload) { bridge.emit(label, event, payload); });
  struct TakeEmitterBack {
    platform::Desktop& desktop;
    ~TakeEmitterBack() { desktop.lend_emitter({}); }
  } take_emitter_back{**desktop};
  announce_pet_is_up(host, tray_controller.load() != nullptr);
  config_watcher.start();
  quit_path.on_run_event(quit::RunEvent::ready);
  int code = host.run();
  tray_controller.store(nullptr);  // the tray goes with this frame; late hooks find none
  config_watcher.stop();
  quit_path.on_run_event(quit::RunEvent::exit);
  quit_flag.set();
  startup_job::end_processes();
  // The loop has ended, but a connection may still wait in post_and_wait for a task it will
  // never run: the set-up's threads (the agent server among them) and the overlay server stop
  // with this thread running posted work, so each such connection gets its answer and ends.
  host.serve_posts_during([&] {
    setup::Threads ending = std::move(*threads);
    obs_server.stop();
  });
  return code;
}

PetStart start_placement(pet::Services& pet, const Json& settings_value) {
  settings::AppSettings s = pet.settings.current();
  auto monitors = pet.monitors.list();
  double scale = 1.0;
  for (const auto& m : monitors)
    if (m.primary && m.scale > 0) scale = m.scale;
  platform::Size logical = pet::pet_window_size(s.keyboard_layout, s.scale);
  setup::PositionInputs in;
  if (settings_value.is_object()) {
    if (auto x = settings_value.find("x"); x != settings_value.end() && x->is_number_integer()) in.x = x->get<int>();
    if (auto y = settings_value.find("y"); y != settings_value.end() && y->is_number_integer()) in.y = y->get<int>();
    auto display = settings_value.find("windowsDisplayId");
    in.display_chosen = display != settings_value.end() && !display->is_null();
  }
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

Result<setup::Threads> setup_app(platform::WindowHost& host, pet::WindowState& state, const Json& settings_value,
                                 const std::optional<PetStart>& start, bool first_run,
                                 const std::vector<std::string>& args, pet::Services* pet,
                                 std::function<void()> resume_pet, agent::AppHooks agent_hooks,
                                 input_runtime::InputRuntime* input, presentation_guard::Guard* presentation,
                                 const session_power::Env* session, game_detection::Detector* games,
                                 memory_trim::Trimmer* trimmer, int show_existing_fd, const threads::QuitFlag* quit) {
  // The threads read the context for as long as they run: it goes with them.
  auto owned = std::make_unique<setup::SetupContext>();
  setup::SetupContext& ctx = *owned;
  ctx.pet = pet;
  ctx.agent_hooks = std::move(agent_hooks);
  ctx.input = input;
  ctx.presentation = presentation;
  ctx.session = session;
  ctx.games = games;
  ctx.trimmer = trimmer;
  ctx.show_existing_fd = show_existing_fd;
  ctx.quit = quit;
  ctx.resume_pet = std::move(resume_pet);
  ctx.host = &host;
  ctx.state = &state;
  ctx.first_run = first_run;
  ctx.main_window_exists = host.has_window("main");
  ctx.layered_mode = profile::is_win7_layered_mode();
  ctx.mcp_enabled = state.agent.mcp_switch.load();
  ctx.demo = has(args, "--demo");
  ctx.invite_or_friends = invite::find_invite_arg(args).has_value() || has(args, "--friends");

  if (ctx.main_window_exists && settings_value.is_object()) {
    // The window opened at its start place and size (start_placement); a saved position found
    // off-screen is written back here, once the window stands at the new one.
    if (start && start->recovered && pet)
      (void)pet->settings.update([&](settings::AppSettings& v) {
        v.x = start->position.x;
        v.y = start->position.y;
      });
    bool on_top = settings_value.value("alwaysOnTop", true);
    (void)host.set_always_on_top("main", on_top);
  }
  auto started = setup::start_threads(setup::thread_table(), ctx);
  if (started) started->context = std::move(owned);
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
