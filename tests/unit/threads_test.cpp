// Starting threads where the system may refuse them (frame/threads.hpp),
// and the run's pool of them (frame/pool.hpp).
#include "frame/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "frame/pool.hpp"

namespace {

// A library's threads checked after it started them: the count of the
// process's threads tells a thread it did not start from one it did.
TEST(LibraryThreads, TellsAThreadThatDidNotStart) {
  ASSERT_GT(frame::threadCount(), 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> lib;
  const auto library = [&](size_t pool, size_t extra) {
    return [&, pool, extra](unsigned n) {
      EXPECT_LT(n, 5u);
      frame::startThreads(lib, n * pool + extra, [&go](size_t) { go.wait(false); });
      return true;
    };
  };
  EXPECT_EQ(frame::startLibraryThreads(4, library(1, 1)), frame::LibraryThreads::kStarted);
  EXPECT_EQ(frame::startLibraryThreads(4, library(1, 0)), frame::LibraryThreads::kBroken);
  EXPECT_EQ(frame::startLibraryThreads(4, library(0, 0)), frame::LibraryThreads::kStarted);
  EXPECT_EQ(frame::startLibraryThreads(4, [](unsigned) { return false; }),
            frame::LibraryThreads::kFailed);
  go.store(true);
  go.notify_all();
  for (std::thread& t : lib) t.join();
}

// Every index once, on a worker number below slots(), and every worker
// taking a task: all of slots() tasks are held until each has started, so
// a worker that is counted but has no thread fails the test. Checked as
// made, with workers lent to a library, and with them given back.
TEST(Pool, EveryWorkerTakesTasksBeforeAndAfterALoan) {
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    frame::Pool pool(workers);
    const auto check = [&pool] {
      std::vector<std::atomic<int>> seen(1000);
      pool.forEach(seen.size(), [&](size_t i, unsigned worker) {
        EXPECT_LT(worker, pool.slots());
        seen[i].fetch_add(1);
      });
      for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
      std::atomic<unsigned> arrived{0};
      std::mutex m;
      std::set<unsigned> took;
      pool.forEach(pool.slots(), [&](size_t, unsigned worker) {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (arrived.load() < pool.slots() && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        std::lock_guard lock(m);
        took.insert(worker);
      });
      EXPECT_EQ(took.size(), pool.slots());
    };
    check();
    const unsigned lent = pool.lendToLibrary();
    EXPECT_EQ(pool.workers() + lent, workers);
    check();
    pool.giveBack(lent);
    pool.reclaim();
    EXPECT_EQ(pool.workers(), workers);
    check();
  }
}

}  // namespace
