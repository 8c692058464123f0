/*
 * Runs queued work on threads that start on demand and live until the destructor joins them.
 */
#include "core/blocking_pool.h"

namespace qv {

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void BlockingPool::spawn(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // Counts waiting workers against all queued work: with one idle worker and two queued items, 1
    // < 2 starts another thread.
    if (idle_ < queue_.size()) workers_.emplace_back([this] { worker_loop(); });
  }
  work_ready_.notify_one();
}

void BlockingPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and nothing left to do
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace qv
