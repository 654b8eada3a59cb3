// Starting threads where the system may refuse them (frame/threads.hpp).
#include "frame/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
