#include "platform/linux/glib_loop_thread.h"

#include <glib.h>

#include <chrono>

#include "core/threads.h"

namespace pimbrel::platform::linux_desktop {

bool GlibLoopThread::start(std::function<void()> setup, std::function<void()> teardown) {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) return false;
  setup_ = std::move(setup);
  teardown_ = std::move(teardown);
  ready_ = false;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = threads::start_named(name_, [this] { run(); });
  if (!thread_.joinable()) {  // no thread to be had: nothing was set up
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
    return false;
  }
  cv_.wait_for(lock, std::chrono::seconds(3), [this] { return ready_; });
  return true;
}

void GlibLoopThread::run() {
  g_main_context_push_thread_default(context_);
  if (setup_) setup_();
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  cv_.notify_all();
  g_main_loop_run(loop_);
  if (teardown_) teardown_();
  // Callbacks already queued on this context (a signal that came in during teardown) are
  // dispatched here, while what they reach still lives, rather than after the owner is gone.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
}

void GlibLoopThread::stop() {
  if (!thread_.joinable()) return;
  // Quit from inside the loop: a quit before the thread reached g_main_loop_run would be undone
  // by it, and the join would wait for ever.
  GMainLoop* loop = loop_;
  post([loop] { g_main_loop_quit(loop); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);  // drops the posts it never ran, through their destroy notify
  loop_ = nullptr;
  context_ = nullptr;
}

void GlibLoopThread::post(std::function<void()> fn) {
  if (!context_) return;
  auto* held = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}
}  // namespace pimbrel::platform::linux_desktop
