#include "name_table.hpp"

#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace frame {

namespace {

uint64_t mum(uint64_t a, uint64_t b) {
  const __uint128_t r = static_cast<__uint128_t>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The last 1 to 8 bytes of a text, read without passing its end.
uint64_t loadTail(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return (uint64_t{a} << 32) | b;
  }
  const auto byte = [&](size_t i) {
    return static_cast<uint64_t>(static_cast<unsigned char>(p[i]));
  };
  return (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
}

constexpr uint64_t kOdd0 = 0xa0761d6478bd642full;
constexpr uint64_t kOdd1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kOdd2 = 0x8ebc6af09c88c6e3ull;

uint64_t drawSeed() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    seed = mum(static_cast<uint64_t>(t.tv_nsec) ^ kOdd0,
               (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(&t) ^ kOdd1);
  }
  return seed;
}

}  // namespace

uint64_t runHashSeed() {
  static const uint64_t seed = drawSeed();
  return seed;
}

uint64_t hashKey(uint64_t seed) { return mum(seed ^ kOdd0, kOdd1); }

uint64_t hashBytes(std::string_view text, uint64_t seed) {
  const char* p = text.data();
  size_t n = text.size();
  const uint64_t key = hashKey(seed);
  uint64_t h = seed ^ mum(n ^ kOdd2, key);
  while (n > 16) {
    h = mum(load8(p) ^ key, load8(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  uint64_t a = 0, b = 0;
  if (n > 8) {
    a = load8(p);
    b = loadTail(p + 8, n - 8);
  } else if (n > 0) {
    a = loadTail(p, n);
  }
  return mum(key ^ text.size(), mum(a ^ key, b ^ h));
}

uint64_t hashWords(uint64_t a, uint64_t b, uint64_t seed) {
  const uint64_t key = hashKey(seed);
  return mum(key ^ kOdd2, mum(a ^ key, b ^ seed));
}

HashIndex::~HashIndex() {
  if (slots_ != nullptr) ::munmap(slots_, capacity_ * sizeof(uint64_t));
}

HashIndex::HashIndex(HashIndex&& o) noexcept
    : slots_(std::exchange(o.slots_, nullptr)),
      capacity_(std::exchange(o.capacity_, 0)),
      mask_(std::exchange(o.mask_, 0)),
      count_(std::exchange(o.count_, 0)) {}

HashIndex& HashIndex::operator=(HashIndex&& o) noexcept {
  std::swap(slots_, o.slots_);
  std::swap(capacity_, o.capacity_);
  std::swap(mask_, o.mask_);
  std::swap(count_, o.count_);
  return *this;
}

void HashIndex::reserve(size_t n, bool populate) {
  size_t capacity = capacity_ == 0 ? 16 : capacity_;
  while (capacity / 5 * 4 < n) capacity *= 2;
  if (capacity > capacity_) rebuild(capacity, populate);
}

void HashIndex::set(size_t slot, uint64_t h, uint32_t id) {
  if (slot == kNoSlot) {
    rebuild(16, false);
    probe(
        h, [](uint32_t) { return false; }, slot);
  }
  const bool added = slots_[slot] == 0;
  slots_[slot] = (tagOf(h) << 32) | (uint64_t{id} + 1);
  if (added && ++count_ > capacity_ / 5 * 4) rebuild(capacity_ * 2, true);
}

void HashIndex::rebuild(size_t capacity, bool populate) {
  if (capacity > (size_t{1} << 32)) throw std::bad_alloc();
  // An empty table is mapped afresh: only a fresh mapping is aligned to huge pages.
  while (count_ > 0 && capacity_ < capacity && doubleInPlace(populate)) {
  }
  if (capacity_ >= capacity) return;
  // Fresh anonymous pages are zero: a table of millions of slots is neither
  // cleared by hand nor faulted in before it is used.
  void* p = mapZeroPages(capacity * sizeof(uint64_t));
  if (p == nullptr) throw std::bad_alloc();
  if (populate) populatePages(p, capacity * sizeof(uint64_t));
  uint64_t* slots = static_cast<uint64_t*>(p);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < capacity_; ++i) {
    const uint64_t s = slots_[i];
    if (s == 0) continue;
    size_t j = (s >> 32) & mask;
    while (slots[j] != 0) j = (j + 1) & mask;
    slots[j] = s;
  }
  if (slots_ != nullptr) ::munmap(slots_, capacity_ * sizeof(uint64_t));
  slots_ = slots;
  capacity_ = capacity;
  mask_ = mask;
}

bool HashIndex::doubleInPlace(bool populate) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer does not follow pages that mremap moves: it would
  // take the writes of one table for another's, at their old address.
  return false;
#endif
  const size_t old = capacity_, capacity = 2 * old, mask = capacity - 1;
  // The slots before the first free one may hold a run that wraps around
  // the end of the table: set aside, and placed last. The table is never
  // full, so a free slot exists.
  size_t firstFree = 0;
  while (slots_[firstFree] != 0) ++firstFree;
  std::vector<uint64_t> wrapped(slots_, slots_ + firstFree);
  // The pages move instead of being copied, and the new half comes zero:
  // the table is never held twice.
  void* q = ::mremap(slots_, old * sizeof(uint64_t), capacity * sizeof(uint64_t), MREMAP_MAYMOVE);
  if (q == MAP_FAILED) return false;
  uint64_t* slots = static_cast<uint64_t*>(q);
  adviseHugePages(slots, capacity * sizeof(uint64_t));
  if (populate) populatePages(slots + old, old * sizeof(uint64_t));
  std::fill(slots, slots + firstFree, uint64_t{0});
  const auto place = [&](uint64_t s) {
    size_t j = (s >> 32) & mask;
    while (slots[j] != 0) j = (j + 1) & mask;
    slots[j] = s;
  };
  // Every other entry lies at or after its home, and the slots from its
  // home to it have been placed already when it is taken, in slot order:
  // it lands at or before its own slot (freed first), or in the new half.
  for (size_t i = firstFree; i < old; ++i) {
    const uint64_t s = slots[i];
    if (s == 0) continue;
    slots[i] = 0;
    place(s);
  }
  for (uint64_t s : wrapped) place(s);
  slots_ = slots;
  capacity_ = capacity;
  mask_ = mask;
  return true;
}

uint32_t NameTable::intern(std::string_view name, uint64_t h) {
  return index_.intern(
      h, [&](uint32_t i) { return this->name(i) == name; },
      [&] {
        const uint32_t id = size();
        bytes_.append(name);
        starts_.push_back(bytes_.size());
        return id;
      });
}

}  // namespace frame
