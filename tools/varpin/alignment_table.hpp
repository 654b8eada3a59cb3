// The alignment table: per read name, the chromosome, the 0-based start and
// the CIGAR of its alignment, as the last table line of that read gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"

namespace varpin {

// How many lines ahead a table slot is prefetched. Lookups in tables of
// millions of reads miss the cache; issuing them several lines early lets
// the misses overlap.
inline constexpr size_t kPrefetchDistance = 8;

// Each read is one record in the arena, 8-byte aligned:
//   [start int64][chromosome id uint32][name length][CIGAR length][name][CIGAR]
// a length being one byte, or 255 and four bytes. A record's id is its
// offset / 8, which the name index maps names to.
class AlignmentTable {
 public:
  struct Read {
    int64_t start = 0;
    uint32_t chromosome = 0;
    std::string_view name;
    std::string_view cigar;
    uint32_t id = 0;  // the same for every lookup of the read
  };

  AlignmentTable();

  // Sizes the index for an alignment table file of `bytes` bytes; only a
  // hint, so a refusal is no failure.
  void reserveFor(uint64_t bytes);

  // Queues one read; a name seen before has all its values replaced.
  // Lookups see a read only after finishLoad().
  void store(std::string_view name, std::string_view chromosome, std::string_view startText,
             std::string_view cigar);
  // Inserts the reads still queued by store().
  void finishLoad();

  uint64_t hash(std::string_view name) const { return frame::hashBytes(name, seed_); }
  void prefetchSlot(uint64_t h) const { index_.prefetch(h); }
  // Prefetches the record that a lookup of h will most likely compare.
  void prefetchRecord(uint64_t h) const {
    index_.firstCandidate(
        h, [&](uint32_t id) { __builtin_prefetch(records_.data() + 8 * uint64_t{id}); });
  }
  // Looks a read up by name and its hash(); false when the table lacks it.
  bool find(std::string_view name, uint64_t h, Read& read) const;
  bool find(std::string_view name, Read& read) const { return find(name, hash(name), read); }

  uint32_t internChromosome(std::string_view name);
  const frame::NameTable& chromosomes() const { return chromosomes_; }
  // Distinct reads stored.
  size_t size() const { return index_.size(); }
  // Bytes of the stored records, the replaced ones included.
  size_t recordBytes() const { return records_.size(); }

 private:
  struct Queued {
    uint64_t hash;
    uint32_t id;
  };
  Read record(uint32_t id) const;
  void insert(const Queued& q);

  uint64_t seed_;
  frame::ByteArena records_;
  frame::HashIndex index_;
  Queued queue_[kPrefetchDistance] = {};
  size_t queued_ = 0;
  frame::NameTable chromosomes_;
  uint32_t lastChromosome_ = frame::NameTable::kNone;
};

// The body for one trimmed line of the alignment table. Returns an empty
// text when the line was stored or skipped as empty, else why it was not.
std::string_view loadAlignmentLine(AlignmentTable& table, std::string_view line);

}  // namespace varpin
