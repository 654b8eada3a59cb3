#include "input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "gzip.hpp"

namespace frame {


FdSource::~FdSource() {
  if (fd_ >= 0) ::close(fd_);
}

long FdSource::read(char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

Input::Input(std::unique_ptr<Source> source, std::string path, size_t bufferSize)
    : source_(std::move(source)),
      path_(std::move(path)),
      buf_(static_cast<char*>(::operator new[](bufferSize == 0 ? 1 : bufferSize,
                                                std::align_val_t{kReadBufferAlign}))),
      cap_(bufferSize == 0 ? 1 : bufferSize) {}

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

Input::Input(const char* data, size_t size, std::string path)
    : path_(std::move(path)), cap_(0), map_(data), mapSize_(size) {
  sizeHint_ = size;
}

std::unique_ptr<Input> mappedCopy(std::string_view text, std::string path) {
  if (text.empty()) return nullptr;
  void* p = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, text.data(), text.size());
  return std::make_unique<Input>(static_cast<const char*>(p), text.size(), std::move(path));
}

Input::~Input() {
  if (map_) ::munmap(const_cast<char*>(map_), mapSize_);
}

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
      long_.append(start, avail);
      pieced = true;
    }
    if (!refill()) break;
  }
  done_ = true;
  if (failed_) {
    line = {};
    return ReadStatus::kFailure;
  }
  ++lineNumber_;
  line = long_;
  return ReadStatus::kEnd;
}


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

std::unique_ptr<Input> mapPlainFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) return nullptr;
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  const char* d = static_cast<const char*>(p);
  if (size >= 2 && hasGzipMagic(d, 2)) {
    ::munmap(p, size);
    return nullptr;
  }
  return std::make_unique<Input>(d, size, path);
}

}  // namespace frame
