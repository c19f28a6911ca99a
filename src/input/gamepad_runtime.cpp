#include "input/gamepad_runtime.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/threads.h"

namespace pimbrel::gamepad {

GamepadRuntime::GamepadRuntime(RuntimeWiring w)
    : w_(std::move(w)),
      slots_(shared_),
      raw_(shared_, w_.now_ms ? w_.now_ms : [] { return input::monotonic_ms(); }),
      poller_(PollerEnv{
          .slot_state = [this](int slot) { return slots_.state(slot); },
          .raw = &shared_,
          .now_ms = w_.now_ms ? w_.now_ms : [] { return input::monotonic_ms(); },
          .user_active_within = w_.user_active_within,
          .game_active = [this] { return w_.state->game_active.load(); },
          .gpu_eco = [this] { return w_.state->gpu_eco.load(); },
          .paused = w_.paused,
          .post_rescan = [this] {
            if (w_.devices) w_.devices->wake(true);
          },
          .active_flag = &w_.state->gamepad_active,
          .emit = [this](const GamepadSnapshot& s) {
            if (w_.emit) w_.emit(to_json(s));
          }}) {}

void GamepadRuntime::handle(const platform::GamepadHappening& h) {
  using K = platform::GamepadHappening::Kind;
  switch (h.kind) {
    case K::evdev_added: (void)slots_.add(h.id, h.caps); break;
    case K::evdev_removed: slots_.remove(h.id); break;
    case K::evdev_events: slots_.events(h.id, h.events); break;
    case K::evdev_resync: slots_.resync(h.id, h.state); break;
    case K::hid_added: {
      gamepad_hid::DeviceInfo info{.vendor = h.hid.vendor, .product = h.hid.product};
      auto parsed = gamepad_hid::parse_report_descriptor(h.hid.descriptor);
      if (parsed && !parsed->applications.empty()) {
        info.usage_page = parsed->applications.front().first;
        info.usage = parsed->applications.front().second;
      }
      // A pad the kernel maps to a game controller is read once, through its evdev node.
      if (!gamepad_hid::is_gamepad_device(info) || slots_.has_hid_parent(h.hid.hid_parent)) {
        if (w_.devices) w_.devices->ignore(h.id);
        break;
      }
      if (auto added = raw_.add(h.id, info, h.hid.descriptor); !added)
        log::line("gamepads", fmt::format("HID device {:04x}:{:04x} ignored: {}", h.hid.vendor, h.hid.product, added.error()));
      break;
    }
    case K::hid_removed: raw_.remove(h.id); break;
    case K::hid_report:
      raw_.set_paused(w_.paused && w_.paused());
      raw_.report(h.id, h.report);
      break;
  }
}

void GamepadRuntime::reader_thread(std::stop_token stop) {
  if (!w_.devices) return;
  std::stop_callback wake_on_stop(stop, [this] { w_.devices->wake(false); });
  while (!stop.stop_requested())
    for (const auto& h : w_.devices->wait(-1)) handle(h);
}

void GamepadRuntime::poller_thread(std::stop_token stop) {
  std::jthread reader = threads::start_named("pimbrel-padread", [this](std::stop_token st) { reader_thread(st); });
  run_gamepad_poller(stop, poller_, shared_);
  reader.request_stop();
}
}  // namespace pimbrel::gamepad
