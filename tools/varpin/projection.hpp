// Projection of a footprint position onto the chromosome through a CIGAR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "frame/name_table.hpp"
#include "frame/text.hpp"

namespace varpin {

// Where a walk over a CIGAR text stands after an operation letter: the
// footprint (M, =, X and D) and N totals so far. Every operation letter ends a length text, which
// reads by the decimal rule (anything else is 0, out of range saturates);
// sums wrap at 64 bits.
struct CigarWalk {
  size_t next = 0;        // where the next length text begins
  int64_t footprint = 0;  // the M, =, X and D totals
  int64_t skipped = 0;    // the N total
};

// The 1-based chromosome position of footprint position `footprintPos` for
// a read aligned at 0-based `start`: start + footprintPos + the N total at
// the first operation letter after which the footprint reaches
// footprintPos, or 0 when no letter does.
int64_t project(std::string_view cigar, int64_t start, int64_t footprintPos);

// project() for the reads of a table, each read's CIGAR walked at most
// once: a long CIGAR is walked only as far as its variants need, and the
// walk's totals are kept at letters where the footprint grows, so that
// later variants of the read are found by a binary search over them. A
// CIGAR of up to a quarter of the budget's steps in bytes keeps every such
// letter; a longer one keeps one letter every `gap` bytes of its text, gap
// sized so that its steps take at most that quarter, and a variant between
// two kept letters walks at most 2 * gap bytes from the one before. So a
// read of L bytes and V variants costs O(L + V (log L + gap)) whatever its
// length. A CIGAR whose footprint total shrinks somewhere (negative
// lengths, wrapping) is searched up to there and walked on from there for
// positions beyond. The totals kept take at most `budgetBytes`; when they
// are full, the other reads' totals are forgotten, and a forgotten read
// that comes back keeps its steps again, 4 times more sparsely each time.
// The results are always those of project().
class Projector {
 public:
  // CIGARs shorter than this many bytes are walked afresh each time: as
  // fast as a lookup of their totals.
  static constexpr size_t kIndexFrom = 64;

  // indexFrom other than kIndexFrom is for tests.
  explicit Projector(size_t budgetBytes, size_t indexFrom = kIndexFrom);

  // project(cigar, start, footprintPos), where `read` identifies the CIGAR:
  // every call with the same read gives the same CIGAR text.
  int64_t project(uint32_t read, std::string_view cigar, int64_t start, int64_t footprintPos);

 private:
  // The walk after a letter kept. An exact step is reached from the step
  // before without the footprint growing in between, so it is where the
  // walk first reaches every footprint above the one before's; any other
  // is walked to from the step before.
  struct Step {
    int64_t footprint, skipped;
    uint64_t next;  // CigarWalk::next, with kExact
  };
  static constexpr uint64_t kExact = uint64_t{1} << 63;
  struct Entry {
    uint32_t read = 0;
    size_t offset = 0, count = 0, capacity = 0;  // its run of steps, and room for it
    size_t bytes = 0;                            // of its CIGAR text
    size_t gap = 0;         // bytes of text between kept steps; 0 keeps every letter that grows
    CigarWalk walk;         // the walk after the last letter that it took
    bool ended = false;     // the walk reached the end of the text
    bool walkOnly = false;  // no steps kept past here: the footprint shrank or no room
  };

  Entry& entry(uint32_t read, size_t cigarBytes);
  uint32_t add(uint32_t read, size_t cigarBytes);  // a new entry, not in index_ yet
  bool grow(Entry& e, size_t more);
  void forgetOthers(Entry& e);
  int64_t walkOn(Entry& e, std::string_view cigar, int64_t start, int64_t footprintPos);
  int64_t keepEvery(Entry& e, std::string_view cigar, int64_t start, int64_t footprintPos);
  int64_t keepByGap(Entry& e, std::string_view cigar, int64_t start, int64_t footprintPos);

  uint64_t seed_;
  size_t indexFrom_, budgetSteps_, maxEntries_;
  struct Unmap {
    size_t bytes;
    void operator()(Step* p) const;
  };
  // budgetSteps_ steps, mapped at the first long CIGAR.
  std::unique_ptr<Step, Unmap> steps_{nullptr, Unmap{0}};
  size_t used_ = 0;
  size_t fitting_ = 0;  // the widest gap at which the reads known at a forgetting fit
  std::vector<Entry> entries_;
  frame::HashIndex index_;  // read -> entry
  uint32_t last_ = 0;       // the entry found last
};

}  // namespace varpin
