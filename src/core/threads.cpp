#include "core/threads.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

namespace pimbrel::threads {
namespace {
struct Short { std::string_view name, os; };
// Names longer than 15 bytes that the program gives its threads.
constexpr std::array known{
    Short{"tovuna-social-watcher", "tovuna-social"},
    Short{"tovuna-hot-update", "tovuna-hotupd"},
    Short{"tovuna-update-check", "tovuna-updchk"},
    Short{"zuno-webview-trim", "zuno-wv-trim"},
    Short{"zuno-autostart-sync", "zuno-autostart"},
    Short{"pimbrel-win7-ulw", "pimbrel-w7ulw"},
    Short{"pimbrel-worker", "pimbrel-worker"},
    Short{"pimbrel-stop-servers", "pimbrel-stop"},
};
}  // namespace

std::string os_name(std::string_view name) {
  for (const auto& k : known)
    if (k.name == name) return std::string(k.os);
  if (name.size() <= 15) return std::string(name);
  // Unknown long name: keep the head and the last three bytes, so siblings that differ at the
  // end ("…-reader-1", "…-reader-2") stay apart.
  std::string out(name.substr(0, 11));
  out += '~';
  out += name.substr(name.size() - 3);
  return out;
}

void name_current(std::string_view name) { pthread_setname_np(pthread_self(), os_name(name).c_str()); }

void run_ticks(std::stop_token stop, std::string_view name, std::chrono::milliseconds period, bool at_once,
               const std::function<void()>& tick) {
  name_current(name);
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  bool first = at_once;
  while (!stop.stop_requested()) {
    if (!first && cv.wait_for(lock, stop, period, [] { return false; })) break;
    first = false;
    if (stop.stop_requested()) break;
    tick();
  }
}

void QuitFlag::set() {
  set_.store(true);
  std::vector<const Wakeup*> also;
  {
    // Taken so that a waiter between its check of the flag and its wait cannot miss the notify.
    std::lock_guard lock(m_);
    also = also_;
  }
  cv_.notify_all();
  for (const Wakeup* w : also) w->wake();
}

bool QuitFlag::wait(std::stop_token stop, std::chrono::milliseconds period) const {
  std::unique_lock lock(m_);
  bool ended = cv_.wait_for(lock, stop, period, [this] { return set_.load(); });
  return !ended && !stop.stop_requested() && !set_.load();
}

void Wakeup::wake() const {
  // Taken so that a waiter between its check and its wait cannot miss the notify.
  { std::lock_guard lock(m_); }
  cv_.notify_all();
}

void Wakeup::notify() {
  count_.fetch_add(1);
  if (waiters_.load() > 0) wake();
}

void WakeList::add(Wakeup* w) {
  std::lock_guard lock(m_);
  if (w && std::find(list_.begin(), list_.end(), w) == list_.end()) list_.push_back(w);
}

void WakeList::remove(Wakeup* w) {
  std::lock_guard lock(m_);
  list_.erase(std::remove(list_.begin(), list_.end(), w), list_.end());
}

void WakeList::notify_all() {
  std::lock_guard lock(m_);
  for (Wakeup* w : list_) w->notify();
}

bool Wakeup::wait(std::stop_token stop, std::chrono::milliseconds period, std::uint64_t seen,
                  const QuitFlag* quit) const {
  if (quit) {
    std::lock_guard lock(quit->m_);
    quit->also_.push_back(this);
  }
  waiters_.fetch_add(1);
  bool moved;
  {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, stop, period, [&] { return count_.load() != seen || (quit && quit->is_set()); });
    moved = count_.load() != seen;
  }
  waiters_.fetch_sub(1);
  if (quit) {
    std::lock_guard lock(quit->m_);
    auto& also = quit->also_;
    for (auto it = also.begin(); it != also.end(); ++it)
      if (*it == this) {
        also.erase(it);
        break;
      }
  }
  return moved;
}
}  // namespace pimbrel::threads
