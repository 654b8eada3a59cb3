/*
 * Hands one job at a time to a fixed set of threads. start() publishes the job under the mutex
 * with a new generation number, each worker runs it once and counts itself out, and wait() sleeps
 * until running_ is zero. Call wait() before the next start(), which overwrites job_ and running_.
 */
#include "worker_pool.hpp"

#include <new>

#include "threads.hpp"

namespace frame {

WorkerPool::WorkerPool(unsigned threads) {
  startThreads(workers_, threads, [this](size_t i) { loop(static_cast<unsigned>(i)); });
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return running_ == 0; });
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::start(std::function<void(unsigned)> job) {
  if (workers_.empty()) {
    try {
      job(0);
    } catch (const std::bad_alloc&) {
      outOfMemory_ = true;
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    running_ = size();
    ++generation_;
  }
  wake_.notify_all();
}

void WorkerPool::wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return running_ == 0; });
  if (outOfMemory_) {
    outOfMemory_ = false;
    throw std::bad_alloc();
  }
}

void WorkerPool::loop(unsigned worker) {
  uint64_t seen = 0;
  for (;;) {
    std::function<void(unsigned)>* job;
    {
      std::unique_lock lock(mutex_);
      // Comparing generations, not just waking, means a worker that was not yet waiting when
      // start() notified still finds the job.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      // Only a pointer is taken, so job_ must stay unchanged until running_ reaches zero.
      job = &job_;
    }
    bool outOfMemory = false;
    try {
      (*job)(worker);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    std::lock_guard lock(mutex_);
    outOfMemory_ = outOfMemory_ || outOfMemory;
    if (--running_ == 0) finished_.notify_all();
  }
}

}  // namespace frame
