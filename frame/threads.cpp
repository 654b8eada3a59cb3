#include "threads.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text.hpp"

namespace frame {

long threadCount() {
  std::FILE* f = std::fopen("/proc/self/stat", "re");
  if (f == nullptr) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The fields after the command name, which may hold any byte but ends
  // at the last ')'; num_threads is the 18th of them.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  for (int field = 0; field < 18 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return -1;
  const char* end = std::strchr(p + 1, ' ');
  int64_t count = 0;
  if (end == nullptr || !readDecimal(std::string_view(p + 1, end - p - 1), count)) return -1;
  return static_cast<long>(count);
}

bool threadsLimited() {
  rlimit r;
  if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    return true;
  return ::getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY;
}

unsigned startableThreads(unsigned want) {
  const long before = threadCount();
  std::atomic<bool> go{false};
  std::vector<std::thread> held;
  const size_t started = startThreads(held, want, [&go](size_t) { go.wait(false); });
  go.store(true);
  go.notify_all();
  for (std::thread& t : held) t.join();
  // A joined thread is counted, and held against the process limit, until
  // the kernel has reaped it, a little after pthread_join returns. Waited
  // for only under a limit, and for a bounded time: a runtime's helper
  // thread started along with ours (a sanitizer's) never leaves the count.
  if (before > 0 && threadsLimited()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (threadCount() > before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  return static_cast<unsigned>(started);
}

}  // namespace frame
