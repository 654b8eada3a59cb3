// The shared tool frame: argument test, opening an input, the line reader,
// the trims, text helpers, buffered output, warnings and the end of a run.
//
// Every program is the same straight sequence:
//   Run run("tool", argc, argv);
//   auto [a, b] = run.requireInputs(kUsage);
//   run.readAll(run.openInput(a), seqTrim, body1);
//   run.readAll(run.openInput(b), seqTrim, body2);
//   ...finish...
//   run.endRun();
// Fixed messages go to standard output; warnings go to standard error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_kind.hpp"

namespace frame {

// ---- fixed messages -------------------------------------------------------

inline constexpr std::string_view kOpenFailurePrefix = "Error happened in opening ";
inline constexpr std::string_view kReadFailurePrefix = "Error happened in reading ";

// ---- text helpers ---------------------------------------------------------

// Removes every '\r' and '\n' at both ends; those inside stay.
std::string_view seqTrim(std::string_view text);
// Removes every '\n' at both ends; carriage returns stay.
std::string_view lfTrim(std::string_view text);
using Trim = std::string_view (*)(std::string_view);

// Substring test on the whole text, byte for byte.
inline bool contains(std::string_view text, std::string_view needle) {
  if (needle.size() == 1) return std::memchr(text.data(), needle[0], text.size()) != nullptr;
  return text.find(needle) != std::string_view::npos;
}

// True when the text is an optional '+' or '-' followed by one or more
// decimal digits and nothing else.
bool isDecimal(std::string_view text);

// Reads a signed 64-bit integer by the decimal rule above. Any other text
// (the empty text included) reads as 0; a value outside the 64-bit range
// reads as the nearest limit. Never fails.
int64_t readDecimal(std::string_view text);

// Writes v in decimal (a '-' for negatives, no leading zeros) at p and
// returns the end. p must have room for 20 bytes.
char* writeDecimal(char* p, int64_t v);

// Two's-complement wrapping arithmetic: positions built from outside input
// may overflow, and that must not be undefined behaviour.
inline int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Splits text at every sep; empty fields count, so "a\t\tb" is three fields
// and "" is one empty field. Stores the first out.size() fields in out and
// returns the total number of fields.
size_t splitFields(std::string_view text, char sep, std::span<std::string_view> out);

// ---- byte sources and the line reader -------------------------------------

// Where an input's bytes come from. read() returns the number of bytes
// stored (> 0), 0 at the end of the input, or -1 on a read error.
// Compressed inputs come through a Source as well (gzip.hpp).
class Source {
 public:
  virtual ~Source() = default;
  virtual long read(char* buf, size_t cap) = 0;
  // After a failed read: what went wrong, when the source can say more
  // than the system's error (bad compressed data); else nullptr.
  virtual const char* error() const { return nullptr; }
};

// A file descriptor, closed by the destructor.
class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  long read(char* buf, size_t cap) override;

 private:
  int fd_;
};

// An input held in memory, handed out in pieces of at most `chunk` bytes
// (so that a test can place line ends at every buffer edge), then the end of
// the input, or a read error when fail_at_end is set.
class MemorySource final : public Source {
 public:
  MemorySource(std::string text, size_t chunk, bool fail_at_end = false)
      : text_(std::move(text)), chunk_(chunk == 0 ? 1 : chunk), fail_(fail_at_end) {}
  long read(char* buf, size_t cap) override {
    if (pos_ == text_.size()) return fail_ ? -1 : 0;
    size_t n = std::min({cap, chunk_, text_.size() - pos_});
    text_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  size_t chunk_;
  bool fail_;
  size_t pos_ = 0;
};

// The line reader's buffer, page-aligned. Counting the lines of the 305 MB
// benchmark genome (bench/bufsize.sh, medians of 30 warm runs) took 140 ms
// with 4096 bytes, 89 ms with 128 KiB and 81 ms with 1 MiB (wc -l: 61 ms):
// a 4 KiB buffer costs a read() per 4 KiB. The placement matters as much: the
// kernel copies into a buffer 16 bytes past a page start (where malloc puts
// large blocks) some 25 ms slower on that file, hence the alignment. Lines
// longer than the buffer are assembled in one reused string, so the size
// sets no line-length limit.
inline constexpr size_t kReadBufferSize = 128 * 1024;
inline constexpr size_t kReadBufferAlign = 4096;

struct AlignedDelete {
  void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kReadBufferAlign}); }
};

enum class ReadStatus {
  kLine,     // a line feed ended the line
  kEnd,      // the text after the last line feed (possibly empty); input done
  kFailure,  // a read error; nothing more is delivered
};

// A line reader over one input. Each line is handed out without its line
// feed, as a view that stays valid until the next call of next().
class Input {
 public:
  Input(std::unique_ptr<Source> source, std::string path,
        size_t buffer_size = kReadBufferSize);

  ReadStatus next(std::string_view& line);

  // The path as the command line gave it.
  const std::string& path() const { return path_; }
  // 1-based number of the line last handed out.
  uint64_t lineNumber() const { return line_number_; }
  // Total bytes read from the source so far.
  uint64_t bytesRead() const { return bytes_read_; }
  // Size of the underlying file when it is a regular file, else 0; for a
  // gzip file an estimate of its inflated size. A hint for sizing tables,
  // never a bound: the input may turn out larger.
  uint64_t sizeHint() const { return size_hint_; }
  void setSizeHint(uint64_t n) { size_hint_ = n; }

  // An input over a whole file mapped into memory (see Run::openKept): its
  // lines are views into the mapping, valid until the end of the run.
  Input(const char* data, size_t size, std::string path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // True when the lines handed out stay valid until the end of the run.
  bool stable() const { return map_ != nullptr; }
  // The mapped file's bytes (empty unless stable()); a kept line is a
  // substring of it.
  std::string_view mapping() const { return {map_, map_size_}; }

  void close() { source_.reset(); }
  // The source's own account of a read failure, or nullptr.
  const char* sourceError() const { return source_ ? source_->error() : nullptr; }

 private:
  bool refill();

  std::unique_ptr<Source> source_;
  std::string path_;
  std::unique_ptr<char[], AlignedDelete> buf_;
  size_t cap_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool done_ = false;
  std::string long_;  // a line that crosses the buffer's end
  uint64_t line_number_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t size_hint_ = 0;
  const char* map_ = nullptr;
  size_t map_size_ = 0;
};

// An input over a private copy of text in its own mapping, read in place as
// Run::openKept reads a plain file (stable()); for tests and in-process runs.
// nullptr for an empty text, which openKept does not map either.
std::unique_ptr<Input> mappedCopy(std::string_view text, std::string path);

// Hands every line of the input, trimmed, to body(line) in file order; the
// text after the last line feed is delivered too (so a file that ends in a
// line feed yields a last empty line, and an empty file one empty line).
// Returns true at the end of the input, false on a read failure.
template <class Body>
bool forEachLine(Input& in, Trim trim, Body&& body) {
  std::string_view line;
  for (;;) {
    ReadStatus st = in.next(line);
    if (st == ReadStatus::kFailure) return false;
    body(trim(line));
    if (st == ReadStatus::kEnd) return true;
  }
}

// ---- buffered output ------------------------------------------------------

// Buffered writer to a file descriptor. After the first failed write every
// further call is a no-op and failed() stays true.
class Output {
 public:
  explicit Output(int fd, size_t buffer_size = 1 << 20);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool write(std::string_view s) {
    if (s.size() <= cap_ - len_) {
      std::memcpy(buf_.get() + len_, s.data(), s.size());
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
  // Writes the buffer out; false if this or an earlier write failed.
  bool flush();
  bool failed() const { return failed_; }
  int error() const { return errno_; }
  int fd() const { return fd_; }

 private:
  bool writeSlow(std::string_view s);
  bool flushBuffer();
  bool writeAll(const char* p, size_t n);

  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t len_ = 0;
  bool failed_ = false;
  int errno_ = 0;
};

// ---- the run --------------------------------------------------------------

// Per-line warnings printed before the rest are only counted.
inline constexpr uint64_t kWarningLimit = 100;

class Run {
 public:
  Run(const char* program, int argc, char** argv);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Returns arguments 1 and 2; with fewer than two, prints usage unchanged on
  // standard output and ends the run with status 1.
  std::pair<const char*, const char*> requireInputs(std::string_view usage);

  // Opens path for reading; on failure prints the open-failure message with
  // the path and ends the run with status 1. The input stays open until the
  // end of the run. A gzip-compressed file (one or more members) is read
  // inflated, transparently (gzip.hpp). SAM, BAM, CRAM and BCF are decoded
  // into text lines when the kind says the input may be one (native_input.hpp).
  Input& openInput(const char* path, InputKind kind = InputKind::kText);
  // How inputs opened from now on are read (threads, CRAM reference).
  ReadOptions& readOptions() { return read_options_; }

  // openInput for an input whose lines the program keeps to the end of the
  // run: a regular, uncompressed, non-empty file is mapped into memory and
  // handed out without a copy (Input::stable()); any other input is read as
  // by openInput. The mapped file must not shrink while the run reads it.
  Input& openKept(const char* path);

  // forEachLine, ending the run with the read-failure message on a read error.
  template <class Body>
  void readAll(Input& in, Trim trim, Body&& body) {
    if (!forEachLine(in, trim, std::forward<Body>(body))) readFailed(in);
  }
  // The read-failure message on standard output (and, for bad compressed
  // data, "<program>: <file>: <what>" on standard error); status 1.
  [[noreturn]] void readFailed(const Input& in);

  // "<program>: <file>:<line>: <what>" on standard error; marks the run as
  // having skipped something (exit status 1). Past kWarningLimit warnings
  // only a count is kept, reported once at the end.
  void warn(const Input& in, std::string_view what);
  void warn(const Input& in, uint64_t line, std::string_view what);
  // A warning not tied to one line: "<program>: <what>".
  void note(std::string_view what);
  void setFailed() { status_ = 1; }
  int status() const { return status_; }
  uint64_t warnings() const { return warnings_; }

  // Standard output, buffered. A failed write ends the run: a message on
  // standard error and status 1.
  Output& out() { return out_; }
  void write(std::string_view s) {
    if (!out_.write(s)) stdoutFailed();
  }
  void put(char c) {
    if (!out_.put(c)) stdoutFailed();
  }
  // A fixed message on standard output, written at once.
  void message(std::string_view s);
  void message(std::string_view prefix, std::string_view text);
  [[noreturn]] void stdoutFailed();

  // Runs at the end of the run, on every path, the last added first.
  void atEnd(std::function<void()> f) { at_end_.push_back(std::move(f)); }

  // Ends the run: flushes standard output, closes the inputs (last opened
  // first), runs the atEnd actions and exits with status 1 if the run
  // failed, skipped something or was given failure, else 0.
  [[noreturn]] void endRun(bool failure = false);

  const char* program() const { return program_; }

 private:
  void closeAll();
  Input& open(const char* path, bool keep, InputKind kind = InputKind::kText);

  const char* program_;
  int argc_;
  char** argv_;
  int status_ = 0;
  uint64_t warnings_ = 0;
  Output out_;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<std::function<void()>> at_end_;
  ReadOptions read_options_;
};

}  // namespace frame
