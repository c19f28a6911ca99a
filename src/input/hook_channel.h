// The hook channel: small messages from the input producers (the hook thread, raw input) to the
// input dispatcher, its only consumer. Bounded at 512; a send never waits: a message that finds
// the queue full or closed is dropped. Any thread sends; one thread receives.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace pimbrel::input {

enum class HookKind : std::uint8_t {
  key_down = 0,
  key_up = 1,
  mouse_down = 2,
  mouse_up = 3,
  wheel = 4,
  move = 5,
  pause_hotkey_status = 6,
  pause_hotkey_pressed = 7,
  clipboard_hotkey_pressed = 8,
};

// One tagged message; only the fields of its kind mean anything. Texts are static strings.
struct HookMessage {
  HookKind kind = HookKind::key_down;
  std::uint32_t vk = 0, scan = 0;      // keys
  const char* button = "left";         // mouse buttons: "left", "right", "middle"
  std::int16_t delta = 0;              // wheel: 120 per notch
  std::int32_t x = 0, y = 0;           // move: physical screen pixels
  const char* status = "disabled";     // pause hotkey status text

  static HookMessage key(bool down, std::uint32_t vk, std::uint32_t scan) {
    HookMessage m;
    m.kind = down ? HookKind::key_down : HookKind::key_up;
    m.vk = vk;
    m.scan = scan;
    return m;
  }
  static HookMessage mouse(bool down, const char* button) {
    HookMessage m;
    m.kind = down ? HookKind::mouse_down : HookKind::mouse_up;
    m.button = button;
    return m;
  }
  static HookMessage wheel_step(std::int16_t delta) {
    HookMessage m;
    m.kind = HookKind::wheel;
    m.delta = delta;
    return m;
  }
  static HookMessage move_to(std::int32_t x, std::int32_t y) {
    HookMessage m;
    m.kind = HookKind::move;
    m.x = x;
    m.y = y;
    return m;
  }
  static HookMessage hotkey_status(const char* text) {
    HookMessage m;
    m.kind = HookKind::pause_hotkey_status;
    m.status = text;
    return m;
  }
  static HookMessage of(HookKind kind) {
    HookMessage m;
    m.kind = kind;
    return m;
  }
};

class HookChannel {
public:
  static constexpr std::size_t capacity = 512;

  // false: dropped (full or closed). Never waits for the consumer.
  bool try_send(const HookMessage& message);

  enum class Wait { message, timeout, closed };
  // Waits for a message until the deadline (nullopt: without limit). Consumer only.
  Wait receive(HookMessage& out, std::optional<std::chrono::steady_clock::time_point> deadline);

  // After close() sends are dropped; the consumer drains what is queued and then sees closed.
  void close();
  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HookMessage> queue_;
  bool closed_ = false;
};
}  // namespace pimbrel::input
