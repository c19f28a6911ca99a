// The blocking worker pool that background commands run on. Workers are created on demand up to
// a cap, so bodies that block (network, waits on the main thread, a drag that lasts seconds)
// never starve one another; a worker, once made, waits for the next job until the pool ends.
// Any thread may submit. The windowed start makes one and hands it to the command dispatcher and
// to every part that leaves blocking work to a worker.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pimbrel::core {
class WorkerPool {
public:
  explicit WorkerPool(std::size_t max_workers = 64);
  ~WorkerPool();  // runs the queued jobs to the end, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  std::size_t worker_count() const;

private:
  void work(std::stop_token st);
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::jthread> workers_;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  bool stopping_ = false;
};

// Jobs that must run one at a time in the order they were posted, on the pool's workers: at most
// one job of the queue is on a worker at any moment. Jobs still queued when the queue goes away
// run all the same (the pool holds them). Any thread may post.
class SerialQueue {
public:
  explicit SerialQueue(WorkerPool& pool);
  void post(std::function<void()> job);
private:
  struct Shared;
  static void drain(const std::shared_ptr<Shared>& shared);
  WorkerPool& pool_;
  std::shared_ptr<Shared> shared_;
};
}  // namespace pimbrel::core
