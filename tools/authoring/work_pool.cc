/*
 * Workers share one queue under a mutex. Each sleeps until a job or the stop flag arrives, then
 * runs the job outside the lock so that jobs can overlap.
 */
#include "tools/authoring/work_pool.h"

namespace authoring {

WorkPool::WorkPool(unsigned threads) {
  for (unsigned k = 0; k < (threads == 0 ? 1 : threads); ++k)
    workers_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping ends a worker only once the queue is empty, so jobs already queued still run
      // before the destructor's joins return.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

unsigned DefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace authoring
