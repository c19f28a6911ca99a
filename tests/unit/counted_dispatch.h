// A real dispatcher over the whole catalogue on a worker pool of its own, for tests that send
// commands back to back as pages do and then wait for every reply.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/worker_pool.h"
#include "test_support.h"

namespace test_support {
class CountedDispatch {
public:
  explicit CountedDispatch(pimbrel::commands::Context& ctx) : dispatcher_(pimbrel::commands::catalogue(), ctx, pool_) {}
  void send(const std::string& command, const std::string& window, pimbrel::Json args) {
    dispatcher_.dispatch(command, window, std::move(args), [this](pimbrel::Result<pimbrel::commands::Reply> r) {
      if (!r) ++failures;
      ++replies;
    });
  }
  // Whether `n` replies came within the limit; the counts start again from 0 after it.
  bool replied(int n) {
    bool all = run_until([&] { return replies.load() == n; }, std::chrono::seconds(30));
    replies = 0;
    return all;
  }
  std::atomic<int> replies{0}, failures{0};

private:
  pimbrel::core::WorkerPool pool_{8};
  pimbrel::commands::Dispatcher dispatcher_;
};
}  // namespace test_support
