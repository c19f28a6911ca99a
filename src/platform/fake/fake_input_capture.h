// An in-memory input capture for tests: the test injects raw events and sets what the queries
// answer; the capture loop runs on whichever thread calls run(), as the real one does, and records
// what the input module asked of it (observation, re-arms, hotkeys).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/input_capture.h"

namespace pimbrel::fake {

class InputCapture : public platform::InputCapture {
public:
  // platform::InputCapture
  Result<void> run(platform::InputSink& sink, std::stop_token stop) override;
  void post(std::function<void()> fn) override;
  bool observe(bool keys, bool mouse) override;
  bool rearm(bool keys, bool mouse) override;
  platform::HotkeyBind bind_hotkey(int id, const platform::Hotkey& hotkey) override;
  void unbind_hotkey(int id) override;
  platform::KeyStates key_states() const override;
  std::optional<platform::Point> cursor() const override;
  platform::Rect virtual_screen() const override;
  std::optional<std::uint32_t> last_input_tick() const override;
  bool healthy() const override { return true; }

  // Test side: events are delivered on the loop thread, in order, only while observed (as a
  // source that is not listening delivers nothing).
  void press(std::uint32_t vk, bool down, std::uint32_t scan = 0, bool extended = false);
  void click(platform::MouseButton button, bool down);
  void wheel(std::int16_t delta);
  void move(platform::Point p, std::uint32_t time_ms);
  void hotkey(int id);
  bool wait_running(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Runs on the loop thread and waits for it: everything posted before has been handled.
  void sync();

  // Answers of the queries.
  void set_key_state(std::uint32_t vk, bool down);
  void set_cursor(std::optional<platform::Point> p);
  void set_screen(platform::Rect r);
  void set_last_input_tick(std::optional<std::uint32_t> tick);
  // Makes the next observe()/rearm() fail; hotkeys in `taken` are held by another program.
  void fail_next_observe(bool fail);
  void take_hotkey(const platform::Hotkey& hotkey);

  // How often key_states() was asked (each a round trip to a real display server).
  int key_state_queries() const;
  int cursor_queries() const;  // likewise cursor()

  struct Record {
    bool keys_observed = false, mouse_observed = false;
    int observe_calls = 0, rearm_calls = 0;
    std::map<int, platform::Hotkey> bound;
    std::vector<int> unbound;
  };
  Record record() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  platform::InputSink* sink_ = nullptr;
  bool running_ = false;
  Record record_;
  bool fail_next_ = false;
  std::vector<platform::Hotkey> taken_;
  platform::KeyStates states_;
  mutable int key_state_queries_ = 0, cursor_queries_ = 0;
  std::optional<platform::Point> cursor_{platform::Point{0, 0}};
  platform::Rect screen_{0, 0, 1920, 1080};
  std::optional<std::uint32_t> last_input_;
};
}  // namespace pimbrel::fake
