// dimcase's FASTA records, marked and printed as they end. A line holding
// '>' anywhere is a header and the record's name is that line without its
// first byte; the sequence lines after it, up to the next header, are the
// record's. When a record ends (the next header, or the end of the file) the
// sites that its name's sequence holds are lower-cased and it is printed as
// ">name\nsequence\n", the sequence on one line. A name that heads a second
// record continues the sequence of the first, marks included; sequence lines
// under no name (before the first header, after a ">" alone) are only
// counted.
//
// What both ways of reading the FASTA file share lives here: the tables,
// the sink, the one lower-casing writer and the end of a record. The
// line-by-line path (addFastaLine) reads any input; a mapped file goes in
// chunks (chunks.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/line_store.hpp"
#include "tools/dimcase/site_list.hpp"

namespace dimcase {

// Where the records and the site warnings of a run go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Bytes of the records; false when the output failed.
  virtual bool write(std::string_view s) = 0;
  // Bytes of a large buffer (a chunk's joined lines), which the output may
  // take without a copy (Output::writeLarge); else as write().
  virtual bool writeLarge(std::string_view s) { return write(s); }
  // After a write that failed: ends the run.
  [[noreturn]] virtual void writeFailed() = 0;
  // A site outside its record's sequence, and why; `what` is empty once
  // quiet().
  virtual void warnSite(uint64_t vcfLine, std::string_view what) = 0;
  // True once warnings are only counted: their text is not composed.
  virtual bool quiet() const { return false; }

  // Run before a failed write ends the run: the chunks' workers stop
  // there, since they read the text that the end of the run unmaps.
  std::function<void()> beforeFailure;

  // write(), ending the run when it fails.
  void put(std::string_view s) {
    if (!write(s)) failed();
  }
  [[noreturn]] void failed();
};

// dimcase's name rule: the header line without its first byte.
std::string_view recordName(std::string_view header, std::string& scratch);

// A byte as a site marks it: A to Z lower-cased, any other byte unchanged.
inline char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The one lower-casing writer: writes `bytes`, the piece of a sequence at
// 0-based position `at`, with the bytes at the positions [m, mEnd)
// (ascending, repeats allowed, none before `at`) lowered; m moves past
// those that the piece holds. The stretches between marks go out in one
// write each.
void writeMarked(Sink& sink, std::string_view bytes, uint64_t at, const uint64_t*& m,
                 const uint64_t* mEnd);
// The same for a sequence of a line store, from its start: lines that lie
// back to back go out as one piece, short lines apart from each other
// joined a few KiB at a time. Copied lines are lowered where they are
// (again, when printed again), so that a piece goes out in one write.
void writeMarked(Sink& sink, frame::LineStore& text, const frame::SequenceLines& seq,
                 const uint64_t* m, const uint64_t* mEnd);
// Lowers the bytes of [p, p + n), the piece at position `at`, that hold a
// position of [m, mEnd), as writeMarked() would write them.
void markInPlace(char* p, size_t n, uint64_t at, const uint64_t*& m, const uint64_t* mEnd);

struct Tables {
  SiteList sites;
  SitePositions positions;  // of the finished site list, built when first needed
  // The sequence of every name, its lines left in a mapped FASTA text or
  // copied (line by line: every record's; in chunks: a repeated name's).
  frame::LineStore fasta{frame::seqTrim, recordName};

  bool open = false;                             // a record with a name is open
  uint32_t openSites = frame::NameTable::kNone;  // its name's sites
  std::vector<uint32_t> outside;                 // its sites outside its sequence
  uint64_t lostLines = 0;                        // sequence lines under no named record
  uint64_t firstLostLine = 0;
};

// The positions of the site list, built the first time.
const SitePositions& sitePositions(Tables& t);

// A record named `name` ends with `length` bytes of sequence: the sites of
// its name (siteName, or frame::NameTable::kNone) that it now holds are
// marked, and those outside it reported, in VCF order.
void markRecord(Tables& t, uint32_t siteName, std::string_view name, uint64_t length, Sink& sink);

// Sequence lines under no named record: n more, the first numbered line.
inline void loseLines(Tables& t, uint64_t n, uint64_t line) {
  if (t.lostLines == 0) t.firstLostLine = line;
  t.lostLines += n;
}

// addFastaLine() for a header line, or a sequence line under no name.
void addOtherFastaLine(Tables& t, std::string_view line, uint64_t lineNumber, Sink& sink);

// The body for each trimmed FASTA line; lineNumber is its 1-based number.
// Inline for the common line, the next sequence line of an open record:
// a call per line shows in a gzip file's run.
inline void addFastaLine(Tables& t, std::string_view line, uint64_t lineNumber, Sink& sink) {
  if (line.empty()) return;
  if (t.open && std::memchr(line.data(), '>', line.size()) == nullptr) return t.fasta.addLine(line);
  addOtherFastaLine(t, line, lineNumber, sink);
}

// After the last FASTA line: the open record, if any, ends.
void finishFasta(Tables& t, Sink& sink);

// Why sequence lines before the first header or after a ">" alone are
// reported, n of them.
std::string lostLinesReason(uint64_t n);

}  // namespace dimcase
