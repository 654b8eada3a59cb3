// Inputs: where an input's bytes come from (a Source), the line reader over
// them (Input), and an input mapped whole into memory, whose lines stay
// valid to the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "text.hpp"

namespace frame {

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

// The line reader's buffer: large enough that a read() call moves many
// lines, and page-aligned, since the kernel copies into an aligned buffer
// measurably faster (docs/benchmarks.md). Lines longer than the buffer are
// assembled in one reused string, so the size sets no line-length limit.
inline constexpr size_t kReadBufferSize = 128 * 1024;
inline constexpr size_t kReadBufferAlign = 4096;

enum class ReadStatus {
  kLine,     // a line feed ended the line
  kEnd,      // the text after the last line feed (possibly empty); input done
  kFailure,  // a read error; nothing more is delivered
};

// A line reader over one input. Each line is handed out without its line
// feed, as a view that stays valid until the next call of next(), or to the
// end of the run when the input is mapped().
class Input {
 public:
  Input(std::unique_ptr<Source> source, std::string path, size_t bufferSize = kReadBufferSize);
  // An input over `size` bytes mapped at `data` (munmap'ed by the destructor).
  Input(const char* data, size_t size, std::string path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  ReadStatus next(std::string_view& line);
  // Several lines at once, for a reader that splits them itself: `lines`
  // is one or more whole lines joined by their line feeds, without the last
  // one's, valid until the next call; or, when no whole line is buffered, a
  // line as next() hands it out, with its status. Split at every line feed,
  // the views give the lines that next() would. lineNumber() counts only
  // the lines that next() handed out.
  ReadStatus nextLines(std::string_view& lines);

  // The path as the command line gave it.
  const std::string& path() const { return path_; }
  // 1-based number of the line last handed out.
  uint64_t lineNumber() const { return lineNumber_; }
  // Size of the underlying file when it is a regular file, else 0; for a
  // gzip file an estimate of its inflated size. A hint for sizing tables,
  // never a bound: the input may turn out larger.
  uint64_t sizeHint() const { return sizeHint_; }
  void setSizeHint(uint64_t n) { sizeHint_ = n; }

  // True when the input is mapped whole: every line handed out is a view
  // into mapping() and stays valid until the end of the run.
  bool mapped() const { return map_ != nullptr; }
  std::string_view mapping() const { return {map_, mapSize_}; }

  // The source's own account of a read failure, or nullptr.
  const char* sourceError() const { return source_ ? source_->error() : nullptr; }

 private:
  struct AlignedDelete {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kReadBufferAlign}); }
  };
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
  uint64_t lineNumber_ = 0;
  uint64_t sizeHint_ = 0;
  const char* map_ = nullptr;
  size_t mapSize_ = 0;
};

// A regular, uncompressed, non-empty file open on fd, mapped whole and
// read-only; nullptr (fd untouched) when it is anything else or cannot be
// mapped. The caller keeps fd.
std::unique_ptr<Input> mapPlainFile(int fd, const std::string& path);

// An input over a private copy of text in its own mapping, read as a
// mapped file is read; for tests and in-process runs. nullptr for an empty
// text, which is never mapped either.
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

}  // namespace frame
