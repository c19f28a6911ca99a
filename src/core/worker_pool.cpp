#include "core/worker_pool.h"

#include "core/log.h"
#include "core/threads.h"

namespace pimbrel::core {
WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers ? max_workers : 1) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // jthread destructors join.
}

void WorkerPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ == 0 && workers_.size() < max_workers_) {
    auto worker = threads::start_named("pimbrel-worker", [this](std::stop_token st) { work(st); });
    if (worker.joinable()) workers_.push_back(std::move(worker));
  }
  lock.unlock();
  wake_.notify_one();
}

std::size_t WorkerPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void WorkerPool::work(std::stop_token st) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock, st, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (st.stop_requested() && jobs_.empty()) return;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log::line("worker", e.what());
    } catch (...) {
      log::line("worker", "a job threw a non-standard exception");
    }
    lock.lock();
  }
}

struct SerialQueue::Shared {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool running = false;
};

SerialQueue::SerialQueue(WorkerPool& pool) : pool_(pool), shared_(std::make_shared<Shared>()) {}

void SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    if (shared_->running) return;
    shared_->running = true;
  }
  pool_.submit([shared = shared_] { drain(shared); });
}

void SerialQueue::drain(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->jobs.empty()) {
        shared->running = false;
        return;
      }
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log::line("worker", e.what());
    } catch (...) {
      log::line("worker", "a job threw a non-standard exception");
    }
  }
}
}  // namespace pimbrel::core
