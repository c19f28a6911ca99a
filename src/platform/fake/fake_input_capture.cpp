#include "platform/fake/fake_input_capture.h"

#include <algorithm>
#include <future>

namespace pimbrel::fake {

Result<void> InputCapture::run(platform::InputSink& sink, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (running_) return fail("fake: the capture already runs");
  running_ = true;
  sink_ = &sink;
  lock.unlock();
  sink.on_started();
  std::stop_callback wake_on_stop(stop, [this] {
    std::lock_guard l(mutex_);
    wake_.notify_all();
  });
  lock.lock();
  while (!stop.stop_requested()) {
    if (work_.empty()) {
      lock.unlock();
      auto due = sink.timer_due();
      lock.lock();
      auto ready = [&] { return !work_.empty() || stop.stop_requested(); };
      if (due) {
        if (!wake_.wait_for(lock, *due, ready)) {
          lock.unlock();
          sink.on_timer();
          lock.lock();
        }
      } else {
        wake_.wait(lock, ready);
      }
      continue;
    }
    auto fn = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
  work_.clear();
  running_ = false;
  sink_ = nullptr;
  return {};
}

void InputCapture::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  work_.push_back(std::move(fn));
  wake_.notify_all();
}

bool InputCapture::observe(bool keys, bool mouse) {
  std::lock_guard lock(mutex_);
  ++record_.observe_calls;
  if (fail_next_) {
    fail_next_ = false;
    return false;
  }
  record_.keys_observed = keys;
  record_.mouse_observed = mouse;
  return true;
}

bool InputCapture::rearm(bool keys, bool mouse) {
  std::lock_guard lock(mutex_);
  ++record_.rearm_calls;
  if (fail_next_) {
    fail_next_ = false;
    return false;
  }
  record_.keys_observed = record_.keys_observed || keys;
  record_.mouse_observed = record_.mouse_observed || mouse;
  return true;
}

platform::HotkeyBind InputCapture::bind_hotkey(int id, const platform::Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  if (std::find(taken_.begin(), taken_.end(), hotkey) != taken_.end()) return platform::HotkeyBind::conflict;
  record_.bound[id] = hotkey;
  return platform::HotkeyBind::bound;
}

void InputCapture::unbind_hotkey(int id) {
  std::lock_guard lock(mutex_);
  record_.bound.erase(id);
  record_.unbound.push_back(id);
}

platform::KeyStates InputCapture::key_states() const {
  std::lock_guard lock(mutex_);
  ++key_state_queries_;
  return states_;
}
int InputCapture::key_state_queries() const {
  std::lock_guard lock(mutex_);
  return key_state_queries_;
}
std::optional<platform::Point> InputCapture::cursor() const {
  std::lock_guard lock(mutex_);
  ++cursor_queries_;
  return cursor_;
}
int InputCapture::cursor_queries() const {
  std::lock_guard lock(mutex_);
  return cursor_queries_;
}
platform::Rect InputCapture::virtual_screen() const {
  std::lock_guard lock(mutex_);
  return screen_;
}
std::optional<std::uint32_t> InputCapture::last_input_tick() const {
  std::lock_guard lock(mutex_);
  return last_input_;
}

void InputCapture::press(std::uint32_t vk, bool down, std::uint32_t scan, bool extended) {
  {
    std::lock_guard lock(mutex_);
    if (vk < states_.size()) states_[vk] = down;
  }
  post([this, vk, down, scan, extended] {
    std::unique_lock lock(mutex_);
    if (!sink_ || !record_.keys_observed) return;
    platform::RawKey key{vk, scan, extended, down, states_[0xA4] || states_[0xA5]};
    auto* sink = sink_;
    lock.unlock();
    sink->on_key(key);
  });
}

void InputCapture::click(platform::MouseButton button, bool down) {
  {
    std::lock_guard lock(mutex_);
    constexpr std::uint32_t vks[] = {1, 2, 4};
    states_[vks[static_cast<int>(button)]] = down;
  }
  post([this, button, down] {
    std::unique_lock lock(mutex_);
    if (!sink_ || !record_.mouse_observed) return;
    auto* sink = sink_;
    lock.unlock();
    sink->on_button(button, down, false);
  });
}

void InputCapture::wheel(std::int16_t delta) {
  post([this, delta] {
    std::unique_lock lock(mutex_);
    if (!sink_ || !record_.mouse_observed) return;
    auto* sink = sink_;
    lock.unlock();
    sink->on_wheel(delta, false);
  });
}

void InputCapture::move(platform::Point p, std::uint32_t time_ms) {
  post([this, p, time_ms] {
    std::unique_lock lock(mutex_);
    cursor_ = p;
    if (!sink_ || !record_.mouse_observed) return;
    auto* sink = sink_;
    lock.unlock();
    sink->on_move(p, time_ms, false);
  });
}

void InputCapture::hotkey(int id) {
  post([this, id] {
    std::unique_lock lock(mutex_);
    if (!sink_ || !record_.bound.contains(id)) return;
    auto* sink = sink_;
    lock.unlock();
    sink->on_hotkey(id);
  });
}

bool InputCapture::wait_running(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(mutex_);
      if (running_) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void InputCapture::sync() {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    work_.push_back([done] { done->set_value(); });
    wake_.notify_all();
  }
  f.wait();
}

void InputCapture::set_key_state(std::uint32_t vk, bool down) {
  std::lock_guard lock(mutex_);
  states_[vk] = down;
}
void InputCapture::set_cursor(std::optional<platform::Point> p) {
  std::lock_guard lock(mutex_);
  cursor_ = p;
}
void InputCapture::set_screen(platform::Rect r) {
  std::lock_guard lock(mutex_);
  screen_ = r;
}
void InputCapture::set_last_input_tick(std::optional<std::uint32_t> tick) {
  std::lock_guard lock(mutex_);
  last_input_ = tick;
}
void InputCapture::fail_next_observe(bool f) {
  std::lock_guard lock(mutex_);
  fail_next_ = f;
}
void InputCapture::take_hotkey(const platform::Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  taken_.push_back(hotkey);
}
InputCapture::Record InputCapture::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}
}  // namespace pimbrel::fake
