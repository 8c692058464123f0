#pragma once
// Threads for work that blocks for a long time (a transcription, an export), so the thread that
// delivers commands stays free. A worker is started whenever no idle one is waiting; idle
// workers wait for more work. The owner joins every worker.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class BlockingPool {
 public:
  BlockingPool() = default;
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  /// Lets queued and running work finish, then joins the workers.
  ~BlockingPool();

  void spawn(std::function<void()> work);

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace qv
