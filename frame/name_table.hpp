// The one hash table: dense ids (0, 1, 2, ... in order of first sight) found
// by a keyed hash.
//
// HashIndex maps a 64-bit hash to the caller's ids by open addressing with
// linear probing; the keys stay with the caller, who confirms a candidate
// id with an equality test. NameTable is a HashIndex over byte strings that
// it stores once, back to back.
//
// Hashes are keyed by a seed drawn from the system once per process
// (runHashSeed), so names crafted to collide under one seed collide under
// no other: a flood of such names costs what random names cost. Nothing that
// a tool prints may depend on the order of slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "arena.hpp"

namespace frame {

// The process's hash seed: random, drawn at first use.
uint64_t runHashSeed();

// A keyed hash of bytes (a multiply-fold construction). For a fixed seed
// collisions are easy to make; without the seed they are not.
uint64_t hashBytes(std::string_view text, uint64_t seed);
// The key that hashBytes derives from a seed: whoever knows it can craft
// collisions (tests/support/collisions.hpp does, for a fixed seed).
uint64_t hashKey(uint64_t seed);
// A keyed hash of two words.
uint64_t hashWords(uint64_t a, uint64_t b, uint64_t seed);

class HashIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  HashIndex() = default;
  ~HashIndex();
  HashIndex(HashIndex&& o) noexcept;
  HashIndex& operator=(HashIndex&& o) noexcept;
  HashIndex(const HashIndex&) = delete;
  HashIndex& operator=(const HashIndex&) = delete;

  // Room for n keys without growing; throws std::bad_alloc when refused.
  // With `populate`, the slots' pages are faulted in at once (populatePages),
  // for a table that n keys will fill; a table grown by set() always is.
  void reserve(size_t n, bool populate = false);

  // Finds the key of hash h, eq(id) telling whether id is that key.
  // Returns its id or kNone; `slot` is where the key is, or would go.
  template <class Eq>
  uint32_t probe(uint64_t h, Eq&& eq, size_t& slot) const {
    if (slots_ == nullptr) {
      slot = kNoSlot;
      return kNone;
    }
    const uint64_t tag = tagOf(h);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0) {
        slot = i;
        return kNone;
      }
      if ((s >> 32) == tag && eq(static_cast<uint32_t>(s) - 1)) {
        slot = i;
        return static_cast<uint32_t>(s) - 1;
      }
    }
  }
  template <class Eq>
  uint32_t find(uint64_t h, Eq&& eq) const {
    size_t slot;
    return probe(h, eq, slot);
  }

  // Stores id at `slot` from probe(): a new key where probe() found none,
  // or a new id for the key it found. May grow the table (slots move).
  void set(size_t slot, uint64_t h, uint32_t id);

  // The id of the key of hash h, eq(id) telling whether id is that key;
  // when it is new, make() adds its record and returns its id, which is
  // stored (the record is there before the table names it). make() must
  // not change this table.
  template <class Eq, class Make>
  uint32_t intern(uint64_t h, Eq&& eq, Make&& make) {
    size_t slot;
    const uint32_t found = probe(h, eq, slot);
    if (found != kNone) return found;
    const uint32_t id = make();
    set(slot, h, id);
    return id;
  }
  // Stores id as the key's (eq as for intern), new or in place of the id
  // it had, which is returned (kNone for a new key).
  template <class Eq>
  uint32_t replace(uint64_t h, Eq&& eq, uint32_t id) {
    size_t slot;
    const uint32_t old = probe(h, eq, slot);
    set(slot, h, id);
    return old;
  }

  // Brings the home slot of h into the cache.
  void prefetch(uint64_t h) const {
    if (slots_ != nullptr) __builtin_prefetch(slots_ + (tagOf(h) & mask_));
  }
  // Calls f(id) for the first id whose slot matches h, if any: the likely
  // key, for prefetching its record.
  template <class F>
  void firstCandidate(uint64_t h, F&& f) const {
    if (slots_ == nullptr) return;
    const uint64_t tag = tagOf(h);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const uint64_t s = slots_[i];
      if (s == 0) return;
      if ((s >> 32) == tag) return f(static_cast<uint32_t>(s) - 1);
    }
  }

  size_t size() const { return count_; }

 private:
  static constexpr size_t kNoSlot = SIZE_MAX;
  // A slot holds (tag << 32) | (id + 1), 0 when free. The tag is the low
  // half of the hash, whose low bits are also the home slot, so the table
  // grows without asking for any key's hash again.
  static uint64_t tagOf(uint64_t h) { return h & 0xffffffffu; }
  void rebuild(size_t capacity, bool populate);
  // Twice the capacity in the same mapping (mremap); false, and nothing
  // changed, when the system refuses.
  bool doubleInPlace(bool populate);

  uint64_t* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t count_ = 0;
};

class NameTable {
 public:
  static constexpr uint32_t kNone = HashIndex::kNone;

  explicit NameTable(uint64_t seed = runHashSeed()) : seed_(seed) {}

  uint64_t hash(std::string_view name) const { return hashBytes(name, seed_); }
  // The id of name, or kNone.
  uint32_t find(std::string_view name) const { return find(name, hash(name)); }
  uint32_t find(std::string_view name, uint64_t h) const {
    return index_.find(h, [&](uint32_t id) { return this->name(id) == name; });
  }
  // The id of name, a new one when the name is new.
  uint32_t intern(std::string_view name) { return intern(name, hash(name)); }
  uint32_t intern(std::string_view name, uint64_t h);
  // Valid until the next intern().
  std::string_view name(uint32_t id) const {
    return bytes_.view(starts_[id], starts_[id + 1] - starts_[id]);
  }
  uint32_t size() const { return static_cast<uint32_t>(starts_.size() - 1); }
  void reserve(size_t names) { index_.reserve(names); }
  void prefetch(uint64_t h) const { index_.prefetch(h); }

 private:
  uint64_t seed_;
  HashIndex index_;
  ByteArena bytes_;
  std::vector<uint64_t> starts_{0};  // name id's bytes: [starts_[id], starts_[id + 1])
};

}  // namespace frame
