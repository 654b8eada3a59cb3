// Inputs: where an input's bytes come from (a Source), the line reader over
// them (Input), and an input mapped whole into memory, whose lines stay
// valid to the end of the run.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "text.hpp"

namespace frame {

class Pool;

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
  // True when the next read() would wait for bytes that are not there yet
  // (a pipe whose writer is slow), so that a reader holding work back can
  // hand it on first. False when the source cannot tell.
  virtual bool wouldWait() const { return false; }
};

// The bytes of a view held elsewhere, handed out once.
class ViewSource final : public Source {
 public:
  explicit ViewSource(std::string_view v) : v_(v) {}
  long read(char* buf, size_t cap) override {
    const size_t n = std::min(cap, v_.size());
    std::memcpy(buf, v_.data(), n);
    v_.remove_prefix(n);
    return static_cast<long>(n);
  }

 private:
  std::string_view v_;
};

// A source whose first read fails with why: an input that opened but
// cannot be read (a header that cannot be decoded, a file that changed
// while it was inflated), whose damage is a read failure at the first read.
class BrokenSource final : public Source {
 public:
  explicit BrokenSource(std::string why) : why_(std::move(why)) {}
  long read(char*, size_t) override { return -1; }
  const char* error() const override { return why_.c_str(); }

 private:
  std::string why_;
};

// True when nothing can be read from fd at once.
bool descriptorWouldWait(int fd);

// A file descriptor, closed by the destructor. After a failed read,
// error() is the system's text for it ("Is a directory").
class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  long read(char* buf, size_t cap) override;
  const char* error() const override;
  bool wouldWait() const override { return descriptorWouldWait(fd_); }

 private:
  int fd_;
  int errno_ = 0;
};

// The line reader's buffer: large enough that a read() call moves many
// lines, and page-aligned for the kernel's copy into it (docs/benchmarks.md). Lines longer than the
// buffer are assembled in one reused string, so the size sets no line-length limit.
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
  // The same over the file open on fd, which the input takes: it keeps the
  // file's state from `opened` and watches the mapping (unchanged()).
  Input(const char* data, size_t size, std::string path, int fd, const struct stat& opened);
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

  // For a mapped file: false once it has shrunk or changed since it was
  // opened (its size, its modification time, or its change time while its
  // link count stays, which a rename over it alters; an access past a new
  // end reads zeros instead of killing the process). Each call looks at the
  // file again (one fstat); once false it stays false. Always true for an
  // input that is not a mapped file. The run calls it before each write of
  // standard output, so no byte composed from a changed file goes out
  // unnoticed, and at the end.
  bool unchanged();
  bool changed() const { return changed_ != nullptr; }

  // For a mapped file: gives its pages back on the pool's workers, a slice
  // each, so that the unmapping at the end of the run, on one thread, has
  // none left to take down. The mapping stays valid: a page read again is
  // mapped in again from the file. Nothing for any other input (a mapping
  // of memory, whose bytes would be lost).
  void releasePages(Pool& pool) const;
  // For a mapped file whose lines are no longer read: looks at the file
  // once more and, unless it changed, watches it no longer, so that a
  // change from here on is no failure (unchanged() stays true). Returns
  // unchanged(): when false the caller ends the run as a read failure.
  bool stopWatching();

  // True when the source warns of lines itself as it reads them, so that
  // they must be handled in the order and at the pace of the reading.
  bool warnsItself() const { return warnsItself_; }
  void setWarnsItself() { warnsItself_ = true; }

  // True when every whole line read so far was handed out and the next
  // line needs bytes the source does not have yet (Source::wouldWait).
  bool wouldWait() const {
    return map_ == nullptr && !done_ && source_ &&
           std::memchr(buf_.get() + pos_, '\n', end_ - pos_) == nullptr && source_->wouldWait();
  }

  // What went wrong: how a mapped file changed, or the source's own
  // account of a read failure; nullptr when neither says more.
  const char* sourceError() const {
    if (changed_) return changed_;
    return source_ ? source_->error() : nullptr;
  }

 private:
  friend std::unique_ptr<Input> mapPlainFile(int fd, const std::string& path, bool populate);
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
  // A line that crosses the buffer's end. It grows by realloc, which moves
  // a large block by remapping its pages, so a long line is never held
  // twice while it grows.
  class LongLine {
   public:
    LongLine() = default;
    ~LongLine() { std::free(p_); }
    LongLine(const LongLine&) = delete;
    LongLine& operator=(const LongLine&) = delete;
    void clear() { size_ = 0; }
    void append(const char* s, size_t n);  // throws std::bad_alloc
    // Never a null pointer, also when empty: callers hand it to memchr.
    operator std::string_view() const { return {p_ != nullptr ? p_ : "", size_}; }

   private:
    char* p_ = nullptr;
    size_t size_ = 0, cap_ = 0;
  };
  LongLine long_;
  uint64_t lineNumber_ = 0;
  uint64_t sizeHint_ = 0;
  bool warnsItself_ = false;
  const char* map_ = nullptr;
  size_t mapSize_ = 0;
  // A mapped file: its descriptor, its state when opened, its slot in the
  // table of watched mappings (-1: none), and how it changed.
  int fd_ = -1;
  struct stat opened_ {};
  int watchSlot_ = -1;
  const char* changed_ = nullptr;
  bool watched_ = true;  // false after stopWatching()
};

// How a file read through a mapping changed between two fstat calls on it:
// "file shrank while it was read", "file changed while it was read" (its
// size or modification time, or its change time while its link count
// stays, which a rename over it alters), or nullptr when it did not.
const char* changedSince(const struct stat& opened, const struct stat& now);

// Watches a read-only mapping of a file that may shrink while it is read,
// as a mapped input is watched: an access past the file's new end reads
// zeros instead of killing the process, and faulted() tells that one did.
// Not active() when no watch can be set up; the mapping must then not be
// read while the file may shrink.
class WatchedMapping {
 public:
  WatchedMapping(const void* p, size_t size);
  ~WatchedMapping();
  WatchedMapping(const WatchedMapping&) = delete;
  WatchedMapping& operator=(const WatchedMapping&) = delete;
  bool active() const { return slot_ >= 0; }
  bool faulted() const;

 private:
  int slot_;
};

// A regular, non-empty file open on fd, mapped whole and read-only, its
// bytes as stored (the opener, open.hpp, maps only a file whose head shows
// no compression); the input takes fd and watches the file
// (Input::unchanged()). nullptr (fd untouched, still the caller's) when it
// is anything else or cannot be mapped or watched. `populate`: its pages are
// mapped before it returns; else each where it is first read, so that
// threads reading their parts of it share that work.
std::unique_ptr<Input> mapPlainFile(int fd, const std::string& path, bool populate = true);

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
