#include "tools/varpin/projection.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace varpin {

using frame::wrapAdd;

namespace {

// Per byte: whether it is an operation letter, and the mask that lets a
// length count into the footprint (M, =, X and D: = and X are matches and
// mismatches, as in SAM) without a branch: which letter comes next is hard
// to predict.
struct OperationTable {
  bool isOperation[256] = {};
  int64_t footprintMask[256] = {};
};

constexpr OperationTable kOperations = [] {
  OperationTable t;
  for (unsigned char c : std::string_view("MIDNSHP=X")) t.isOperation[c] = true;
  for (unsigned char c : std::string_view("M=XD")) t.footprintMask[c] = -1;
  return t;
}();

[[gnu::always_inline]] inline void addLength(CigarWalk& walk, unsigned char op, int64_t n) {
  walk.footprint = wrapAdd(walk.footprint, n & kOperations.footprintMask[op]);
  // A select, not a mask like the footprint's: two alike updates get
  // packed into vector registers, which costs more than it saves.
  const int64_t skipped = wrapAdd(walk.skipped, n);
  walk.skipped = op == 'N' ? skipped : walk.skipped;
}

// The walk's step for any text.
[[gnu::noinline]] bool advanceAny(CigarWalk& walk, std::string_view cigar) {
  const char* p = cigar.data();
  size_t j = walk.next;
  while (j < cigar.size() && !kOperations.isOperation[static_cast<unsigned char>(p[j])]) ++j;
  if (j == cigar.size()) return false;
  addLength(walk, static_cast<unsigned char>(p[j]),
            frame::readDecimal(cigar.substr(walk.next, j - walk.next)));
  walk.next = j + 1;
  return true;
}

// The walk's step, the common case inline: 1 to 7 digits right before
// their letter, with 8 bytes to read from the length on.
[[gnu::always_inline]] inline bool advance(CigarWalk& walk, std::string_view cigar) {
  const char* p = cigar.data();
  const size_t from = walk.next;
  if (cigar.size() - from >= 8) {
    const uint64_t word = frame::loadWord(p + from);
    const unsigned digits = frame::leadingDigits(word);
    const unsigned char op = static_cast<unsigned char>(p[from + (digits & 7)]);
    if (digits - 1 < 7 && kOperations.isOperation[op]) {
      addLength(walk, op, static_cast<int64_t>(frame::digitsValue(word, digits)));
      walk.next = from + digits + 1;
      return true;
    }
  }
  // Near the end of the text: digits then their letter, byte by byte.
  size_t j = from;
  uint64_t value = 0;
  for (unsigned d; j < cigar.size() && (d = static_cast<unsigned char>(p[j]) - unsigned{'0'}) < 10;
       ++j)
    value = value * 10 + d;
  if (j < cigar.size() && j > from && j - from <= 18 &&
      kOperations.isOperation[static_cast<unsigned char>(p[j])]) {
    addLength(walk, static_cast<unsigned char>(p[j]), static_cast<int64_t>(value));
    walk.next = j + 1;
    return true;
  }
  // Anything else. A copy goes to the call, so that the caller's walk can
  // stay in registers.
  CigarWalk copy = walk;
  if (!advanceAny(copy, cigar)) return false;
  walk = copy;
  return true;
}

}  // namespace

int64_t project(std::string_view cigar, int64_t start, int64_t footprintPos) {
  for (CigarWalk walk; advance(walk, cigar);)
    if (walk.footprint >= footprintPos) return wrapAdd(wrapAdd(start, footprintPos), walk.skipped);
  return 0;
}

Projector::Projector(size_t budgetBytes, size_t indexFrom)
    : seed_(frame::runHashSeed()),
      indexFrom_(indexFrom),
      budgetSteps_(budgetBytes / 8 * 7 / sizeof(Step)),
      maxEntries_(std::max<size_t>(1, budgetBytes / 8 / (sizeof(Entry) + 16))) {}

void Projector::Unmap::operator()(Step* p) const { ::munmap(p, bytes); }

Projector::Entry& Projector::entry(uint32_t read, size_t cigarBytes) {
  // Variants of one read mostly come one after another.
  if (last_ < entries_.size() && entries_[last_].read == read) return entries_[last_];
  const uint64_t h = frame::hashWords(read, 0, seed_);
  const auto isRead = [&](uint32_t i) { return entries_[i].read == read; };
  if (entries_.size() >= maxEntries_ && index_.find(h, isRead) == frame::HashIndex::kNone) {
    entries_.clear();
    index_ = frame::HashIndex();
    used_ = 0;
  }
  last_ = index_.intern(h, isRead, [&] { return add(read, cigarBytes); });
  return entries_[last_];
}

uint32_t Projector::add(uint32_t read, size_t cigarBytes) {
  if (!steps_ && budgetSteps_ > 0) {
    // Pages are only touched as the steps fill them, in huge pages where
    // the system gives them.
    const size_t bytes = budgetSteps_ * sizeof(Step);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    frame::adviseHugePages(p, bytes);
    steps_ = std::unique_ptr<Step, Unmap>(static_cast<Step*>(p), Unmap{bytes});
  }
  Entry& e = entries_.emplace_back();
  e.read = read;
  e.bytes = cigarBytes;
  // Every letter is at least a byte, so a text of up to `share` bytes
  // keeps at most `share` steps at every letter; by gap, at most two are
  // kept per gap bytes, and one for the first letter.
  const size_t share = budgetSteps_ / 4;
  if (cigarBytes > share)
    e.gap = share < 2 ? cigarBytes + 1 : (2 * cigarBytes + share - 2) / (share - 1);
  // After a forgetting, new reads too are kept as sparsely as the others.
  if (fitting_ > 0 && cigarBytes >= fitting_) e.gap = std::max(e.gap, fitting_);
  return static_cast<uint32_t>(entries_.size() - 1);
}

// Moves e's steps to the front and forgets every other read's. A read
// forgotten that comes back keeps its steps again, at a gap 4 times as
// wide, and at least one at which every read known now would fit in half
// the budget (which new reads then take too): reads in an order that keeps
// more than the budget in use then fit side by side after a few
// forgettings, instead of forgetting each other and walking again without
// end. Once the gap is wider than its text, a read keeps only its first
// step, and a variant of it walks at most that text.
void Projector::forgetOthers(Entry& e) {
  if (e.count > 0) std::memmove(steps_.get(), steps_.get() + e.offset, e.count * sizeof(Step));
  e.offset = 0;
  used_ = e.capacity;
  size_t total = 0;
  for (const Entry& other : entries_) total += other.bytes;
  const size_t fitting = 4 * total / std::max<size_t>(budgetSteps_, 1) + 1;
  fitting_ = std::max(fitting_, fitting);
  for (Entry& other : entries_) {
    if (&other == &e) continue;
    Entry fresh;
    fresh.read = other.read;
    fresh.bytes = other.bytes;
    fresh.gap = other.gap > other.bytes ? other.gap : std::max(4 * other.gap, fitting_);
    other = fresh;
  }
}

// Room for `more` steps beyond e's count: the run doubles (or more), in
// place when it is the last one, else at the end. False when there is no
// room.
bool Projector::grow(Entry& e, size_t more) {
  if (budgetSteps_ == 0) return false;
  size_t capacity = std::max<size_t>({16, 2 * e.capacity, e.count + more});
  size_t offset = e.offset + e.capacity == used_ ? e.offset : used_;
  if (offset + capacity > budgetSteps_) {
    forgetOthers(e);
    if (e.count + more > budgetSteps_) return false;
    offset = 0;
    capacity = std::min(capacity, budgetSteps_);
  }
  if (offset != e.offset) {
    if (e.count > 0)
      std::memcpy(steps_.get() + offset, steps_.get() + e.offset, e.count * sizeof(Step));
    e.offset = offset;
  }
  e.capacity = capacity;
  used_ = offset + capacity;
  return true;
}

namespace {

int64_t placed(int64_t start, int64_t footprintPos, int64_t skipped) {
  return wrapAdd(wrapAdd(start, footprintPos), skipped);
}

// project() from a walk already under way, all of whose letters lie below
// footprintPos.
int64_t walkFrom(CigarWalk walk, std::string_view cigar, int64_t start, int64_t footprintPos) {
  while (advance(walk, cigar))
    if (walk.footprint >= footprintPos) return placed(start, footprintPos, walk.skipped);
  return 0;
}

}  // namespace

// The part of project() past the steps kept, which all lie below
// footprintPos, as is the walk after the last letter taken: the walk goes
// on from there, keeping steps as it goes. The walk and the run are held in
// locals while it goes (the steps could alias the entry).
int64_t Projector::walkOn(Entry& e, std::string_view cigar, int64_t start, int64_t footprintPos) {
  if (e.count == 0 && !e.walkOnly) {
    // The first letter's totals are always kept.
    CigarWalk walk = e.walk;
    if (!advance(walk, cigar)) {
      e.ended = true;
      return 0;
    }
    if (!grow(e, 1)) {
      e.walkOnly = true;
    } else {
      steps_.get()[e.offset] = Step{walk.footprint, walk.skipped, walk.next | kExact};
      e.count = 1;
      e.walk = walk;
      if (walk.footprint >= footprintPos) return placed(start, footprintPos, walk.skipped);
    }
  }
  if (!e.walkOnly) {
    const int64_t found = e.gap == 0 ? keepEvery(e, cigar, start, footprintPos)
                                     : keepByGap(e, cigar, start, footprintPos);
    if (!e.walkOnly) return found;
  }
  return walkFrom(e.walk, cigar, start, footprintPos);
}

// walkOn() keeping a step at every letter where the footprint grows: each
// is exact. Leaves walkOnly set when it stopped keeping (the footprint
// shrank, or no room), the walk then up to there.
int64_t Projector::keepEvery(Entry& e, std::string_view cigar, int64_t start,
                             int64_t footprintPos) {
  CigarWalk walk = e.walk;
  Step* run = steps_.get() + e.offset;
  size_t count = e.count, capacity = e.capacity;
  for (CigarWalk next = walk; advance(next, cigar); walk = next) {
    if (next.footprint < walk.footprint) {
      e.walkOnly = true;  // a binary search would be wrong past here
      break;
    }
    if (count == capacity) {
      e.count = count;
      if (!grow(e, 1)) {
        e.walkOnly = true;
        break;
      }
      run = steps_.get() + e.offset;
      capacity = e.capacity;
    }
    // Written always, kept when the footprint grew.
    run[count] = Step{next.footprint, next.skipped, next.next | kExact};
    count += next.footprint > walk.footprint;
    if (next.footprint >= footprintPos) {
      e.walk = next;
      e.count = count;
      return placed(start, footprintPos, next.skipped);
    }
  }
  e.walk = walk;
  e.count = count;
  if (!e.walkOnly) e.ended = true;
  return 0;
}

// walkOn() keeping a step at the first letter that ends gap bytes or more
// after the step before, and before it the walk before a letter whose own
// text is that long, so that no text of gap bytes is read twice. Between
// two steps the text is then shorter than 2 * gap, and so is that between
// the last step and the walk. Leaves walkOnly set as keepEvery() does.
int64_t Projector::keepByGap(Entry& e, std::string_view cigar, int64_t start,
                             int64_t footprintPos) {
  CigarWalk walk = e.walk;
  Step* run = steps_.get() + e.offset;
  size_t count = e.count, capacity = e.capacity;
  const size_t gap = e.gap;
  size_t keptNext = run[count - 1].next & ~kExact;
  int64_t keptFootprint = run[count - 1].footprint;
  for (CigarWalk next = walk; advance(next, cigar); walk = next) {
    if (next.footprint < walk.footprint) {
      e.walkOnly = true;
      break;
    }
    if (next.next - keptNext >= gap) [[unlikely]] {
      const bool longText = next.next - walk.next >= gap && walk.next != keptNext;
      if (count + 1 + longText > capacity) {
        e.count = count;
        if (!grow(e, 1 + longText)) {
          e.walkOnly = true;
          break;
        }
        run = steps_.get() + e.offset;
        capacity = e.capacity;
      }
      if (longText) {
        run[count++] = Step{walk.footprint, walk.skipped,
                            walk.next | (walk.footprint == keptFootprint ? kExact : 0)};
        keptFootprint = walk.footprint;
      }
      run[count++] = Step{next.footprint, next.skipped,
                          next.next | (walk.footprint == keptFootprint ? kExact : 0)};
      keptNext = next.next;
      keptFootprint = next.footprint;
    }
    if (next.footprint >= footprintPos) {
      e.walk = next;
      e.count = count;
      return placed(start, footprintPos, next.skipped);
    }
  }
  e.walk = walk;
  e.count = count;
  if (!e.walkOnly) e.ended = true;
  return 0;
}

int64_t Projector::project(uint32_t read, std::string_view cigar, int64_t start,
                           int64_t footprintPos) {
  if (cigar.size() < indexFrom_) return varpin::project(cigar, start, footprintPos);
  Entry& e = entry(read, cigar.size());
  const Step* first = steps_.get() + e.offset;
  const size_t count = e.count;
  // Variants of a read in footprint order mostly lie past every step kept.
  if (count == 0 || first[count - 1].footprint < footprintPos) {
    // A walk that took letters past the last step kept (by gap) may have
    // reached the position already.
    if (count > 0 && e.walk.footprint >= footprintPos) {
      const Step& s = first[count - 1];
      return walkFrom(CigarWalk{s.next & ~kExact, s.footprint, s.skipped}, cigar, start,
                      footprintPos);
    }
    return e.ended ? 0 : walkOn(e, cigar, start, footprintPos);
  }
  const Step* found = std::partition_point(
      first, first + count, [&](const Step& s) { return s.footprint < footprintPos; });
  if (found->next & kExact) return placed(start, footprintPos, found->skipped);
  const Step& s = found[-1];
  return walkFrom(CigarWalk{s.next & ~kExact, s.footprint, s.skipped}, cigar, start, footprintPos);
}

}  // namespace varpin
