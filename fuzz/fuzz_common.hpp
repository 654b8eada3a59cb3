// Helpers shared by the fuzz targets: an in-memory byte source that hands
// out its bytes in reads of varying sizes, a line reader over it, and the
// split of one fuzz input into a program's two input files.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/input.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "tests/support/memory_source.hpp"
#include "tests/support/text_model.hpp"

namespace fuzz {

// Stops the run loudly: libFuzzer records the input that got here.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) ::fuzz::fail(#cond " (" __FILE__ ":" FUZZ_STR(__LINE__) ")"); \
  } while (0)
#define FUZZ_STR(x) FUZZ_STR2(x)
#define FUZZ_STR2(x) #x

// A small deterministic generator, seeded from the fuzz input, for read
// sizes: the same input always gives the same reads.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Hands out `data` in reads of at most cap bytes and at most a size drawn
// from `rng` (1 to maxChunk); may report a read error once `failAt` bytes
// have been handed out (never, for failAt == npos).
class MemSource final : public frame::Source {
 public:
  MemSource(std::string_view data, uint64_t seed, size_t maxChunk,
            size_t failAt = std::string_view::npos)
      : data_(data), rng_(seed), maxChunk_(maxChunk == 0 ? 1 : maxChunk), failAt_(failAt) {}
  long read(char* buf, size_t cap) override {
    if (pos_ >= failAt_) return -1;
    if (pos_ == data_.size()) return 0;
    size_t n = 1 + static_cast<size_t>(rng_.next() % maxChunk_);
    n = std::min({n, cap, data_.size() - pos_});
    if (failAt_ != std::string_view::npos) n = std::min(n, failAt_ - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  Rng rng_;
  size_t maxChunk_;
  size_t failAt_;
};

// A program's two input files cut out of one fuzz input:
//   byte 0: the line reader's buffer size selector
//   byte 1: seed of the read sizes
//   bytes 2, 3: length of the first file (little endian, cut to what is there)
//   then the first file, then the second.
struct TwoFiles {
  std::string_view a, b;
  size_t bufferSize = frame::kReadBufferSize;
  uint64_t seed = 0;
  size_t maxChunk = 1;
};

inline TwoFiles splitInput(const uint8_t* data, size_t size) {
  TwoFiles t;
  if (size < 4) {
    t.a = std::string_view(reinterpret_cast<const char*>(data), size);
    return t;
  }
  static constexpr size_t kBuffers[] = {1, 2, 3, 5, 8, 16, 64, 4096, frame::kReadBufferSize};
  t.bufferSize = kBuffers[data[0] % (sizeof kBuffers / sizeof kBuffers[0])];
  t.seed = data[1];
  t.maxChunk = (data[0] >> 4) == 0 ? 1 : size_t{1} << (data[0] >> 4);
  size_t la = size_t{data[2]} | size_t{data[3]} << 8;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (la > rest.size()) la = rest.size();
  t.a = rest.substr(0, la);
  t.b = rest.substr(la);
  return t;
}

inline std::unique_ptr<frame::Input> memInput(std::string_view data, const TwoFiles& t,
                                              const char* path) {
  return std::make_unique<frame::Input>(
      std::make_unique<MemSource>(data, t.seed ^ data.size(), t.maxChunk), path, t.bufferSize);
}

// A memory file for the programs' frame::Output: written by the code under
// test, read back for the check.
class MemFile {
 public:
  MemFile() {
    fd_ = ::memfd_create("fuzz-out", 0);
    if (fd_ < 0) fail("memfd_create");
  }
  ~MemFile() { ::close(fd_); }
  int fd() const { return fd_; }
  void reset() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail("ftruncate");
  }
  std::string contents() const {
    std::string s;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return s;
  }

 private:
  int fd_ = -1;
};

// The models of the shared text rules (tests/support/text_model.hpp).
using testing::modelIsDecimal;
using testing::modelReadDecimal;
using testing::splitAll;

}  // namespace fuzz
