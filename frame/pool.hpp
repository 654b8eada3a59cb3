// The run's worker threads, started once and shared by every threaded loop
// of the program: a parallel for (forEach) and ordered jobs (OrderedJobs:
// hand jobs over in order, take them back in the same order). A worker
// runs the tasks posted to the pool one after another, first posted first;
// the thread that posts them does not run them, unless the pool has no
// worker, when post() runs them before it returns. So every loop behaves
// the same with no worker (one thread, or none could start) as with many.
//
// A task learns its worker's number, below slots(), so that a loop can
// keep one scratch per worker. A task must not wait for another task. One
// that runs out of memory makes Job::wait() throw std::bad_alloc; any
// other exception ends the program.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace frame {

class Pool {
 public:
  // Up to `workers` threads, started at the first post(); fewer (none)
  // when the system refuses threads, which is no failure. With 0 every
  // task runs where it is posted.
  explicit Pool(unsigned workers) : workers_(workers) {}
  // Waits for every task posted, then stops and joins the workers.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The most workers the pool runs.
  unsigned workers() const { return workers_; }
  // How many worker numbers a task may be given: max(1, workers()).
  unsigned slots() const { return workers_ == 0 ? 1u : workers_; }

  // Lowers workers() to `workers`, stopping and joining the workers
  // numbered from there on once they are done with their task. Only
  // between loops (no task posted and not done).
  void shrink(unsigned workers);

  // The threads a library that starts its own (htslib's BGZF reader and
  // writer: a pool and one thread more) may start within the run's budget:
  // about a quarter of the workers, at least 1, plus the one more; the
  // pool gives up as many (shrink). 0, and none given up, when the pool
  // would keep no worker. So the run never has more threads than -@'s
  // count and the main thread.
  unsigned lendToLibrary() {
    const unsigned lent = 1 + std::max(1u, workers_ / 4);
    if (workers_ < lent + 1) return 0;
    shrink(workers_ - lent);
    return lent;
  }
  // The library's threads have ended (its file is closed): the `lent`
  // workers come back at the next reclaim(). Any thread may call it.
  void giveBack(unsigned lent) { returned_.fetch_add(lent, std::memory_order_relaxed); }
  // Takes back the workers given back, starting their threads if the
  // pool's have started. Only between loops, as shrink(): a loop sizes its
  // per-worker state by slots() when it begins.
  void reclaim();

  // The tasks of one loop, for the thread that waits for their end.
  class Job {
   public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Waits until every task posted to this job has returned; throws
    // std::bad_alloc when one of them ran out of memory.
    void wait();
    // True once every task posted has returned.
    bool done() const { return pending_.load(std::memory_order_acquire) == 0; }
    // True when a task of this job ran out of memory: its other tasks may
    // skip their work.
    bool failed() const { return outOfMemory_.load(std::memory_order_relaxed); }

   private:
    friend class Pool;
    void finish(size_t n);
    // The waiter may destroy the job as soon as it sees the count reach
    // zero: the count falls under the mutex, so the last task's hold of
    // the job ends before the waiter's wait does.
    std::mutex mutex_;
    std::condition_variable finished_;
    std::atomic<size_t> pending_{0};
    std::atomic<bool> outOfMemory_{false};
  };

  // Posts f(i, worker) for every i < n, to run on the workers, and returns
  // at once; job.wait() waits for them. f must stay alive until then. A
  // task may post more tasks to its own job (a second step after the
  // first): the job is not done before they are.
  template <class F>
  void post(Job& job, size_t n, F& f) {
    if (n == 0) return;
    job.pending_.fetch_add(n, std::memory_order_relaxed);
    enqueue(Task{&call<F>, &f, 0, n, &job});
  }

  // f(i, worker) for every i < n, on the workers; returns when all are done.
  template <class F>
  void forEach(size_t n, F&& f) {
    Job job;
    post(job, n, f);
    job.wait();
  }

 private:
  struct Task {
    void (*call)(void* f, size_t i, unsigned worker);
    void* f;
    size_t next, end;  // the indices not yet taken
    Job* job;
  };
  template <class F>
  static void call(void* f, size_t i, unsigned worker) {
    (*static_cast<F*>(f))(i, worker);
  }
  static void runOne(const Task& t, size_t i, unsigned worker);
  void enqueue(const Task& t);
  void loop(unsigned worker);

  unsigned workers_;
  std::atomic<unsigned> returned_{0};  // given back, not yet reclaimed
  std::once_flag started_;
  bool running_ = false;  // the threads were started (at the first post)
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  unsigned limit_ = 0;  // workers numbered from here on stop (under mutex_)
  bool stop_ = false;
};

// One T for each worker number, each on cache lines of its own: what a
// worker writes on every line (its scratch, its cursor) must not share a
// line with its neighbour's, or each write stalls the other worker.
template <class T>
class PerWorker {
 public:
  explicit PerWorker(unsigned slots) : cells_(slots) {}
  T& operator[](unsigned worker) { return cells_[worker].value; }
  size_t size() const { return cells_.size(); }

 private:
  struct alignas(128) Cell {
    T value;
  };
  std::vector<Cell> cells_;
};

// Jobs worked on by the pool and taken back in the order they were handed
// over: one thread, the owner, fills next(), submits it and takes the jobs
// back in order (a pipeline: read a piece, work on it on many threads,
// write the results in input order). At most `inFlight` jobs are handed
// over and not taken back, each in a slot of its own that is reused, so a
// job's buffers keep their memory from one use to the next. work(job,
// worker) runs on a worker and may change only its job.
template <class JobData, class Work>
class OrderedJobs {
 public:
  OrderedJobs(Pool& pool, size_t inFlight, Work& work)
      : pool_(pool), work_(work), slots_(inFlight == 0 ? 1 : inFlight) {
    for (Slot& s : slots_) s.task = SlotTask{this, &s};
  }
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  // Waits for the jobs handed over on every way out, an exception included.
  ~OrderedJobs() { stop(); }

  // The job to fill next; free once full() is false.
  JobData& next() { return slots_[submitted_ % slots_.size()].data; }
  // True when every slot holds a job not taken back: take() one first.
  bool full() const { return submitted_ - taken_ == slots_.size(); }
  // True while a job handed over is not taken back.
  bool pending() const { return taken_ < submitted_; }
  // The jobs handed over and not taken back.
  size_t inFlight() const { return static_cast<size_t>(submitted_ - taken_); }
  // The i-th oldest job not taken back (0: the one take() gives next).
  JobData& inFlightJob(size_t i) { return slots_[(taken_ + i) % slots_.size()].data; }
  // Hands next() to the pool. False after stop(): the owner then does the
  // job itself.
  bool submit() {
    if (stopped_) return false;
    Slot& s = slots_[submitted_ % slots_.size()];
    ++submitted_;
    pool_.post(s.job, 1, s.task);
    return true;
  }
  // The oldest job not taken back, once done; valid until the next
  // submit(). Throws std::bad_alloc when working on it ran out of memory.
  JobData& take() {
    Slot& s = slots_[taken_ % slots_.size()];
    ++taken_;
    s.job.wait();
    return s.data;
  }
  // Waits for the jobs handed over and drops them; no job is handed over
  // after it: submit() returns false.
  void stop() {
    stopped_ = true;
    for (; taken_ < submitted_; ++taken_) {
      try {
        slots_[taken_ % slots_.size()].job.wait();
      } catch (const std::bad_alloc&) {
      }
    }
  }

 private:
  struct Slot;
  struct SlotTask {
    OrderedJobs* self = nullptr;
    Slot* slot = nullptr;
    void operator()(size_t, unsigned worker) { self->work_(slot->data, worker); }
  };
  // On cache lines of its own, as PerWorker's cells: the worker on one
  // job writes its buffers' ends on every line.
  struct alignas(128) Slot {
    JobData data;
    Pool::Job job;
    SlotTask task;
  };

  Pool& pool_;
  Work& work_;
  std::vector<Slot> slots_;
  bool stopped_ = false;
  uint64_t submitted_ = 0;  // jobs handed over
  uint64_t taken_ = 0;      // jobs taken back
};

}  // namespace frame
