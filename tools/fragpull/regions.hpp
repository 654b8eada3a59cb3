// Region extraction: a coordinate line checked against the line store as a
// whole, then its regions' bytes handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/fragpull/fasta_store.hpp"

namespace fragpull {

// A region checked against its sequence: from line `lineStart`, column
// `posStart` to line `lineEnd`, column `posEnd` (0-based; `posStart`
// inclusive, `posEnd` exclusive).
struct Cut {
  uint64_t lineStart, posStart, lineEnd, posEnd;
};

// The most regions of one line held as cuts at once (2 MiB): a line of more
// is checked whole, then cut this many regions at a time (nextCuts), so that
// its memory does not grow with its number of regions.
inline constexpr size_t kMaxHeldCuts = 64 * 1024;

// A coordinate line that checkRecord() accepted.
struct CheckedRecord {
  std::string_view name;  // field 1
  // The last lookup of field 2 (kept from line to line: the lines of one
  // sequence tend to come together) and the sequence's lines, held in it.
  FastaStore::Lookup last;
  const frame::SequenceLines* seq = nullptr;
  std::string_view seqName;  // field 2
  std::string_view line;
  const std::vector<uint64_t>* shortRuns = nullptr;  // FastaStore::shortRuns of seq, if any
  uint32_t unevenFrom = FastaStore::kEven;           // FastaStore::unevenFrom of seq
  // After cutRecord(): a region ends on a line past unevenFrom, so its
  // bytes are not the sequence's at those positions.
  bool offGrid = false;
  // Where in the line the first region not in the cuts begins, and its
  // number (1-based); npos when the cuts hold the last region.
  size_t restAt = std::string_view::npos;
  size_t restRegion = 0;
};

// Checks a whole coordinate line: at least 5 fields, a stored sequence
// named by field 2, every region of field 5 inside it. Fills `cuts` (scratch
// space reused from line to line) with its first kMaxHeldCuts regions and
// `record`; false with the reason in `why`. An empty line is no coordinate
// line; the caller skips it.
bool checkRecord(const FastaStore& store, std::string_view line, std::vector<Cut>& cuts,
                 std::string& why, CheckedRecord& record);

// Checks the regions of record's field 5 from offset `at` on (region number
// k first), storing them in *cuts until it holds kMaxHeldCuts, or, when
// cuts is nullptr, to the field's end. Leaves at and k at the first region
// not stored (at is npos at the field's end); false with the reason in
// `why` at the first region outside the sequence.
bool scanRegions(const CheckedRecord& record, size_t& at, size_t& k, std::vector<Cut>* cuts,
                 std::string& why);

// The next kMaxHeldCuts (or fewer) regions of a record that checkRecord()
// accepted, in cuts; moves record.restAt past them.
void nextCuts(CheckedRecord& record, std::vector<Cut>& cuts);

namespace detail {
// Hands the bytes of a checked region to sink: one stretch per run of
// W-byte lines back to back (copied), else one per line, its first W bytes
// (the bytes past column W of a wider line are not part of the grid).
template <class Sink>
void emitCut(const FastaStore& store, const frame::SequenceLines& seq, const Cut& c, Sink& sink) {
  const frame::LineStore& text = store.lines;
  const uint64_t W = seq.width();
  uint64_t a = c.lineStart;
  for (size_t r = seq.runOf(a);; ++r) {
    const frame::LineRun& run = seq.run(r);
    const uint64_t runLast = run.endLine() - 1;
    const uint64_t b = c.lineEnd < runLast ? c.lineEnd : runLast;
    const uint64_t colStart = a == c.lineStart ? c.posStart : 0;
    const uint64_t colEnd = b == c.lineEnd ? c.posEnd : W;
    if (a == b || (run.width == W && run.pitch == W)) {
      const uint64_t from = run.lineOffset(a) + colStart;
      sink(text.bytes(from, run.lineOffset(b) + colEnd - from));
    } else {
      sink(text.bytes(run.lineOffset(a) + colStart, W - colStart));
      for (uint64_t i = a + 1; i < b; ++i) sink(text.bytes(run.lineOffset(i), W));
      sink(text.bytes(run.lineOffset(b), colEnd));
    }
    if (b == c.lineEnd) return;
    a = b + 1;
  }
}
}  // namespace detail

// checkRecord() (into `record`) and, only when all of the line is valid,
// hands the record's
// bytes to sink(std::string_view) in order: ">", field 1, "\n",
// the bytes of each region, "\n". Returns false with the reason in `why`,
// having given nothing to sink, when the line cannot be cut. `cuts` is
// scratch space reused from line to line. An empty line is no coordinate
// line; the caller skips it.
template <class Sink>
bool cutRecord(const FastaStore& store, std::string_view line, std::vector<Cut>& cuts,
               std::string& why, CheckedRecord& record, Sink&& sink) {
  if (!checkRecord(store, line, cuts, why, record)) return false;
  sink(std::string_view(">"));
  sink(record.name);
  sink(std::string_view("\n"));
  record.offGrid = false;
  for (;;) {
    for (const Cut& c : cuts) {
      record.offGrid |= c.lineEnd > record.unevenFrom;
      detail::emitCut(store, *record.seq, c, sink);
    }
    if (record.restAt == std::string_view::npos) break;
    nextCuts(record, cuts);
  }
  sink(std::string_view("\n"));
  return true;
}
// The same, for a caller that needs no more of the record.
template <class Sink>
bool cutRecord(const FastaStore& store, std::string_view line, std::vector<Cut>& cuts,
               std::string& why, Sink&& sink) {
  CheckedRecord record;
  return cutRecord(store, line, cuts, why, record, std::forward<Sink>(sink));
}

}  // namespace fragpull
