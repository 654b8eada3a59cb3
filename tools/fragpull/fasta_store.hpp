// The FASTA line store of fragpull: every sequence line of the FASTA file,
// mapped in place or copied, found per sequence name by arithmetic on the
// sequence's line width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"

namespace fragpull {

struct LineRun {
  uint64_t firstLine;  // index within the sequence of the run's first line
  uint64_t off;        // offset of that line in the store's bytes
  uint64_t count;      // lines in the run, at least 1
  uint64_t stride;     // length of every line but the last
  uint64_t lastLen;    // length of the last line
  uint64_t pitch;      // distance from one line's start to the next one's

  uint64_t endLine() const { return firstLine + count; }
  // i: a line index within [firstLine, endLine()).
  uint64_t lineOff(uint64_t i) const { return off + (i - firstLine) * pitch; }
  uint64_t lineLen(uint64_t i) const { return i + 1 == endLine() ? lastLen : stride; }
};

// The stored lines of one sequence name. Its first run is held in place and
// further runs (lines of uneven width, or a repeated name) in `more`, so a
// sequence costs no allocation of its own: a FASTA file of millions of short
// records stays compact.
struct SeqLines {
  uint64_t lines = 0;
  uint64_t width = 0;  // length of the first line: the line width W
  LineRun first{};
  std::vector<LineRun> more;  // runs after the first, in line order

  size_t runCount() const { return 1 + more.size(); }
  const LineRun& run(size_t r) const { return r == 0 ? first : more[r - 1]; }
  LineRun& lastRun() { return more.empty() ? first : more.back(); }

  // Index of the run that holds line i (i < lines).
  size_t runOf(uint64_t i) const {
    size_t lo = 0, hi = runCount();  // run(lo).firstLine <= i < run(hi).firstLine
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      if (run(mid).firstLine <= i)
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  }
};

// Every non-empty FASTA line, exactly as lfTrim left it, and per sequence
// name the runs of its lines. The lines are copied into one byte arena, or,
// once useMapping() has named the mapped FASTA file they are views into,
// held as offsets into that mapping with no copy at all. A name is present
// only once a line has been stored under it, so every sequence has a line
// and W >= 1. Sequence i is the one named by name id i.
struct FastaStore {
  static constexpr size_t kNone = static_cast<size_t>(-1);

  frame::ByteArena arena;          // the lines, when they are copied
  const char* mapping = nullptr;   // else the start of the mapping that holds them
  frame::NameTable names;
  std::deque<SeqLines> seqs;  // a deque: no doubling copy, nor twice the room

  // Building state: the current name, and its entry once it has one.
  std::string currentName;
  size_t current = kNone;

  // For a sequence of many runs (ragged line widths; indexRuns()): per run,
  // the first run at or after it that holds a line shorter than the width,
  // or the run count. A region check jumps over the runs between, whose
  // every line holds the whole width.
  std::unordered_map<const SeqLines*, std::vector<uint64_t>> shortRuns;

  // The lines of a name, or nullptr when the name has none.
  const SeqLines* linesOf(std::string_view name) const {
    const uint32_t id = names.find(name);
    return id == frame::NameTable::kNone ? nullptr : &seqs[id];
  }
  // Before the first line: every line stored from now on is a substring of
  // `text` (a mapped frame::Input's mapping(), alive to the end of the run),
  // handed over in file order, and is kept there instead of copied.
  void useMapping(std::string_view text) { mapping = text.data(); }
  bool mapped() const { return mapping != nullptr; }

  std::string_view bytes(uint64_t off, uint64_t len) const {
    return std::string_view((mapping != nullptr ? mapping : arena.data()) + off,
                            static_cast<size_t>(len));
  }
  // Line i (i < seq.lines) of a sequence.
  std::string_view line(const SeqLines& seq, uint64_t i) const {
    const LineRun& r = seq.run(seq.runOf(i));
    return bytes(r.lineOff(i), r.lineLen(i));
  }
};

// Sizes the arena for a FASTA file of `size` bytes. Stored lines never hold
// more bytes than the file, so for a regular file the arena does not move
// while it fills. Only a hint: a refusal is no failure.
void reserveStore(FastaStore& store, uint64_t size);

// After the first phase: the short-run index of every sequence of more than
// `minRuns` runs (FastaStore::shortRuns). Without it a check that finds
// nothing wrong walks every run that its region covers.
void indexRuns(FastaStore& store, size_t minRuns = 16);

// The body of the first phase: one FASTA line, trimmed by lfTrim.
void storeLine(FastaStore& store, std::string_view line);

}  // namespace fragpull
