/*
 * Hands out an input's text line by line, either from mapped memory or from a buffer that a byte
 * source refills. For a regular file, mapPlainFile registers the mapping in a table shared with a
 * SIGBUS handler, and Input returns views straight into the mapped pages. With a byte source,
 * refill() overwrites the one buffer, so a line that spans refills is first gathered in long_. A
 * mapped file that shrinks reads as zeros, so the reader learns of it only by calling unchanged()
 * after using the data.
 */
#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "pool.hpp"

namespace frame {

namespace {

// Mapped files that may shrink while they are read. An access to a page
// past a file's new end raises SIGBUS; the handler below maps zero pages
// over the rest of that mapping, notes it, and lets the access go on, so
// the run reads zeros (which the next unchanged() call reports) instead of
// dying. The table is fixed and lock-free: the handler may not allocate.
struct WatchSlot {
  // Zero marks a free slot; the handler skips it and watchMapping may take it.
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};  // rounded up to whole pages
  std::atomic<bool> faulted{false};
};
constexpr int kWatchedMappings = 16;
WatchSlot watched[kWatchedMappings];
uintptr_t pageSize = 0;
struct sigaction previousBusAction;

void onBusError(int sig, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (WatchSlot& w : watched) {
    const uintptr_t begin = w.begin.load(std::memory_order_relaxed);
    const uintptr_t end = w.end.load(std::memory_order_relaxed);
    if (begin == 0 || at < begin || at >= end) continue;
    // Rounded down to its page, as MAP_FIXED needs: with 4096-byte pages, a fault at 0x5123 gives
    // 0x5000. Pages before it keep the file's bytes.
    const uintptr_t page = at & ~(pageSize - 1);
    // The handler can interrupt code that is about to look at errno, so mmap must not leave its
    // own value there.
    const int saved = errno;
    void* p = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (p == MAP_FAILED) break;
    w.faulted.store(true, std::memory_order_relaxed);
    return;
  }
  // Not a watched mapping's fault: the action that was there before
  // takes this one and every later one.
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
    if (previousBusAction.sa_sigaction) previousBusAction.sa_sigaction(sig, info, context);
    return;
  }
  ::sigaction(SIGBUS, &previousBusAction, nullptr);  // the access faults again under it
}

// A slot for [p, p + size), or -1 when every slot is taken or the handler
// cannot be installed.
int watchMapping(const char* p, size_t size) {
  // Runs once, at the first mapping watched. pageSize is set before the handler is installed,
  // because the handler computes with it.
  static const bool installed = [] {
    pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = onBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &previousBusAction) == 0;
  }();
  if (!installed) return -1;
  for (int i = 0; i < kWatchedMappings; ++i) {
    WatchSlot& w = watched[i];
    if (w.begin.load(std::memory_order_relaxed) != 0) continue;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    w.faulted.store(false, std::memory_order_relaxed);
    // With 4096-byte pages, begin 0x10000 and size 5000 give end 0x12000. begin is stored last,
    // since the slot counts as free until it is nonzero.
    w.end.store((begin + size + pageSize - 1) & ~(pageSize - 1), std::memory_order_relaxed);
    w.begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void unwatchMapping(int slot) {
  watched[slot].begin.store(0, std::memory_order_release);
  watched[slot].end.store(0, std::memory_order_relaxed);
}

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Returns nullptr when nothing changed. Adding or removing a hard link moves the ctime without
// touching the data, so the ctime counts only while the link count is the same; size and mtime
// count regardless.
const char* changedSince(const struct stat& opened, const struct stat& now) {
  if (now.st_size < opened.st_size) return "file shrank while it was read";
  if (now.st_size != opened.st_size || nanoseconds(now.st_mtim) != nanoseconds(opened.st_mtim) ||
      (now.st_nlink == opened.st_nlink && nanoseconds(now.st_ctim) != nanoseconds(opened.st_ctim)))
    return "file changed while it was read";
  return nullptr;
}

// Only watches the range and never unmaps it. Without a free slot slot_ is -1, and faulted() then
// stays false.
WatchedMapping::WatchedMapping(const void* p, size_t size)
    : slot_(watchMapping(static_cast<const char*>(p), size)) {}

WatchedMapping::~WatchedMapping() {
  if (slot_ >= 0) unwatchMapping(slot_);
}

bool WatchedMapping::faulted() const {
  return slot_ >= 0 && watched[slot_].faulted.load(std::memory_order_relaxed);
}

// A zero timeout makes poll return at once, and it returns 0 only when nothing is ready. End of
// file, a hangup or a failed poll therefore count as not waiting.
bool descriptorWouldWait(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

FdSource::~FdSource() {
  if (fd_ >= 0) ::close(fd_);
}

long FdSource::read(char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) {
      errno_ = errno;
      return -1;
    }
  }
}

const char* FdSource::error() const { return errno_ ? std::strerror(errno_) : nullptr; }

// A capacity of 0 is raised to 1: a read into no room would return 0, which refill() takes for the
// end of the input.
Input::Input(std::unique_ptr<Source> source, std::string path, size_t bufferSize)
    : source_(std::move(source)),
      path_(std::move(path)),
      buf_(static_cast<char*>(
          ::operator new[](bufferSize == 0 ? 1 : bufferSize, std::align_val_t{kReadBufferAlign}))),
      cap_(bufferSize == 0 ? 1 : bufferSize) {}

// Overwrites the buffer, so views into it die here and an unfinished line must already be in
// long_. A missing source counts as an empty one.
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
  return true;
}

// Takes over the mapping: the destructor unmaps data, so it must come from mmap.
Input::Input(const char* data, size_t size, std::string path)
    : path_(std::move(path)), cap_(0), map_(data), mapSize_(size) {
  sizeHint_ = size;
}

// The text is copied into an anonymous mapping because Input releases its memory with munmap.
// Empty text gives nullptr, as mmap refuses a length of zero.
std::unique_ptr<Input> mappedCopy(std::string_view text, std::string path) {
  if (text.empty()) return nullptr;
  void* p =
      ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, text.data(), text.size());
  return std::make_unique<Input>(static_cast<const char*>(p), text.size(), std::move(path));
}

Input::Input(const char* data, size_t size, std::string path, int fd, const struct stat& opened)
    : Input(data, size, std::move(path)) {
  fd_ = fd;
  opened_ = opened;
  watchSlot_ = watchMapping(data, size);
}

Input::~Input() {
  // Before munmap: once the range is unmapped its addresses may be reused, and the handler must
  // not map zero pages over the new owner.
  if (watchSlot_ >= 0) unwatchMapping(watchSlot_);
  if (map_) ::munmap(const_cast<char*>(map_), mapSize_);
  if (fd_ >= 0) ::close(fd_);
}

bool Input::unchanged() {
  if (changed_) return false;
  if (fd_ < 0 || !watched_) return true;
  // A fault proves that zeros were put in place of file data, whatever fstat says now. Once set,
  // changed_ stays set.
  if (watchSlot_ >= 0 && watched[watchSlot_].faulted.load(std::memory_order_relaxed)) {
    changed_ = "file shrank while it was read";
    return false;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    changed_ = std::strerror(errno);
    return false;
  }
  changed_ = changedSince(opened_, st);
  return changed_ == nullptr;
}

void Input::LongLine::append(const char* s, size_t n) {
  if (n > cap_ - size_) {
    if (n > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    // At least doubling keeps the copying for a long line linear in total: capacity 4096 holding
    // 4000 bytes, plus 200 more, grows to 8192.
    const size_t cap = std::max({size_ + n, 2 * cap_, size_t{4096}});
    void* p = std::realloc(p_, cap);
    if (p == nullptr) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
    cap_ = cap;
  }
  std::memcpy(p_ + size_, s, n);
  size_ += n;
}

// The last line comes with kEnd, not kLine, and may be empty: "a\nb" gives "a" then "b" with kEnd,
// while "a\n" gives "a" then an empty line with kEnd. A view into the buffer or long_ holds only
// until the next call.
ReadStatus Input::next(std::string_view& line) {
  if (done_) {
    line = {};
    return failed_ ? ReadStatus::kFailure : ReadStatus::kEnd;
  }
  if (map_) {
    const char* start = map_ + pos_;
    size_t avail = mapSize_ - pos_;
    ++lineNumber_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    if (nl) {
      size_t len = static_cast<size_t>(nl - start);
      pos_ += len + 1;
      line = std::string_view(start, len);
      return ReadStatus::kLine;
    }
    pos_ = mapSize_;
    done_ = true;
    line = std::string_view(start, avail);
    return ReadStatus::kEnd;
  }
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
        ++lineNumber_;
        if (pieced) {
          long_.append(start, len);
          line = long_;
        } else {
          line = std::string_view(start, len);
        }
        return ReadStatus::kLine;
      }
      // The line goes on past the buffer, so its piece is saved before refill() overwrites it:
      // "cd" at the end of one fill and "e\n" in the next give "cde".
      long_.append(start, avail);
      pieced = true;
    }
    if (!refill()) break;
  }
  done_ = true;
  // After a read error the partial line is dropped and not counted, so that a cut line is not
  // mistaken for a whole one.
  if (failed_) {
    line = {};
    return ReadStatus::kFailure;
  }
  ++lineNumber_;
  line = long_;
  return ReadStatus::kEnd;
}

// Takes all whole lines at hand as one view without the final newline: "a\nb\nc" gives "a\nb" and
// leaves "c". With no newline at hand, as before the first refill, next() supplies a single line.
ReadStatus Input::nextLines(std::string_view& lines) {
  if (!done_) {
    const char* start = map_ ? map_ + pos_ : buf_.get() + pos_;
    const size_t avail = map_ ? mapSize_ - pos_ : end_ - pos_;
    if (const void* nl = avail > 0 ? ::memrchr(start, '\n', avail) : nullptr) {
      const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start);
      pos_ += len + 1;
      lines = std::string_view(start, len);
      return ReadStatus::kLine;
    }
  }
  return next(lines);
}

void Input::releasePages(Pool& pool) const {
  // Dropped pages of a file mapping are read again from the file when touched. An anonymous copy
  // has no descriptor and would come back as zeros, so it is left alone.
  if (map_ == nullptr || fd_ < 0) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(map_);
  const uintptr_t end = (begin + mapSize_ + page - 1) & ~(page - 1);
  constexpr uintptr_t kSlice = 16 << 20;  // a multiple of any page size
  // Rounded up, so a 40 MiB mapping makes three slices, the last of 8 MiB.
  pool.forEach((end - begin + kSlice - 1) / kSlice, [&](size_t i, unsigned) {
    const uintptr_t from = begin + i * kSlice;
    ::madvise(reinterpret_cast<void*>(from), std::min(kSlice, end - from), MADV_DONTNEED);
  });
}

// Makes one last check; after it succeeds, unchanged() returns true without looking at the file.
// The slot stays taken until the destructor.
bool Input::stopWatching() {
  if (!unchanged()) return false;
  watched_ = false;
  return true;
}

// On success the Input owns fd and closes it; on nullptr fd is still open and the caller's, free
// to be read another way.
std::unique_ptr<Input> mapPlainFile(int fd, const std::string& path, bool populate) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) return nullptr;
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
  if (p == MAP_FAILED) return nullptr;
  const char* d = static_cast<const char*>(p);
  auto in = std::make_unique<Input>(d, size, path, fd, st);
  // An unwatched mapping could kill the run if the file shrank, so it is given up; destroying the
  // Input unmaps it.
  if (in->watchSlot_ < 0) {
    in->fd_ = -1;  // still the caller's
    return nullptr;
  }
  return in;
}

}  // namespace frame
