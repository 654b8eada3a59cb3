// The alignment table: per read name, the chromosome, the 0-based start and
// the CIGAR of its alignment, as the last table line of that read gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "frame/notes.hpp"

namespace varpin {

// How many lines ahead a table slot is prefetched. Lookups in tables of
// millions of reads miss the cache; issuing them several lines early lets
// the misses overlap.
inline constexpr size_t kPrefetchDistance = 8;

// The records of the reads in chunks of kChunkBytes, which several writers
// fill at once, each in a chunk of its own. A record's id is its offset / 8
// counted over the chunks in the order they were taken; a record longer
// than a chunk gets a block of consecutive chunks.
class RecordStore {
 public:
  static constexpr unsigned kChunkShift = 23;
  static constexpr size_t kChunkBytes = size_t{1} << kChunkShift;
  // Ids are 32 bits, and UINT32_MAX is no id.
  static constexpr size_t kMaxChunks = (size_t{1} << (35 - kChunkShift)) - 1;

  // Where one writer stands in its chunk.
  struct Cursor {
    char* at = nullptr;
    uint64_t id = 0;  // the id of `at`
    size_t room = 0;
  };

  RecordStore();
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // n bytes (a multiple of 8) from the cursor's chunk, or from a new one
  // when they do not fit; returns their id and sets p to them. Safe on
  // several threads with a cursor each.
  uint32_t allocate(Cursor& c, size_t n, char*& p) {
    if (n > c.room) return allocateChunk(c, n, p);
    p = c.at;
    const uint64_t id = c.id;
    c.at += n;
    c.id += n / 8;
    c.room -= n;
    return static_cast<uint32_t>(id);
  }
  const char* at(uint32_t id) const {
    return chunks_[id >> (kChunkShift - 3)] + (size_t{id & kIdMask} << 3);
  }
  // Bytes of the chunks taken.
  size_t bytes() const { return taken_ * kChunkBytes; }

 private:
  static constexpr uint32_t kIdMask = (uint32_t{1} << (kChunkShift - 3)) - 1;
  // allocate() when the bytes do not fit in the cursor's chunk.
  uint32_t allocateChunk(Cursor& c, size_t n, char*& p);
  std::mutex mutex_;  // taking chunks
  size_t taken_ = 0;
  std::unique_ptr<char*[]> chunks_;
  std::vector<std::pair<void*, size_t>> blocks_;  // the mappings
};

// Each read is one record, 8-byte aligned:
//   [start int64][chromosome id uint32][name length][CIGAR length][name][CIGAR]
// a length being one byte, or 255 and four bytes. The name index maps
// names to record ids; it is split in parts by hash, so that a threaded
// load fills the parts at once, each in line order.
class AlignmentTable {
 public:
  struct Read {
    int64_t start = 0;
    uint32_t chromosome = 0;
    std::string_view name;
    std::string_view cigar;
    uint32_t id = 0;  // the same for every lookup of the read
  };

  // `parts` (a power of two) index parts.
  explicit AlignmentTable(size_t parts = 1);

  // Sizes the index for an alignment table file of `bytes` bytes; only a
  // hint, so a refusal is no failure.
  void reserveFor(uint64_t bytes);

  // Queues one read, from line `line` of the table; a name seen before has
  // all its values replaced. Lookups see a read only after finishLoad().
  void store(std::string_view name, std::string_view chromosome, std::string_view startText,
             std::string_view cigar, uint64_t line);
  // Inserts the reads still queued by store().
  void finishLoad();

  // A threaded load: each worker stores records through a Writer of its
  // own (add), and then each index part takes the ids that hash to it in
  // line order (index), the later replacing the earlier of one name.
  class Writer {
   private:
    friend class AlignmentTable;
    RecordStore::Cursor cursor;
    std::string lastName;
    uint32_t lastId = frame::NameTable::kNone;
    frame::NameTable seen;           // chromosome names this writer met
    std::vector<uint32_t> idOfSeen;  // their ids in the table
  };
  // Stores one read's record, not yet indexed; returns its id.
  uint32_t add(Writer& w, std::string_view name, std::string_view chromosome,
               std::string_view startText, std::string_view cigar);
  size_t parts() const { return index_.size(); }
  size_t partOf(uint64_t h) const { return static_cast<size_t>(((h >> 32) * index_.size()) >> 32); }
  // Indexes record id, from table line `line`, whose name hashes to h in
  // part partOf(h).
  void index(uint64_t h, uint32_t id, uint64_t line) { insert(Queued{h, id, line}); }

  // The lines that replaced a read of the same name with another
  // chromosome, start or CIGAR (mates under one name?), once loaded.
  frame::NoteTally replacedAlignments() const;

  uint64_t hash(std::string_view name) const { return frame::hashBytes(name, seed_); }
  void prefetchSlot(uint64_t h) const { index_[partOf(h)].prefetch(h); }
  // Prefetches the record that a lookup of h will most likely compare.
  void prefetchRecord(uint64_t h) const {
    index_[partOf(h)].firstCandidate(h, [&](uint32_t id) { __builtin_prefetch(records_.at(id)); });
  }
  // Looks a read up by name and its hash(); false when the table lacks it.
  bool find(std::string_view name, uint64_t h, Read& read) const;
  bool find(std::string_view name, Read& read) const { return find(name, hash(name), read); }

  uint32_t internChromosome(std::string_view name);
  const frame::NameTable& chromosomes() const { return chromosomes_; }
  // Distinct reads stored.
  size_t size() const;
  // Bytes taken for the records, the replaced ones included.
  size_t recordBytes() const { return records_.bytes(); }

 private:
  struct Queued {
    uint64_t hash;
    uint32_t id;
    uint64_t line;
  };
  Read record(uint32_t id) const;
  void insert(const Queued& q);

  uint32_t addRecord(RecordStore::Cursor& c, uint32_t chromosomeId, std::string_view name,
                     std::string_view startText, std::string_view cigar);

  uint64_t seed_;
  RecordStore records_;
  RecordStore::Cursor cursor_;  // store()'s
  std::vector<frame::HashIndex> index_;
  std::vector<frame::NoteTally> replaced_;  // by index part
  Queued queue_[kPrefetchDistance] = {};
  size_t queued_ = 0;
  frame::NameTable chromosomes_;
  std::mutex chromosomesMutex_;  // add() on several threads
  uint32_t lastChromosome_ = frame::NameTable::kNone;
};

inline constexpr std::string_view kFewFieldsWarning =
    "fewer than 4 tab-separated fields; line skipped";
inline constexpr std::string_view kLongFieldWarning =
    "read name or CIGAR longer than 4 GiB; line skipped";

inline constexpr std::string_view kReplacedNote =
    "read names on several table lines with different alignments, the last line kept";
inline constexpr std::string_view kReplacedHint =
    "mates under one name? name them read/1 and read/2 (as varpin does for a SAM, BAM "
    "or CRAM file) or keep one line per read";

// A stored table line that may be a SAM record without its header: a
// CIGAR field (field 4) that ends in a digit, as SAM's MAPQ does and no
// CIGAR can, and then frame::looksLikeSamRecord.
inline bool looksLikeSamLine(std::string_view line, std::string_view cigar) {
  return !cigar.empty() && cigar.back() >= '0' && cigar.back() <= '9' &&
         frame::looksLikeSamRecord(line);
}

// The body for one trimmed line of the alignment table, line `lineNumber`.
// Returns an empty text when the line was stored or skipped as empty, else
// why it was not. A stored line that looksLikeSamLine is added to samLike.
std::string_view loadAlignmentLine(AlignmentTable& table, std::string_view line,
                                   uint64_t lineNumber, frame::NoteTally& samLike);

}  // namespace varpin
