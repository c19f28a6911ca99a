// A thread of its own running a GLib main loop on a main context of its own, for the services
// that listen on a bus (the login manager, the accessibility tree). Everything set up on the
// thread (connections, signal subscriptions) takes that context as its thread default, so their
// callbacks run there and never on the toolkit's main thread, whose default context GTK iterates.
//
// start() runs `setup` on the new thread and returns once it finished (at most 3 s); stop() quits
// the loop, runs `teardown` on the thread, drops the callbacks still queued and joins. Both are
// called from one owning thread; post() may be called from any thread while it runs.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace pimbrel::platform::linux_desktop {

class GlibLoopThread {
public:
  explicit GlibLoopThread(std::string name) : name_(std::move(name)) {}
  ~GlibLoopThread() { stop(); }
  GlibLoopThread(const GlibLoopThread&) = delete;
  GlibLoopThread& operator=(const GlibLoopThread&) = delete;

  // False when it was started already (setup then does not run again) or no thread could be had.
  bool start(std::function<void()> setup, std::function<void()> teardown = {});
  void stop();
  bool running() const { return thread_.joinable(); }
  // Runs fn on the loop thread. A closure the loop never reaches (stopped first) is dropped
  // without running.
  void post(std::function<void()> fn);
  GMainContext* context() const { return context_; }

private:
  void run();
  std::string name_;
  std::function<void()> setup_, teardown_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::jthread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
};
}  // namespace pimbrel::platform::linux_desktop
