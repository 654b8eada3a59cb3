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
// many are started, held until the last one is, joined and reaped. Threads
// started right after get their places under the limit, and glibc keeps
// their stacks for them; only another process of the same user could take
// those places in between.
unsigned startableThreads(unsigned want);

// The threads of this process as the kernel counts them (-1 when unknown).
long threadCount();

// True when a limit may refuse this process threads: a limit on the user's
// processes (not kept for root) or on the address space.
bool threadsLimited();

enum class LibraryThreads {
  kNone,     // no thread could start: start() was not called
  kStarted,  // start(n) started its threads, or chose to start none
  kFailed,   // start(n) reported a failure
  kBroken,   // start(n) reported success but a thread did not start
};

// For a library that starts a pool of n threads and one more without
// checking that the last started (htslib's BGZF reader and writer):
// start(n) is called, returning true on success, with n < want as large as
// the system allows now, or not at all. kBroken: what start() set up waits
// for a thread that does not exist, and must be left alone, never closed
// (closing it would join that thread). A library thread that started and
// has already ended (htslib's reader at a damaged block) counts as one
// that did not start.
template <class Start>
LibraryThreads startLibraryThreads(unsigned want, Start&& start) {
  const unsigned startable = startableThreads(want + 1);
  if (startable < 2) return LibraryThreads::kNone;
  const unsigned n = startable - 1;
  const long before = threadCount();
  if (!start(n)) return LibraryThreads::kFailed;
  // None more: the library chose to start none (htslib, for data that is
  // not compressed).
  const long after = threadCount();
  return before > 0 && after > before && after < before + static_cast<long>(n) + 1
             ? LibraryThreads::kBroken
             : LibraryThreads::kStarted;
}

}  // namespace frame
