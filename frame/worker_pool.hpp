// A fixed set of worker threads that run one job at a time: start(job)
// runs job(worker) once on every worker and returns at once, wait() waits
// until every worker has returned from it. The caller may do other work
// in between, on data the job does not touch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace frame {

class WorkerPool {
 public:
  // Starts up to `threads` workers; fewer (none) when the system refuses
  // threads, which is no failure: see size().
  explicit WorkerPool(unsigned threads);
  // Waits for the running job, then stops and joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers started; job(worker) is called with worker < size().
  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  // Runs job(worker) on every worker; a job that ran out of memory on any
  // worker makes the next wait() throw std::bad_alloc. With no workers the
  // job runs here, on worker 0, before start() returns.
  void start(std::function<void(unsigned)> job);
  // Returns once the job of the last start() has returned on every worker.
  void wait();

 private:
  void loop(unsigned worker);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::function<void(unsigned)> job_;
  uint64_t generation_ = 0;  // jobs started
  unsigned running_ = 0;     // workers still in the current job
  bool stop_ = false;
  bool outOfMemory_ = false;
};

}  // namespace frame
