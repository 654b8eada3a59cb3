// dimcase's FASTA records, marked and printed as they end. A line holding
// '>' anywhere is a header and the record's name is that line without its
// first byte; the sequence lines after it, up to the next header, are the
// record's. When a record ends (the next header, or the end of the file) the
// sites that its name's sequence holds are lower-cased and it is printed as
// ">name\nsequence\n", the sequence on one line. A name that heads a second
// record continues the sequence of the first, marks included; sequence lines
// under no name (before the first header, after a ">" alone) are only
// counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/line_store.hpp"
#include "tools/dimcase/site_list.hpp"

namespace dimcase {

// dimcase's name rule: the header line without its first byte.
std::string_view recordName(std::string_view header, std::string& scratch);

struct Tables {
  SiteList sites;
  // The sequence of every name, lines left in the FASTA file's text.
  frame::LineStore fasta{frame::seqTrim, recordName};

  bool open = false;                             // a record with a name is open
  uint32_t openSites = frame::NameTable::kNone;  // its name's sites
  Marks marks;                                   // of the last name printed with sites
  uint64_t lostLines = 0;                        // sequence lines under no named record
  uint64_t firstLostLine = 0;
};

// Writes the sequence's lines from the text, each byte at a position of
// `marks` (0-based, ascending, repeats allowed) lower-cased, A to Z only.
// The stretches between marks go out in one write each; lines that lie back
// to back (copied) make one stretch.
template <class Sink>
void writeMarked(const frame::LineStore& text, const frame::SequenceLines& seq,
                 const std::vector<uint64_t>* marks, Sink& sink) {
  const uint64_t* m = marks != nullptr ? marks->data() : nullptr;
  const uint64_t* const mEnd = marks != nullptr ? m + marks->size() : nullptr;
  uint64_t at = 0;  // position of the stretch's first byte in the sequence
  auto write = [&](uint64_t offset, uint64_t length) {
    const std::string_view bytes = text.bytes(offset, length);
    uint64_t done = 0;  // bytes of this stretch written
    for (; m != mEnd && *m - at < length; ++m) {
      const uint64_t k = *m - at;
      if (k < done) continue;  // a repeated position, written already
      if (k > done) sink.write(bytes.substr(done, k - done));
      char c = bytes[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      sink.write(std::string_view(&c, 1));
      done = k + 1;
    }
    if (done < length) sink.write(bytes.substr(done));
    at += length;
  };
  for (size_t r = 0; r < seq.runCount(); ++r) {
    const frame::LineRun& run = seq.run(r);
    if (run.pitch == run.width) {
      write(run.offset, (run.count - 1) * run.width + run.lastLength);
    } else {
      for (uint64_t i = run.firstLine; i < run.endLine(); ++i)
        write(run.lineOffset(i), run.lineLength(i));
    }
  }
}

// Marks the sites of the open record's name and prints the record. A Sink
// has write(std::string_view) for standard output and
// warnSite(uint64_t vcfLine, std::string_view what) for a site outside the
// sequence; one that can tell that warnings are only counted (quiet()) gets
// them without their text.
template <class Sink>
void finishRecord(Tables& t, Sink& sink) {
  const uint32_t id = t.fasta.current();
  const frame::SequenceLines seq =
      id == frame::LineStore::kNone ? frame::SequenceLines() : t.fasta.lines(id);
  const std::string_view name = t.fasta.currentName();
  const std::vector<uint64_t>* marks = nullptr;
  if (t.openSites != frame::NameTable::kNone) {
    markSites(t.sites, t.openSites, seq.length(), t.marks.fresh, [&](const Site& s) {
      bool quiet = false;
      if constexpr (requires { sink.quiet(); }) quiet = sink.quiet();
      sink.warnSite(s.vcfLine, quiet ? std::string() : outsideReason(s, name, seq.length()));
    });
    if (t.fasta.mapped()) {
      // The mapped file cannot change: the bytes change on the way out.
      marks = &allMarks(t.sites, t.openSites, t.marks);
    } else {
      // A copy can: each site is lower-cased there once, for good.
      for (uint64_t p : t.marks.fresh) {
        char& c = t.fasta.copiedByte(seq, p);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
    }
  }
  sink.write(">");
  sink.write(name);
  sink.write("\n");
  writeMarked(t.fasta, seq, marks, sink);
  sink.write("\n");
}

// The body for each trimmed FASTA line; lineNumber is its 1-based number.
template <class Sink>
void addFastaLine(Tables& t, std::string_view line, uint64_t lineNumber, Sink& sink) {
  if (line.empty()) return;
  if (std::memchr(line.data(), '>', line.size()) != nullptr) {
    if (t.open) finishRecord(t, sink);
    const std::string_view name = line.substr(1);
    t.open = !name.empty();
    if (t.open) {
      t.fasta.startSequence(line);
      t.openSites = t.sites.names.size() == 0 ? frame::NameTable::kNone : t.sites.names.find(name);
      headRecord(t.sites, t.openSites, name);
    }
    return;
  }
  if (!t.open) {
    // Printed nowhere, so the bytes need not be kept; they are only counted.
    if (t.lostLines++ == 0) t.firstLostLine = lineNumber;
    return;
  }
  t.fasta.addLine(line);
}

// After the last FASTA line: the open record, if any, ends.
template <class Sink>
void finishFasta(Tables& t, Sink& sink) {
  if (t.open) finishRecord(t, sink);
  t.open = false;
}

// Why sequence lines before the first header or after a ">" alone are
// reported, n of them.
std::string lostLinesReason(uint64_t n);

}  // namespace dimcase
