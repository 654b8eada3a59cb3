#include "output.hpp"

#include <unistd.h>

#include <cerrno>

#include "bgzf_writer.hpp"
#include "text.hpp"

namespace frame {

Output::Output(int fd, size_t bufferSize) : fd_(fd), buf_(new char[bufferSize]), cap_(bufferSize) {}

// An output dropped unfinished (a failed run): the compressor's jobs end,
// and what it had goes to a file that is discarded.
Output::~Output() = default;

bool Output::compressBgzf(Pool& pool) {
  bgzf_ = std::make_unique<BgzfWriter>(pool);
  return true;
}

bool Output::finish() {
  if (!flush()) return false;
  if (!bgzf_) return true;
  const bool ok = bgzf_->finish([this](const char* p, size_t n) { return writeFd(p, n); });
  bgzf_.reset();
  return ok;
}

bool Output::writeAll(const char* p, size_t n) {
  if (failed_) return false;
  if (n > 0) atLineStart_ = p[n - 1] == '\n';
  if (!bgzf_) return writeFd(p, n);
  return bgzf_->write(p, n, [this](const char* q, size_t m) { return writeFd(q, m); });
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
