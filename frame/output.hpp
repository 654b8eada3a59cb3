// Buffered output to a file descriptor, with a sticky failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace frame {

class BgzfWriter;
class Pool;

// Buffered writer to a file descriptor. After the first failed write every
// further call is a no-op and failed() stays true.
class Output {
 public:
  explicit Output(int fd, size_t bufferSize = 1 << 20);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool write(std::string_view s) {
    if (s.size() <= cap_ - len_) {
      if (!s.empty()) std::memcpy(buf_.get() + len_, s.data(), s.size());
      len_ += s.size();
      return !failed_;
    }
    return writeSlow(s);
  }
  bool put(char c) {
    if (len_ == cap_ && !flushBuffer()) return false;
    buf_[len_++] = c;
    return !failed_;
  }
  bool writeDecimal(int64_t v);
  // A test made before each write to the descriptor. When it returns false
  // the buffered bytes are dropped unwritten, the call that was writing
  // returns false, held() turns true and failed() stays false; clearing the
  // check (nullptr) ends the hold. While a check is set, text longer than
  // the buffer goes through the buffer too, so that every byte written was
  // in hand before the test that let it out (writeLarge takes text that
  // is in hand already).
  using Check = bool (*)(void* context);
  void setCheck(Check check, void* context) {
    check_ = check;
    checkContext_ = context;
    held_ = false;
  }
  bool held() const { return held_; }
  // True while nothing was written to the descriptor or the last byte
  // written was a line feed.
  bool atLineStart() const { return atLineStart_; }
  // write(s) for a large s that is ready as it is: written straight from s
  // after the buffered bytes, without a copy into the buffer. Under a check
  // too, so s must be bytes in hand, never a view of an input that the
  // check watches.
  bool writeLarge(std::string_view s);
  // Writes the buffer out; false if this or an earlier write failed.
  bool flush();
  bool failed() const { return failed_; }
  int error() const { return errno_; }
  int fd() const { return fd_; }
  // Sends further writes to fd; call it with nothing buffered (after flush).
  void redirect(int fd) { fd_ = fd; }

  // From here on the bytes go to fd BGZF-compressed (what bgzip writes and
  // samtools faidx indexes), deflated on the pool's workers; call it with
  // nothing buffered. False when the compressor cannot be set up (error()).
  bool compressBgzf(Pool& pool);
  // flush(), then for BGZF output the last block and the end-of-file
  // marker; false if this or an earlier write failed. Call it once, after
  // the last write.
  bool finish();

 private:
  bool writeSlow(std::string_view s);
  bool flushBuffer();
  bool writeAll(const char* p, size_t n);
  bool writeFd(const char* p, size_t n);

  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t len_ = 0;
  bool failed_ = false;
  int errno_ = 0;
  Check check_ = nullptr;
  void* checkContext_ = nullptr;
  bool held_ = false;
  bool atLineStart_ = true;
  std::unique_ptr<BgzfWriter> bgzf_;  // the compressor, once compressBgzf() was called
};

}  // namespace frame
