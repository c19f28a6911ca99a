#include "app/setup.h"

#include "pet/services.h"
#include "pet/win7_layered.h"
#include "update/hot_update_check.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdio>

#include <fmt/format.h>

#include "agent/mcp_server.h"
#include "core/log.h"
#include "core/threads.h"
#include "pet/watcher.h"
#include "input/input_runtime.h"
#include "input/game_detection.h"
#include "input/gamepad_runtime.h"
#include "input/presentation_guard.h"
#include "input/session_power.h"
#include "platform/window_host.h"
#include "process/memory_trim.h"
#include "process/profile.h"
#include "process/single_instance.h"
#include "social/invite.h"
#include "social/social_manager.h"
#include "social/watcher.h"
#include "pet/window_state.h"

namespace pimbrel::setup {

bool visible_on_monitors(platform::Point p, platform::Size window, std::span<const platform::Rect> monitors) {
  int w = std::max(window.w, 1), h = std::max(window.h, 1);
  int need_w = std::min({std::max(w / 4, 16), w, 48});
  int need_h = std::min({std::max(h / 4, 16), h, 48});
  for (const auto& m : monitors) {
    if (m.w <= 0 || m.h <= 0) continue;
    long long ow = std::min<long long>(static_cast<long long>(p.x) + w, m.right()) - std::max(p.x, m.x);
    long long oh = std::min<long long>(static_cast<long long>(p.y) + h, m.bottom()) - std::max(p.y, m.y);
    if (ow >= need_w && oh >= need_h) return true;
  }
  return false;
}

PositionChoice choose_start_position(const PositionInputs& in) {
  platform::Point candidate = (in.x && in.y) ? platform::Point{*in.x, *in.y} : in.default_position;
  if ((!in.x || !in.y || in.display_chosen) && in.anchored_placement)
    if (auto r = in.anchored_placement(false)) return {{r->x, r->y}, platform::Size{r->w, r->h}, false};
  bool in_range = candidate.x > -10000 && candidate.x < 30000 && candidate.y > -10000 && candidate.y < 30000;
  if (in_range && (in.monitors.empty() || visible_on_monitors(candidate, in.window, in.monitors)))
    return {candidate, std::nullopt, false};
  std::fprintf(stderr, "[pimbrel] saved startup position (%d, %d) is off-screen; recovering to primary display (#214)\n",
               candidate.x, candidate.y);
  if (in.anchored_placement)
    if (auto r = in.anchored_placement(true)) return {{r->x, r->y}, platform::Size{r->w, r->h}, true};
  return {in.default_position, std::nullopt, true};
}

void on_second_start(SetupContext& c) {
  platform::WindowHost* host = c.host;
  if (!host) return;
  host->post([host, &c] {
    if (c.resume_pet) return c.resume_pet();
    if (host->has_window("main")) (void)host->set_visible("main", true);
  });
}

bool take_handed_over_invite(SetupContext& c, const std::optional<std::string>& wake_text) {
  auto code = wake_text ? invite::parse_invite_token(*wake_text) : std::nullopt;
  if (!code || !c.social.manager) return false;
  c.social.manager->set_pending_invite(*code);
  if (c.social.emit_all) {
    c.social.emit_all("tovuna-invite-received", Json(*code));
    c.social.emit_all("tovuna-social-summary",
                      Json::parse(json::compact(social::social_summary_to_json(snapshot_social_summary(*c.social.manager)))));
  }
  if (c.social.open_friends_panel) c.social.open_friends_panel();
  return true;
}

// ---- thread bodies that live in this subsystem ------------------------------------------------

namespace {
bool always(const SetupContext&) { return true; }
bool main_exists(const SetupContext& c) { return c.main_window_exists; }
bool layered(const SetupContext& c) { return c.layered_mode; }
bool invite_or_friends(const SetupContext& c) { return c.invite_or_friends; }
bool mcp(const SetupContext& c) { return c.mcp_enabled; }
bool demo(const SetupContext& c) { return c.demo; }

void webview_trim(std::stop_token stop, SetupContext& c) {
  memory_trim::IdleFlags flags;
  if (c.state) {
    flags = {&c.state->menu.open, &c.state->menu.closing, &c.state->wardrobe.open, &c.state->wardrobe.closing,
             &c.state->pet.dragging, nullptr};
  }
  if (c.trimmer) memory_trim::webview_trim_loop(stop, *c.trimmer, flags, c.quit);
}

// The running instance's side of a second start: take the invite it left, show the pet. The
// wake file is consumed whatever it holds, so it cannot be replayed into a later start.
void show_existing_waiter(std::stop_token stop, SetupContext& c) {
  int fd = c.show_existing_fd;
  if (fd < 0) return;
  single_instance::EventListener listener(fd, false);
  while (listener.wait(stop)) {
    bool invite = take_handed_over_invite(c, single_instance::take_wake_file(profile::profile_dir()));
    log::line("show-existing", invite ? "shown by a second start, with an invite" : "shown by a second start");
    on_second_start(c);
  }
}

// The start's invite or --friends: the panel opens once the pet page had a moment to load.
void friends_panel_later(std::stop_token stop, SetupContext& c) {
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock lock(m);
  if (wake.wait_for(lock, stop, friends_panel_delay, [] { return false; }) || stop.stop_requested()) return;
  if (c.social.open_friends_panel) c.social.open_friends_panel();
}

// Friends' interactions and the home snapshot while signed in; leftovers of older versions'
// header files go first.
void social_watcher(std::stop_token stop, SetupContext& c) {
  if (!c.social.client) return;
  social::sweep_header_files(profile::profile_dir(), std::filesystem::file_time_type::clock::now());
  social::run_social_watcher(stop, *c.social.client);
}

// Started only when mcpEnabled was on at start; later changes only flip the live switch.
void agent_server(std::stop_token stop, SetupContext& c) {
  if (c.state) agent::run_app_agent_server(c.state->agent.mcp_switch, c.agent_hooks, stop);
}

void session(std::stop_token stop, SetupContext& c) {
  if (c.session) session_power::run_session_power(stop, *c.session);
}

void games(std::stop_token stop, SetupContext& c) {
  if (c.games) game_detection::run_game_detection(stop, *c.games);
}

void gamepads(std::stop_token stop, SetupContext& c) {
  if (c.gamepads) c.gamepads->poller_thread(stop);
}

void presentation(std::stop_token stop, SetupContext& c) {
  if (c.presentation) presentation_guard::run_presentation_guard(stop, *c.presentation);
}

// 12 s after the start, then every six hours; the stop token ends the wait.
void hot_update_timer(std::stop_token stop, SetupContext& c) {
  if (c.hot_update_check) c.hot_update_check->timer_loop(stop);
}

void pet_window_watcher(std::stop_token stop, SetupContext& c) {
  if (c.pet) pet::run_pet_window_watcher(stop, *c.pet);
}

// Thread order, names and start conditions of the running program. Rows without a body are
// started by their own subsystems' bodies once those exist (fill the body in here).
constexpr ThreadRow rows[] = {
    {1, "zuno-webview-trim", &main_exists, &webview_trim},
    {2, "pimbrel-win7-ulw", &layered, [](std::stop_token st, SetupContext& c) { if (c.pet && c.pet->layered) c.pet->layered->run(st); }},
    {3, "", &always, [](std::stop_token st, SetupContext& c) { if (c.input) c.input->dispatcher_thread(st); }, "pimbrel-input"},
    {4, "", &always, [](std::stop_token st, SetupContext& c) { if (c.input) c.input->hook_thread(st); }, "pimbrel-hook"},
    {5, "", &always, &session},                        // session and display power
    {6, "", &always, &presentation},                   // presentation guard
    {7, "", &always, [](std::stop_token st, SetupContext& c) { if (c.input) c.input->privacy_thread(st); }},
    {8, "", &always, &games},                          // game detection
    {9, "", &always, &gamepads, "pimbrel-gamepad"},   // gamepad poller (and its device reader)
    {10, "", &always, &pet_window_watcher},
    {11, "", &always, nullptr},                        // settings and cats file watcher
    {12, "", &always, &show_existing_waiter, "pimbrel-show"},
    {13, "tovuna-social-watcher", &always, &social_watcher},
    {14, "", &invite_or_friends, &friends_panel_later, "tovuna-friends"},  // friends panel after 350 ms
    {15, "tovuna-hot-update", &always, &hot_update_timer},
    {16, "", &mcp, &agent_server, "pimbrel-agent"},    // agent server
    {17, "", &demo, [](std::stop_token st, SetupContext& c) { if (c.input) c.input->demo_thread(st); }},
    {18, "zuno-autostart-sync", &always, [](std::stop_token, SetupContext& c) { if (c.autostart_sync) c.autostart_sync(); }},
};
}  // namespace

std::span<const ThreadRow> thread_table() { return rows; }

std::jthread make_thread(std::string_view name, std::function<void(std::stop_token)> body) {
  return threads::start_named(name, std::move(body));
}

Threads::~Threads() {
  for (auto& t : threads) t.request_stop();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

Result<Threads> start_threads(std::span<const ThreadRow> table, SetupContext& ctx, const ThreadMaker& make) {
  Threads out;
  for (const ThreadRow& row : table) {
    if (!row.body || !row.wanted(ctx)) continue;
    Body body = row.body;
    std::string_view name = row.name.empty() ? row.thread_name : row.name;
    std::jthread t = make(name, [body, &ctx](std::stop_token st) { body(st, ctx); });
    if (!t.joinable()) {
      if (!row.name.empty()) continue;
      return fail(fmt::format("set-up: thread {} could not be created", row.order));
    }
    out.started.push_back(row.name.empty() ? fmt::format("#{}", row.order) : std::string(row.name));
    out.threads.push_back(std::move(t));
  }
  return out;
}
}  // namespace pimbrel::setup
