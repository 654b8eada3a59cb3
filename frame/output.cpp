#include "output.hpp"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/thread_pool.h>
#include <unistd.h>

#include <cerrno>

#include "pool.hpp"
#include "text.hpp"
#include "threads.hpp"

namespace frame {

Output::Output(int fd, size_t bufferSize) : fd_(fd), buf_(new char[bufferSize]), cap_(bufferSize) {}

Output::~Output() {
  // An output dropped unfinished (a failed run): its threads end, and what
  // it had goes to a file that is discarded.
  if (bgzf_ != nullptr) bgzf_close(bgzf_);
  if (pool_ != nullptr) hts_tpool_destroy(pool_);
}

bool Output::compressBgzf(Pool& pool) {
  const auto fail = [this](int err) {
    failed_ = true;
    errno_ = err != 0 ? err : ENOMEM;
    return false;
  };
  // The compressor owns a descriptor of its own, closed with it.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return fail(errno);
  // Its failures are reported here, in the frame's words, not in htslib's.
  hts_set_log_level(HTS_LOG_OFF);
  // Level 1: on sequence text the default level deflates tens of times
  // slower for about a tenth less size.
  const auto open = [&](int to) {
    bgzf_ = bgzf_dopen(to, "w1");
    if (bgzf_ != nullptr) return true;
    const int err = errno;
    ::close(to);
    return fail(err);
  };
  if (!open(fd)) return false;
  const unsigned lent = pool.lendToLibrary();
  if (lent == 0) return true;
  // htslib's writer does not check that its thread started: the pool gets
  // only as many threads as can start (none: this thread deflates). Should
  // they fail all the same, the compressor and its pool are left alone
  // (closing it would wait for a thread that does not exist, and a failed
  // start may leave it half set up) for another compressor on this thread,
  // before anything is written.
  const LibraryThreads started = startLibraryThreads(lent - 1, [&](unsigned n) {
    // A queue deep enough that one buffer's blocks never wait for a slot.
    pool_ = hts_tpool_init(static_cast<int>(n));
    return pool_ != nullptr && bgzf_thread_pool(bgzf_, pool_, static_cast<int>(n) * 16) == 0;
  });
  if (started == LibraryThreads::kNone || started == LibraryThreads::kStarted) return true;
  if (started == LibraryThreads::kFailed && pool_ == nullptr) return true;  // untouched
  bgzf_ = nullptr;
  pool_ = nullptr;
  const int again = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (again < 0) return fail(errno);
  return open(again);
}

bool Output::finish() {
  if (!flush()) return false;
  if (bgzf_ == nullptr) return true;
  BGZF* fp = bgzf_;
  bgzf_ = nullptr;
  errno = 0;
  const int closed = bgzf_close(fp);
  if (pool_ != nullptr) hts_tpool_destroy(pool_);
  pool_ = nullptr;
  if (closed != 0) {
    failed_ = true;
    errno_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool Output::writeAll(const char* p, size_t n) {
  if (failed_) return false;
  if (n > 0) atLineStart_ = p[n - 1] == '\n';
  if (bgzf_ == nullptr) return writeFd(p, n);
  errno = 0;
  if (n > 0 && bgzf_write(bgzf_, p, n) != static_cast<ssize_t>(n)) {
    failed_ = true;
    errno_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool Output::writeFd(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      errno_ = errno;
      return false;
    }
    if (w == 0) {
      failed_ = true;
      errno_ = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Output::flushBuffer() {
  size_t n = len_;
  len_ = 0;
  if (held_) return false;
  if (check_ && !failed_ && !check_(checkContext_)) {
    held_ = true;
    return false;
  }
  return writeAll(buf_.get(), n);
}

bool Output::writeSlow(std::string_view s) {
  if (!flushBuffer()) return false;
  if (check_) {
    while (s.size() > cap_) {
      std::memcpy(buf_.get(), s.data(), cap_);
      len_ = cap_;
      s.remove_prefix(cap_);
      if (!flushBuffer()) return false;
    }
  } else if (s.size() >= cap_) {
    return writeAll(s.data(), s.size());
  }
  std::memcpy(buf_.get(), s.data(), s.size());
  len_ = s.size();
  return true;
}

bool Output::writeLarge(std::string_view s) {
  if (s.size() < cap_ / 8) return write(s);
  // s is in hand (its bytes were copied before this call), so the check
  // that flushBuffer() makes covers it as it covers the buffer.
  return flushBuffer() && writeAll(s.data(), s.size());
}

bool Output::writeDecimal(int64_t v) {
  char tmp[24];
  char* e = frame::writeDecimal(tmp, v);
  return write(std::string_view(tmp, static_cast<size_t>(e - tmp)));
}

bool Output::flush() { return flushBuffer() && !failed_ && !held_; }

}  // namespace frame
