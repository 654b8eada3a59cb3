#include "arena.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace frame {

namespace {
// Blocks from this size on are mappings of their own.
constexpr size_t kMapped = size_t{32} << 20;

void release(char* p, size_t capacity) {
  if (p == nullptr) return;
  if (capacity >= kMapped)
    ::munmap(p, capacity);
  else
    std::free(p);
}
}  // namespace

void adviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#ifdef MADV_HUGEPAGE
  // The whole mapping, not only its huge-page-aligned middle: advice on a
  // part would split the mapping in two or three, and mremap cannot grow a
  // range that spans more than one.
  if (bytes >= (size_t{2} << 20)) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

void* mapZeroPages(size_t bytes) {
  constexpr size_t kHuge = size_t{2} << 20;
  if (bytes < kHuge) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Mapped a huge page longer, then cut to the aligned part: the system
  // aligns only some large mappings itself.
  void* q =
      ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (q == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(q);
  const uintptr_t aligned = (begin + kHuge - 1) & ~(kHuge - 1);
  if (aligned > begin) ::munmap(q, aligned - begin);
  if (aligned + bytes < begin + bytes + kHuge)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), begin + kHuge - aligned);
  void* p = reinterpret_cast<void*>(aligned);
  adviseHugePages(p, bytes);
  return p;
}

void populatePages([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(p, bytes, MADV_POPULATE_WRITE);
#endif
}

ByteArena::~ByteArena() { release(data_, capacity_); }

ByteArena::ByteArena(ByteArena&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

ByteArena& ByteArena::operator=(ByteArena&& o) noexcept {
  std::swap(data_, o.data_);
  std::swap(size_, o.size_);
  std::swap(capacity_, o.capacity_);
  return *this;
}

bool ByteArena::tryReserve(size_t n) noexcept {
  try {
    reserve(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ByteArena::grow(size_t more) {
  if (more > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  const size_t want = size_ + more;
  regrow(want > 2 * capacity_ ? want : 2 * capacity_);
}

void ByteArena::regrow(size_t n) {
  char* p;
  if (n >= kMapped && capacity_ >= kMapped) {
    void* q = ::mremap(data_, capacity_, n, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    p = static_cast<char*>(q);
    adviseHugePages(p, n);
  } else {
    if (n >= kMapped) {
      void* q = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (q == MAP_FAILED) throw std::bad_alloc();
      p = static_cast<char*>(q);
      adviseHugePages(p, n);
    } else {
      p = static_cast<char*>(std::malloc(n));
      if (p == nullptr) throw std::bad_alloc();
    }
    if (size_ > 0) std::memcpy(p, data_, size_);
    release(data_, capacity_);
  }
  data_ = p;
  capacity_ = n;
}

}  // namespace frame
