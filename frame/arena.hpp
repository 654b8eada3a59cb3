// The one byte arena: a growable block of bytes addressed by offset, so that
// growing it never invalidates what was stored. Large blocks come straight
// from mmap (transparent huge pages requested) and grow by mremap, which
// moves pages instead of copying them and never holds two copies at once;
// small ones come from malloc. Running out of memory throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace frame {

// Asks for transparent huge pages over [p, p + bytes), a whole mapping (p
// page-aligned): fewer page faults while a large table fills. Only advice;
// nothing depends on it.
void adviseHugePages(void* p, size_t bytes);
// A fresh private anonymous mapping of `bytes` bytes (zero), aligned to a
// huge page when it is at least one, with huge pages asked for
// (adviseHugePages); nullptr when refused. Freed by munmap(p, bytes).
void* mapZeroPages(size_t bytes);
// Faults in [p, p + bytes) writable at once (after adviseHugePages: in huge
// pages where it can). For memory that will be written all over in any
// order: a first read would map the shared zero page, and the write after
// it fault again and flush every thread's TLB. Only advice as well.
void populatePages(void* p, size_t bytes);

class ByteArena {
 public:
  ByteArena() = default;
  ~ByteArena();
  ByteArena(ByteArena&& o) noexcept;
  ByteArena& operator=(ByteArena&& o) noexcept;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view(uint64_t offset, uint64_t length) const {
    return {data_ + offset, static_cast<size_t>(length)};
  }

  // Room for n bytes in all; throws std::bad_alloc when refused.
  void reserve(size_t n) {
    if (n > capacity_) regrow(n);
  }
  // reserve() for a size that is only a hint (a gzip trailer may claim
  // 4 GiB for a few bytes): false, and nothing changed, when refused.
  bool tryReserve(size_t n) noexcept;

  // n more bytes, uninitialised; returns their offset.
  uint64_t allocate(size_t n) {
    if (n > capacity_ - size_) grow(n);
    const uint64_t offset = size_;
    size_ += n;
    return offset;
  }
  // Appends s; returns its offset.
  uint64_t append(std::string_view s) {
    const uint64_t offset = allocate(s.size());
    if (!s.empty()) std::memcpy(data_ + offset, s.data(), s.size());
    return offset;
  }
  // Drops the last n bytes (n at most size()); their room stays.
  void shrink(size_t n) { size_ -= n; }
  void clear() { size_ = 0; }

 private:
  void grow(size_t more);
  void regrow(size_t n);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace frame
