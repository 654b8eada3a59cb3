// Helpers shared by the fuzz targets: the in-memory byte source of
// tests/support handing out its bytes in reads of varying sizes, a line
// reader over it, and the split of one fuzz input into a program's two
// input files.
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

// The generator of read sizes and other choices, seeded from the fuzz
// input: the same input always gives the same reads.
using quorvel_test::Rng;

// Hands out `data` in reads of at most a size drawn from `seed` (1 to
// maxChunk); may report a read error once `failAt` bytes have been handed
// out (never, for failAt == npos).
inline std::unique_ptr<quorvel_test::MemorySource> memSource(
    std::string_view data, uint64_t seed, size_t maxChunk, size_t failAt = std::string_view::npos) {
  return std::make_unique<quorvel_test::MemorySource>(
      data, quorvel_test::Reads{.chunk = maxChunk, .drawn = true, .seed = seed, .failAt = failAt});
}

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
  return std::make_unique<frame::Input>(memSource(data, t.seed ^ data.size(), t.maxChunk), path,
                                        t.bufferSize);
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
using quorvel_test::modelIsDecimal;
using quorvel_test::modelReadDecimal;
using quorvel_test::modelTrim;
using quorvel_test::splitAll;

}  // namespace fuzz
