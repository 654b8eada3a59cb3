/*
 * Reads inputs as lines, parses and writes decimals, and buffers output for a command-line run
 * that ends in one place. Run::open picks a source or a mapping for a path and stores the
 * resulting Input, whose next() hands out lines as views into the buffer, a joining string or the
 * mapping. Results collect in Output and reach the descriptor when its buffer fills or is flushed.
 * Open, read and write failures go through Run, which ends the process by endRun or stdoutFailed;
 * both call closeAll before leaving with _Exit.
 */
#include "frame.hpp"

#include "gzip.hpp"
#include "native_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace frame {

// ---- text helpers ---------------------------------------------------------

namespace {
template <class Pred>
std::string_view trimIf(std::string_view t, Pred drop) {
  // Text made only of dropped characters moves b up to e, so the second loop does nothing and the
  // result is empty. With lfTrim, "\n\nAC\n" gives b = 2 and e = 4, hence "AC".
  size_t b = 0, e = t.size();
  while (b < e && drop(t[b])) ++b;
  while (e > b && drop(t[e - 1])) --e;
  return t.substr(b, e - b);
}
}  // namespace

std::string_view seqTrim(std::string_view text) {
  return trimIf(text, [](char c) { return c == '\r' || c == '\n'; });
}

std::string_view lfTrim(std::string_view text) {
  return trimIf(text, [](char c) { return c == '\n'; });
}

bool isDecimal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// Plain digit strings of up to 18 characters take the short loop; signed or longer ones are
// validated by isDecimal and then accumulated with a range check.
int64_t readDecimal(std::string_view t) {
  // Up to 18 digits cannot overflow: the common case needs no range checks.
  if (!t.empty() && t.size() <= 18 && t[0] >= '0' && t[0] <= '9') {
    int64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    return v;
  }
  if (!isDecimal(t)) return 0;
  bool neg = t[0] == '-';
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // Accumulate the magnitude, saturating at 2^63.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    uint64_t d = static_cast<uint64_t>(t[i] - '0');
    // Tests before multiplying, so that v * 10 + d cannot pass 2^63. At 922337203685477580 a next
    // digit 8 still fits and gives exactly 2^63, while a 9 saturates. The remaining digits can be
    // skipped because isDecimal has already checked them.
    if (v > (kLimit - d) / 10) {
      v = kLimit;
      break;
    }
    v = v * 10 + d;
  }
  // A magnitude of 2^63 has no positive int64_t form, so the minimum is returned directly instead
  // of by negating a cast.
  if (neg) return v >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return v >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(v);
}

char* writeDecimal(char* p, int64_t v) { return std::to_chars(p, p + 20, v).ptr; }

size_t splitFields(std::string_view text, char sep, std::span<std::string_view> out) {
  size_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(end - p)));
    const char* stop = q ? q : end;
    // Fields beyond out are counted but not stored, so a result above out.size() tells the caller
    // there were more. With fewer fields, the rest of out keeps its old contents. The stored views
    // point into text.
    if (n < out.size()) out[n] = std::string_view(p, static_cast<size_t>(stop - p));
    ++n;
    if (!q) return n;
    p = q + 1;
  }
}

// ---- sources and the line reader -------------------------------------------

FdSource::~FdSource() {
  if (fd_ >= 0) ::close(fd_);
}

long FdSource::read(char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return static_cast<long>(n);
    // A signal can interrupt a read before any data arrives; without the retry, refill() would
    // take that for a read failure.
    if (errno != EINTR) return -1;
  }
}

Input::Input(std::unique_ptr<Source> source, std::string path, size_t buffer_size)
    : source_(std::move(source)),
      path_(std::move(path)),
      buf_(static_cast<char*>(::operator new[](buffer_size == 0 ? 1 : buffer_size,
                                                std::align_val_t{kReadBufferAlign}))),
      cap_(buffer_size == 0 ? 1 : buffer_size) {}

// Discards whatever the buffer holds, so next() must first have saved an unfinished line in long_.
// End and failure are remembered, and the source is not read again after either.
bool Input::refill() {
  pos_ = end_ = 0;
  if (eof_ || failed_) return false;
  long n = source_ ? source_->read(buf_.get(), cap_) : 0;
  if (n < 0) {
    failed_ = true;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ = static_cast<size_t>(n);
  bytes_read_ += static_cast<uint64_t>(n);
  return true;
}

// Takes over the mapping: the destructor unmaps exactly these size bytes, so data must be the
// start of an mmap region. No read buffer is allocated, and all bytes count as read from the
// start.
Input::Input(const char* data, size_t size, std::string path)
    : path_(std::move(path)), cap_(0), map_(data), map_size_(size) {
  bytes_read_ = size;
  size_hint_ = size;
}

std::unique_ptr<Input> mappedCopy(std::string_view text, std::string path) {
  if (text.empty()) return nullptr;
  void* p = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, text.data(), text.size());
  return std::make_unique<Input>(static_cast<const char*>(p), text.size(), std::move(path));
}

Input::~Input() {
  if (map_) ::munmap(const_cast<char*>(map_), map_size_);
}

ReadStatus Input::next(std::string_view& line) {
  // Calls after the last line repeat the final status with an empty line and leave the line number
  // alone.
  if (done_) {
    line = {};
    return failed_ ? ReadStatus::kFailure : ReadStatus::kEnd;
  }
  if (map_) {
    const char* start = map_ + pos_;
    size_t avail = map_size_ - pos_;
    ++line_number_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    if (nl) {
      size_t len = static_cast<size_t>(nl - start);
      pos_ += len + 1;
      line = std::string_view(start, len);
      return ReadStatus::kLine;
    }
    // No line feed is left, so the rest is the last line. It is empty when the file ends in a line
    // feed, as pos_ then already equals map_size_.
    pos_ = map_size_;
    done_ = true;
    line = std::string_view(start, avail);
    return ReadStatus::kEnd;
  }
  // Clearing the string also ends the life of a previous view into it. It is used only for lines
  // that cross a refill: with a 4-byte buffer, "ab\ncd\n" yields "ab" straight from the buffer,
  // then "c" is saved here and "d" appended after the next read.
  long_.clear();
  bool pieced = false;
  for (;;) {
    if (pos_ < end_) {
      const char* start = buf_.get() + pos_;
      size_t avail = end_ - pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
      if (nl) {
        size_t len = static_cast<size_t>(nl - start);
        pos_ += len + 1;
        ++line_number_;
        if (pieced) {
          long_.append(start, len);
          line = long_;
        } else {
          line = std::string_view(start, len);
        }
        return ReadStatus::kLine;
      }
      long_.append(start, avail);
      pieced = true;
    }
    if (!refill()) break;
  }
  done_ = true;
  // A partial line gathered before the read error is dropped, and the line number stays at the
  // last line delivered.
  if (failed_) {
    line = {};
    return ReadStatus::kFailure;
  }
  ++line_number_;
  line = long_;
  return ReadStatus::kEnd;
}

// ---- output ---------------------------------------------------------------

Output::Output(int fd, size_t buffer_size)
    : fd_(fd), buf_(new char[buffer_size]), cap_(buffer_size) {}

// Does not flush or close the descriptor; bytes still buffered are lost unless flush() was called
// before.
Output::~Output() = default;

// Loops because write() may accept only part of the data. The first error is kept in errno_ and
// blocks later writes. A result of 0 counts as EIO, since retrying it could loop forever.
bool Output::writeAll(const char* p, size_t n) {
  if (failed_) return false;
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
  return writeAll(buf_.get(), n);
}

// Reached when s does not fit in the free space. The buffer goes out first to keep the byte order.
// With a capacity of 10 and 8 bytes held, 5 new bytes are buffered after the flush, while 12 are
// written directly.
bool Output::writeSlow(std::string_view s) {
  if (!flushBuffer()) return false;
  if (s.size() >= cap_) return writeAll(s.data(), s.size());
  std::memcpy(buf_.get(), s.data(), s.size());
  len_ = s.size();
  return true;
}

bool Output::writeDecimal(int64_t v) {
  char tmp[24];
  // The qualifier is needed because the member of the same name hides the free function.
  char* e = frame::writeDecimal(tmp, v);
  return write(std::string_view(tmp, static_cast<size_t>(e - tmp)));
}

bool Output::flush() { return flushBuffer() && !failed_; }

// ---- the run --------------------------------------------------------------

Run::Run(const char* program, int argc, char** argv)
    : program_(program), argc_(argc), argv_(argv), out_(STDOUT_FILENO) {}

std::pair<const char*, const char*> Run::requireInputs(std::string_view usage) {
  if (argc_ < 3) {
    message(usage);
    endRun(true);
  }
  return {argv_[1], argv_[2]};
}

Input& Run::openInput(const char* path, InputKind kind) { return open(path, false, kind); }
Input& Run::openKept(const char* path) { return open(path, true); }

// A regular file that does not start with the gzip magic, mapped whole;
// nullptr when it is anything else or cannot be mapped.
static const char* mapPlainFile(int fd, size_t& size) {
  struct stat st;
  // Empty files are refused because mmap rejects a zero length. Nothing in this function moves the
  // descriptor's read position, so after nullptr the caller can still read the file through it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) return nullptr;
  size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  const char* d = static_cast<const char*>(p);
  if (size >= 2 && hasGzipMagic(d, 2)) {
    ::munmap(p, size);
    return nullptr;
  }
  return d;
}

// Tries openNative first when the kind or thread count asks for it, then a mapping for kept
// inputs, then openSource. Inputs are held by unique_ptr, so a returned reference stays good when
// inputs_ grows.
Input& Run::open(const char* path, bool keep, InputKind kind) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
  if (kind != InputKind::kText || read_options_.threads > 1) {
    // The warning callback is needed before its Input exists, so it shares this pointer, which is
    // filled in once the Input is stored. Warnings raised while it is still null are not reported.
    auto opened = std::make_shared<const Input*>(nullptr);
    NativeOpened native = openNative(fd, path, kind, read_options_,
        [this, opened](uint64_t line, std::string_view what) { if (*opened) warn(**opened, line, what); }, keep);
    if (!native.failure.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", program_, path, native.failure.c_str());
      message(kOpenFailurePrefix, std::string(path) + "\n");
      endRun(true);
    }
    if (native.mapped) {
      inputs_.push_back(std::make_unique<Input>(native.mapped, native.mapped_size, path));
      return *inputs_.back();
    }
    if (native.source) {
      inputs_.push_back(std::make_unique<Input>(std::move(native.source), path));
      inputs_.back()->setSizeHint(native.size_hint);
      *opened = inputs_.back().get();
      return *inputs_.back();
    }
  }
  // The mapping outlives the descriptor, which can therefore be closed at once; the Input then
  // owns the mapping.
  if (keep) {
    size_t size = 0;
    if (const char* d = mapPlainFile(fd, size)) {
      ::close(fd);
      inputs_.push_back(std::make_unique<Input>(d, size, path));
      return *inputs_.back();
    }
  }
  OpenedSource src = openSource(fd);
  auto in = std::make_unique<Input>(std::move(src.source), path);
  in->setSizeHint(src.size_hint);
  inputs_.push_back(std::move(in));
  return *inputs_.back();
}

void Run::readFailed(const Input& in) {
  if (const char* why = in.sourceError())
    std::fprintf(stderr, "%s: %s: %s\n", program_, in.path().c_str(), why);
  message(kReadFailurePrefix, in.path() + "\n");
  endRun(true);
}

void Run::message(std::string_view s) {
  if (!out_.write(s) || !out_.flush()) stdoutFailed();
}

void Run::message(std::string_view prefix, std::string_view text) {
  if (!out_.write(prefix) || !out_.write(text) || !out_.flush()) stdoutFailed();
}

void Run::warn(const Input& in, std::string_view what) { warn(in, in.lineNumber(), what); }

void Run::warn(const Input& in, uint64_t line, std::string_view what) {
  // Status and count change before the limit test, so unprinted warnings still affect the exit
  // status and the final total. Warning 100 is printed together with the notice, and warning 101
  // is the first one hidden.
  status_ = 1;
  ++warnings_;
  if (warnings_ > kWarningLimit) return;
  std::string s;
  s.reserve(in.path().size() + what.size() + 48);
  s += program_;
  s += ": ";
  s += in.path();
  s += ':';
  char tmp[24];
  s.append(tmp, frame::writeDecimal(tmp, static_cast<int64_t>(line)));
  s += ": ";
  s += what;
  s += '\n';
  if (warnings_ == kWarningLimit) {
    s += program_;
    s += ": further warnings are counted, not shown\n";
  }
  std::fwrite(s.data(), 1, s.size(), stderr);
}

void Run::note(std::string_view what) {
  status_ = 1;
  // The precision bounds the output because a string_view need not end in a null byte.
  std::fprintf(stderr, "%s: %.*s\n", program_, static_cast<int>(what.size()), what.data());
}

void Run::stdoutFailed() {
  int err = out_.error();
  std::fprintf(stderr, "%s: error writing standard output: %s\n", program_,
               std::strerror(err ? err : EIO));
  // Goes straight to closeAll rather than endRun, which would flush the failed output again and
  // come back here.
  closeAll();
  std::_Exit(1);
}

// Inputs go before the atEnd actions, so an action must not use views into a mapped input. Each
// action is moved out and removed before it runs, which lets it add further actions without
// disturbing the one running.
void Run::closeAll() {
  while (!inputs_.empty()) inputs_.pop_back();
  while (!at_end_.empty()) {
    auto f = std::move(at_end_.back());
    at_end_.pop_back();
    f();
  }
}

// Output is flushed first so that a write failure can still change the outcome. With 103 warnings
// the summary reports 3 not shown. status_ is read after closeAll, so an atEnd action that calls
// setFailed() still counts.
void Run::endRun(bool failure) {
  if (failure) status_ = 1;
  if (!out_.flush()) stdoutFailed();
  if (warnings_ > kWarningLimit) {
    std::fprintf(stderr, "%s: %llu warnings in all, %llu not shown\n", program_,
                 static_cast<unsigned long long>(warnings_),
                 static_cast<unsigned long long>(warnings_ - kWarningLimit));
  }
  closeAll();
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so stderr is flushed by
  // hand.
  std::fflush(stderr);
  std::_Exit(status_);
}

}  // namespace frame
