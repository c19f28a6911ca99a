#include "input/typing_tap.h"

#include "input/dispatcher.h"
#include "input/input_hook.h"

namespace pimbrel::input {

bool is_tap_key(std::int64_t vk) {
  if (vk < 8 || vk > 223) return false;
  return !(vk >= 16 && vk <= 18) && !(vk >= 160 && vk <= 165);
}

TypingTaps::TypingTaps(SharedState& state, Emit emit, Clock clock)
    : state_(state), emit_(std::move(emit)), clock_(std::move(clock)),
      thread_(threads::start_named("pimbrel-taps", [this](std::stop_token st) { key_ups(st); })) {}

TypingTaps::~TypingTaps() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::uint32_t> TypingTaps::tap(std::optional<std::int64_t> vk) {
  if (state_.input_suspended.load() || state_.privacy_active.load()) return std::nullopt;
  std::uint64_t now = clock_();
  std::uint64_t last = last_tap_ms_.load();
  if (last != 0 && now >= last && now - last < typing_tap_min_interval_ms) return std::nullopt;
  std::uint32_t key;
  if (vk && is_tap_key(*vk)) {
    key = static_cast<std::uint32_t>(*vk);
  } else {
    std::uint32_t n = state_.ime_substitute_counter.fetch_add(1);
    key = static_cast<std::uint32_t>(input_hook::HookProcedures::ime_letters[(static_cast<std::uint32_t>(now) ^ n) & 15]);
    state_.last_ime_substitute.store(key);
  }
  last_tap_ms_.store(now);
  if (emit_) emit_(input_dispatcher::key_down_event(key, 0, false));
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(std::chrono::steady_clock::now() + typing_tap_key_up_delay, key);
  }
  due_.notify_one();
  return key;
}

void TypingTaps::key_ups(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (pending_.empty()) {
      if (!due_.wait(lock, stop, [this] { return !pending_.empty(); })) break;
      continue;
    }
    auto [at, key] = pending_.front();
    if (!stop.stop_requested() && std::chrono::steady_clock::now() < at) {
      due_.wait_until(lock, stop, at, [] { return false; });
      continue;
    }
    pending_.pop_front();
    lock.unlock();
    if (emit_) emit_(input_dispatcher::key_up_event(key, 0));
    lock.lock();
  }
  // A stop sends the key-ups still due, so no key stays down on the pet.
  for (auto& [at, key] : pending_)
    if (emit_) emit_(input_dispatcher::key_up_event(key, 0));
  pending_.clear();
}
}  // namespace pimbrel::input
