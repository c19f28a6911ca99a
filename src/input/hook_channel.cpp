#include "input/hook_channel.h"

#include <atomic>

namespace pimbrel::input {

bool HookChannel::try_send(const HookMessage& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.size() >= capacity) return false;
    queue_.push_back(message);
  }
  ready_.notify_one();
  return true;
}

HookChannel::Wait HookChannel::receive(HookMessage& out, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return !queue_.empty() || closed_; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, ready)) return Wait::timeout;
  } else {
    ready_.wait(lock, ready);
  }
  if (queue_.empty()) return Wait::closed;
  out = queue_.front();
  queue_.pop_front();
  return Wait::message;
}

void HookChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t HookChannel::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace pimbrel::input
