/*
 * Runs posted index ranges on a shared queue of worker threads. The first enqueue() starts the
 * threads; after that each loop() claims one index at a time from the front range and runs it
 * unlocked through runOne(), which counts it off on the job that wait() sleeps on. Workers leave
 * when limit_ or stop_, both set under mutex_, tells them to.
 */
#include "pool.hpp"

#include "threads.hpp"

namespace frame {

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Pool::shrink(unsigned workers) {
  if (workers >= workers_) return;
  workers_ = workers;
  if (workers >= threads_.size()) return;
  {
    std::lock_guard lock(mutex_);
    limit_ = workers;
  }
  wake_.notify_all();
  for (size_t i = workers; i < threads_.size(); ++i) threads_[i].join();
  threads_.resize(workers);
}

void Pool::reclaim() {
  const unsigned n = returned_.exchange(0, std::memory_order_relaxed);
  if (n == 0) return;
  workers_ += n;
  if (!running_) return;
  {
    std::lock_guard lock(mutex_);
    // Raised before the threads start, since a worker whose number is not below limit_ returns
    // from loop() at once.
    limit_ = workers_;
  }
  startThreads(threads_, workers_ - threads_.size(),
               [this](size_t i) { loop(static_cast<unsigned>(i)); });
}

void Pool::Job::wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return pending_.load(std::memory_order_relaxed) == 0; });
  if (outOfMemory_.load(std::memory_order_relaxed)) {
    outOfMemory_.store(false, std::memory_order_relaxed);  // the job may be used again
    throw std::bad_alloc();
  }
}

void Pool::Job::finish(size_t n) {
  std::lock_guard lock(mutex_);
  // fetch_sub gives the count before the subtraction, so a result equal to n means it has just
  // reached zero.
  if (pending_.fetch_sub(n, std::memory_order_acq_rel) == n) finished_.notify_all();
}

void Pool::runOne(const Task& t, size_t i, unsigned worker) {
  try {
    t.call(t.f, i, worker);
  } catch (const std::bad_alloc&) {
    t.job->outOfMemory_.store(true, std::memory_order_relaxed);
  }
  // Reached after a bad_alloc too; without this count wait() would never return.
  t.job->finish(1);
}

void Pool::enqueue(const Task& t) {
  std::call_once(started_, [this] {
    {
      std::lock_guard lock(mutex_);
      limit_ = workers_;
    }
    startThreads(threads_, workers_, [this](size_t i) { loop(static_cast<unsigned>(i)); });
    running_ = true;
  });
  if (threads_.empty()) {
    // No worker: the tasks run here, in order.
    for (size_t i = t.next; i < t.end; ++i) runOne(t, i, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(t);
  }
  if (t.end - t.next == 1)
    wake_.notify_one();
  else
    wake_.notify_all();
}

void Pool::loop(unsigned worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return worker >= limit_ || !queue_.empty() || stop_; });
    if (worker >= limit_ || queue_.empty()) return;  // shrunk, or stopped with nothing left
    Task& front = queue_.front();
    // Copied because other workers may advance or pop the front entry once the lock is released. A
    // range of 3 stays queued while 0 and 1 are taken and is popped with 2.
    const Task t = front;
    const size_t i = front.next++;
    if (front.next == front.end) queue_.pop_front();
    lock.unlock();
    runOne(t, i, worker);
    lock.lock();
  }
}

}  // namespace frame
