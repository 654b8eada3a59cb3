// Starting worker threads where the system may refuse them (a limit on
// processes or threads, no memory for a stack): a thread that cannot start
// is no failure. The caller goes on with the threads that did start, down
// to none, when its own thread does the work, and the output is the same.
#pragma once

#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace frame {

// Appends up to `count` threads to `threads`, the i-th running body(i) for
// i counted from threads.size() before the call; returns how many started.
template <class Body>
size_t startThreads(std::vector<std::thread>& threads, size_t count, const Body& body) {
  const size_t before = threads.size();
  try {
    threads.reserve(before + count);
    for (size_t i = 0; i < count; ++i) threads.emplace_back(body, before + i);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return threads.size() - before;
}

// How many of `want` threads the system lets this process start now: as
// many are started, held until the last one is, and joined. For a library
// that does not check that its threads started (htslib's BGZF reader):
// given at most this many, its starts right after succeed, since the
// joined threads give back their places under the limit and glibc keeps
// their stacks for the next threads. Only another process of the same user
// could take those places in between.
unsigned startableThreads(unsigned want);

}  // namespace frame
