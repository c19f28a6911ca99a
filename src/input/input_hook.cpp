#include "input/input_hook.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "platform/keymap.h"

namespace pimbrel::input_hook {
using input::HookKind;
using input::HookMessage;

std::optional<platform::Hotkey> decode_hotkey_code(std::uint32_t code) {
  if ((code & code_valid_bit) == 0 || (code & 0xFFFFu) == 0) return std::nullopt;
  platform::Hotkey key;
  key.vk = code & 0xFFFFu;
  key.ctrl = (code & code_ctrl) != 0;
  key.alt = (code & code_alt) != 0;
  key.shift = (code & code_shift) != 0;
  return key;
}

// --- procedures ---

HookProcedures::HookProcedures(input::SharedState& state, Send send, Clock clock)
    : state_(state), send_(std::move(send)), clock_(std::move(clock)) {}

namespace {
bool is_ctrl(std::uint32_t vk) { return vk == input::vk::control || vk == input::vk::lcontrol || vk == input::vk::rcontrol; }
bool is_alt(std::uint32_t vk) { return vk == input::vk::menu || vk == input::vk::lmenu || vk == input::vk::rmenu; }

bool is_typing_key(std::uint32_t vk) {
  return (vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x6F) ||
         (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2 || vk == input::vk::pad_enter ||
         vk == input::vk::back || vk == input::vk::enter || vk == input::vk::space;
}
}  // namespace

void HookProcedures::key(const platform::RawKey& raw) {
  state_.hook_input.notify();
  std::uint32_t t = input::tick_count_nonzero();
  state_.last_keyboard_hook_tick.store(t, std::memory_order_relaxed);

  std::uint32_t vk = raw.vk;
  if (vk == input::vk::enter && raw.extended) {
    vk = input::vk::pad_enter;
  } else if (vk == input::vk::processkey || vk == input::vk::packet) {
    if (raw.down) {
      std::uint32_t n = state_.ime_substitute_counter.fetch_add(1);
      vk = static_cast<unsigned char>(ime_letters[(raw.scan ^ n) & 15u]);
      state_.last_ime_substitute.store(vk);
    } else {
      vk = state_.last_ime_substitute.load();
    }
  }

  if (is_ctrl(vk)) {
    state_.hook_ctrl_down.store(raw.down, std::memory_order_relaxed);
  } else if (raw.down && !raw.alt_down && !is_alt(vk) && !state_.hook_ctrl_down.load(std::memory_order_relaxed) &&
             is_typing_key(vk)) {
    // A key with Alt down is a system key, never typing.
    state_.last_typing_tick.store(t, std::memory_order_relaxed);
  }
  send_(HookMessage::key(raw.down, vk, raw.scan));
}

void HookProcedures::stamp(bool pen) {
  auto now = input::monotonic_ms();
  if (pen) state_.last_pen_input_ms.store(now, std::memory_order_relaxed);
  else state_.last_mouse_input_ms.store(now, std::memory_order_relaxed);
}

namespace {
const char* button_name(platform::MouseButton b) {
  switch (b) {
    case platform::MouseButton::left: return "left";
    case platform::MouseButton::right: return "right";
    case platform::MouseButton::middle: return "middle";
  }
  return "left";
}
}  // namespace

void HookProcedures::button(platform::MouseButton b, bool down, bool pen) {
  state_.hook_input.notify();
  state_.last_mouse_hook_tick.store(input::tick_count_nonzero(), std::memory_order_relaxed);
  if (down) stamp(pen);
  else if (pen) state_.last_pen_input_ms.store(input::monotonic_ms(), std::memory_order_relaxed);
  if (b == platform::MouseButton::left) state_.left_button_down.store(down, std::memory_order_relaxed);
  send_(HookMessage::mouse(down, button_name(b)));
}

void HookProcedures::wheel(std::int16_t delta, bool pen) {
  state_.hook_input.notify();
  state_.last_mouse_hook_tick.store(input::tick_count_nonzero(), std::memory_order_relaxed);
  stamp(pen);
  state_.last_wheel_input_ms.store(input::monotonic_ms(), std::memory_order_relaxed);
  send_(HookMessage::wheel_step(delta));
}

void HookProcedures::move(platform::Point p, std::uint32_t time_ms, bool pen) {
  state_.last_mouse_hook_tick.store(input::tick_count_nonzero(), std::memory_order_relaxed);
  state_.hook_input.notify();
  if (last_move_) {
    if (std::abs(p.x - last_move_->p.x) <= 1 && std::abs(p.y - last_move_->p.y) <= 1) {
      pending_.reset();  // back where the last sent move was: nothing is owed
      return;
    }
    if (static_cast<std::uint32_t>(time_ms - last_move_->time) < move_gap_ms) {
      pending_ = p;
      return;
    }
  }
  pending_.reset();
  last_move_ = LastMove{p, time_ms, clock_()};
  stamp(pen);
  send_(HookMessage::move_to(p.x, p.y));
}

std::optional<std::chrono::milliseconds> HookProcedures::pending_move_due() const {
  if (!pending_ || !last_move_) return std::nullopt;
  auto due = last_move_->at + std::chrono::milliseconds(move_gap_ms);
  auto now = clock_();
  if (due <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

void HookProcedures::flush_pending_move() {
  auto due = pending_move_due();
  if (!due || due->count() > 0) return;
  platform::Point p = *pending_;
  pending_.reset();
  // The held-back move stands in for one sent at the end of the window.
  last_move_ = LastMove{p, last_move_->time + move_gap_ms, clock_()};
  stamp(false);
  send_(HookMessage::move_to(p.x, p.y));
}

// --- the hook thread ---

void HookLink::attach(InputHook* hook, platform::InputCapture* capture) {
  std::lock_guard lock(mutex_);
  hook_ = hook;
  capture_ = capture;
}

void HookLink::detach() {
  std::lock_guard lock(mutex_);
  hook_ = nullptr;
  capture_ = nullptr;
}

template <class F>
void HookLink::post(F&& fn) {
  std::lock_guard lock(mutex_);
  if (!hook_ || !capture_) return;
  InputHook* hook = hook_;
  capture_->post([hook, f = std::forward<F>(fn)] { f(*hook); });
}

InputHook::InputHook(platform::InputCapture& capture, input::SharedState& state, const HotkeyCodes& codes,
                     HookProcedures::Send send)
    : capture_(capture), state_(state), codes_(codes), send_(send), procedures_(state, send) {}

void InputHook::on_started() {
  register_global_hotkeys();
  apply_hook_state();
}

void InputHook::on_hotkey(int id) {
  if (id == hotkey_id_pause || id == hotkey_id_boss) send_(HookMessage::of(HookKind::pause_hotkey_pressed));
  else if (id == hotkey_id_clipboard_compress) send_(HookMessage::of(HookKind::clipboard_hotkey_pressed));
}

void InputHook::apply_hook_state() {
  if (state_.input_suspended.load()) {
    if (keys_observed_ || mouse_observed_) {
      if (capture_.observe(false, false)) {
        keys_observed_ = mouse_observed_ = false;
        state_.mouse_observed.store(false);
        state_.keyboard_hook_installed_ms.store(0);
        state_.hook_ctrl_down.store(false);
      }
    }
    return;
  }
  if (!keys_observed_ || !mouse_observed_) {
    if (capture_.observe(true, true)) {
      if (!keys_observed_) state_.keyboard_hook_installed_ms.store(input::monotonic_ms());
      keys_observed_ = mouse_observed_ = true;
      state_.mouse_observed.store(true);
    }
  }
}

void InputHook::rearm(bool with_mouse) {
  state_.hook_ctrl_down.store(false);
  if (state_.input_suspended.load()) return;
  if (capture_.rearm(true, with_mouse)) {
    keys_observed_ = true;
    if (with_mouse) mouse_observed_ = true;
    state_.mouse_observed.store(mouse_observed_);
    state_.keyboard_hook_installed_ms.store(input::monotonic_ms());
  }
}

void InputHook::register_hotkey(int id, std::uint32_t code, std::uint32_t default_code, bool& registered) {
  if (registered) {
    capture_.unbind_hotkey(id);
    registered = false;
  }
  auto key = decode_hotkey_code(code == code_unset ? default_code : code);
  if (key) registered = capture_.bind_hotkey(id, *key) == platform::HotkeyBind::bound;
}

void InputHook::register_global_hotkeys() {
  if (pause_registered_) {
    capture_.unbind_hotkey(hotkey_id_pause);
    pause_registered_ = false;
  }
  std::uint32_t code = codes_.pause.load();
  auto key = decode_hotkey_code(code == code_unset ? default_pause_code : code);
  const char* status = "disabled";
  if (!key) {
    state_.pause_hotkey_status.store(0);
  } else if (capture_.bind_hotkey(hotkey_id_pause, *key) == platform::HotkeyBind::bound) {
    pause_registered_ = true;
    state_.pause_hotkey_status.store(1);
    status = "active";
  } else {
    state_.pause_hotkey_status.store(2);
    status = "conflict";
  }
  send_(HookMessage::hotkey_status(status));
  register_hotkey(hotkey_id_boss, codes_.boss.load(), default_boss_code, boss_registered_);
  if (clipboard_compression_built)
    register_hotkey(hotkey_id_clipboard_compress, codes_.clipboard.load(), default_clipboard_code,
                    clipboard_registered_);
}

void InputHook::release() {
  if (pause_registered_) capture_.unbind_hotkey(hotkey_id_pause);
  if (boss_registered_) capture_.unbind_hotkey(hotkey_id_boss);
  if (clipboard_registered_) capture_.unbind_hotkey(hotkey_id_clipboard_compress);
  pause_registered_ = boss_registered_ = clipboard_registered_ = false;
  if (keys_observed_ || mouse_observed_) capture_.observe(false, false);
  keys_observed_ = mouse_observed_ = false;
  state_.mouse_observed.store(false);
  state_.keyboard_hook_installed_ms.store(0);
}

void run_hook_thread(platform::InputCapture* capture, input::SharedState& state, const HotkeyCodes& codes,
                     input::HookChannel& channel, HookLink& link, std::stop_token stop) {
  if (!capture) {
    log::line("input hook", "global input is not available on this desktop");
    return;
  }
  InputHook hook(*capture, state, codes, [&channel](const input::HookMessage& m) { return channel.try_send(m); });
  link.attach(&hook, capture);
  auto ran = capture->run(hook, stop);
  link.detach();
  hook.release();
  if (!ran) log::line("input hook", ran.error());
}

bool HookLink::running() const {
  std::lock_guard lock(mutex_);
  return hook_ != nullptr;
}

void HookLink::post_reregister_hotkeys() {
  post([](InputHook& hook) { hook.register_global_hotkeys(); });
}

void HookLink::post_rearm(bool with_mouse) {
  post([with_mouse](InputHook& hook) { hook.rearm(with_mouse); });
}

void HookLink::set_input_suspended(input::SharedState& state, bool suspended) {
  state.input_suspended.exchange(suspended);
  if (suspended) {
    state.alt_held.store(false);
    state.ctrl_held.store(false);
    state.left_button_down.store(false);
    state.hook_ctrl_down.store(false);
  }
  post([](InputHook& hook) { hook.apply_hook_state(); });
}
}  // namespace pimbrel::input_hook
