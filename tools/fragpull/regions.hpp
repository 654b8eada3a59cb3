// Region extraction: a coordinate line checked against the line store as a
// whole, then its regions' bytes handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fragpull/fasta_store.hpp"

namespace fragpull {

// inclusive, `posEnd` exclusive.
struct Cut {
  uint64_t lineStart, posStart, lineEnd, posEnd;
};

// Reads a position by the frame's decimal rule (frame::isDecimal and
// frame::readDecimal) in one pass over the text; false when the text is not

// Reads a position by the frame's decimal rule (frame::isDecimal and
// frame::readDecimal) in one pass over the text; false when the text is not
// decimal.
bool readPosition(std::string_view text, int64_t& value);

// A coordinate line that checkRecord() accepted.
struct CheckedRecord {
  std::string_view name;  // field 1
  const SeqLines* seq = nullptr;
};

// Checks a whole coordinate line: at least 5 fields, a stored sequence
// named by field 2, every region of field 5 inside it. Fills `cuts` (scratch
// space reused from line to line) and `record`; false with the reason in
// `why`. An empty line is no coordinate line; the caller skips it.
bool checkRecord(const FastaStore& store, std::string_view line, std::vector<Cut>& cuts,
                 std::string& why, CheckedRecord& record);

namespace detail {
// Hands the bytes of a checked region to sink: one contiguous stretch of the
// arena per run of line-width lines it covers, and a stretch per line where
// the lines are not back to back (kept in the mapped file, their line feeds
// between them) or wider than the width.
template <class Sink>
void emitCut(const FastaStore& store, const SeqLines& seq, const Cut& c, Sink& sink) {
  const uint64_t W = seq.width;
  uint64_t a = c.lineStart;
  for (size_t r = seq.runOf(a);; ++r) {
    const LineRun& run = seq.run(r);
    const uint64_t runLast = run.endLine() - 1;
    const uint64_t b = c.lineEnd < runLast ? c.lineEnd : runLast;
    const uint64_t colStart = a == c.lineStart ? c.posStart : 0;
    const uint64_t colEnd = b == c.lineEnd ? c.posEnd : W;
    if (a == b || (run.stride == W && run.pitch == W)) {
      // One line, or lines a .. b-1 exactly W long and back to back.
      const uint64_t from = run.lineOff(a) + colStart;
      sink(store.bytes(from, run.lineOff(b) + colEnd - from));
    } else {
      // Each line's first W bytes: a line feed or the bytes past column W of
      // a wider line are not part of the grid.
      sink(store.bytes(run.lineOff(a) + colStart, W - colStart));
      for (uint64_t i = a + 1; i < b; ++i) sink(store.bytes(run.lineOff(i), W));
      sink(store.bytes(run.lineOff(b), colEnd));
    }
    if (b == c.lineEnd) return;
    a = b + 1;
  }
}
}  // namespace detail


// checkRecord() and, only when all of the line is valid, hands
// the record's bytes to sink(std::string_view) in order: ">", field 1, "\n",
// the bytes of each region, "\n". Returns false with the reason in `why`,
// having given nothing to sink, when the line cannot be cut. `cuts` is
// scratch space reused from line to line. An empty line is no coordinate
// line; the caller skips it.
template <class Sink>
bool cutRecord(const FastaStore& store, std::string_view line, std::vector<Cut>& cuts,
               std::string& why, Sink&& sink) {
  CheckedRecord record;
  if (!checkRecord(store, line, cuts, why, record)) return false;
  sink(std::string_view(">"));
  sink(record.name);
  sink(std::string_view("\n"));
  for (const Cut& c : cuts) detail::emitCut(store, *record.seq, c, sink);
  sink(std::string_view("\n"));
  return true;
}

}  // namespace fragpull
