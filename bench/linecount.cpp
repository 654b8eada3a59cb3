// linecount BUFFER_BYTES FILE [OFFSET] -- counts the lines of FILE with the
// frame's line reader at the given buffer size, for timing the reader alone:
//
//   hyperfine 'linecount 4096 genome.fa' 'linecount 131072 genome.fa' 'wc -l genome.fa'
//
// Prints the number of line feeds, as wc -l does. With OFFSET the reader's
// buffer is placed OFFSET bytes past a 4096-byte boundary instead of where
// the reader allocates it, to see what the buffer's alignment costs (glibc
// serves plain requests of 128 KiB and more with mmap, 16 bytes past a page
// start).
#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "frame/input.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "tests/support/memory_source.hpp"

namespace {

// The placement experiment: array allocations of exactly g_size bytes get
// the chosen alignment; everything else goes to malloc as usual.
size_t g_size = 0;
size_t g_offset = 0;
constexpr int kSlots = 8;
void* g_placed[kSlots];
void* g_base[kSlots];

void* allocate(size_t n, size_t align) {
  if (g_size != 0 && n == g_size) {
    for (int i = 0; i < kSlots; ++i) {
      if (g_placed[i] != nullptr) continue;
      size_t total = (n + g_offset + 4095) / 4096 * 4096;
      void* base = std::aligned_alloc(4096, total);
      if (base == nullptr) throw std::bad_alloc();
      g_base[i] = base;
      g_placed[i] = static_cast<char*>(base) + g_offset;
      return g_placed[i];
    }
  }
  void* p = align <= alignof(std::max_align_t)
                ? std::malloc(n == 0 ? 1 : n)
                : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  for (int i = 0; i < kSlots; ++i) {
    if (p != nullptr && g_placed[i] == p) {
      std::free(g_base[i]);
      g_placed[i] = g_base[i] = nullptr;
      return;
    }
  }
  std::free(p);
}

}  // namespace

// Both the plain and the aligned array forms, whichever the reader uses.
void* operator new[](size_t n) { return allocate(n, 0); }
void* operator new[](size_t n, std::align_val_t a) { return allocate(n, static_cast<size_t>(a)); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: linecount BUFFER_BYTES FILE [OFFSET]\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long long size = std::strtoull(argv[1], &end, 10);
  if (*end != '\0' || size == 0 || size > (1ULL << 30)) {
    std::fprintf(stderr, "linecount: buffer size must be 1 to 2^30 bytes\n");
    return 2;
  }
  if (argc == 4) {
    unsigned long long off = std::strtoull(argv[3], &end, 10);
    if (*end != '\0' || off >= 4096) {
      std::fprintf(stderr, "linecount: offset must be 0 to 4095\n");
      return 2;
    }
    g_size = static_cast<size_t>(size);
    g_offset = static_cast<size_t>(off);
  }
  int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  frame::Input in(std::make_unique<frame::FdSource>(fd), argv[2], static_cast<size_t>(size));
  std::string_view line;
  unsigned long long lines = 0;
  frame::ReadStatus st;
  while ((st = in.next(line)) == frame::ReadStatus::kLine) ++lines;
  if (st == frame::ReadStatus::kFailure) {
    std::fprintf(stderr, "linecount: read error on %s\n", argv[2]);
    return 1;
  }
  std::printf("%llu\n", lines);
  return 0;
}
