/*
 * Takes FASTA lines one at a time, gathers a named record's sequence in the line store and prints
 * it on one line with the bases at its sites lowered. A header line or finishFasta() ends the open
 * record, whose sites are first checked against the full sequence length. The mark pointers only
 * move forward as bytes go out, so the pieces of a sequence must be handled in order.
 */
#include "tools/dimcase/records.hpp"

#include <cstdlib>
#include <cstring>
#include <tuple>

#include "frame/text.hpp"

namespace dimcase {

// The hook runs first because writeFailed() ends the run; markInChunks() stops its jobs through
// it.
void Sink::failed() {
  if (beforeFailure) beforeFailure();
  writeFailed();
  std::abort();  // not reached: writeFailed() ends the run
}

std::string_view recordName(std::string_view header, std::string&) { return header.substr(1); }

// Leaves m past the marks used, so the next piece carries on there. Marks must ascend from `at`: a
// smaller one wraps in the unsigned subtraction and ends the loop. For ACGT at 10 with marks 11,
// 11, the output is A, c, GT; the second 11 gives k = 1, below done = 2.
void writeMarked(Sink& sink, std::string_view bytes, uint64_t at, const uint64_t*& m,
                 const uint64_t* mEnd) {
  uint64_t done = 0;  // bytes written
  for (; m != mEnd && *m - at < bytes.size(); ++m) {
    const uint64_t k = *m - at;
    if (k < done) continue;  // a repeated position, written already
    if (k > done) sink.put(bytes.substr(done, k - done));
    const char c = lowered(bytes[k]);
    sink.put(std::string_view(&c, 1));
    done = k + 1;
  }
  if (done < bytes.size()) sink.put(bytes.substr(done));
}

void writeMarked(Sink& sink, frame::LineStore& text, const frame::SequenceLines& seq,
                 const uint64_t* m, const uint64_t* mEnd) {
  // Short lines apart from each other are joined here, lowered in place
  // and written a buffer at a time; longer pieces go out from the text.
  constexpr size_t kJoinBytes = 4096, kJoinedLine = 256;
  char joined[kJoinBytes];
  size_t held = 0;  // bytes in joined
  uint64_t at = 0;  // position of the next piece's first byte in the sequence
  auto flush = [&] {
    if (held == 0) return;
    // The held bytes end at `at`, which moves on only after a piece is taken in.
    markInPlace(joined, held, at - held, m, mEnd);
    sink.put(std::string_view(joined, held));
    held = 0;
  };
  auto piece = [&](uint64_t offset, uint64_t length) {
    const std::string_view bytes = text.bytes(offset, length);
    if (!text.mapped()) {
      flush();
      markInPlace(text.copiedText(offset), length, at, m, mEnd);
      sink.put(bytes);
    } else if (length <= kJoinedLine) {
      if (held + length > kJoinBytes) flush();
      std::memcpy(joined + held, bytes.data(), length);
      held += length;
    } else {
      flush();
      writeMarked(sink, bytes, at, m, mEnd);
    }
    at += length;
  };
  for (size_t r = 0; r < seq.runCount(); ++r) {
    const frame::LineRun& run = seq.run(r);
    // No line ends lie between these lines, so the run is one piece: widths 60, 60 and a last 25
    // give 2 * 60 + 25 = 145 bytes.
    if (run.pitch == run.width) {
      piece(run.offset, (run.count - 1) * run.width + run.lastLength);
    } else {
      for (uint64_t i = run.firstLine; i < run.endLine(); ++i)
        piece(run.lineOffset(i), run.lineLength(i));
    }
  }
  flush();
}

void markInPlace(char* p, size_t n, uint64_t at, const uint64_t*& m, const uint64_t* mEnd) {
  for (; m != mEnd && *m - at < n; ++m) p[*m - at] = lowered(p[*m - at]);
}

// Built at the first call, so the site list must be complete by then.
const SitePositions& sitePositions(Tables& t) {
  if (!t.positions.built()) t.positions.build(t.sites);
  return t.positions;
}

void markRecord(Tables& t, uint32_t siteName, std::string_view name, uint64_t length, Sink& sink) {
  if (siteName == frame::NameTable::kNone) return;
  markSites(t.sites, siteName, length, t.outside);
  for (uint32_t i : t.outside) {
    const Site& s = t.sites.sites[i];
    // A muted warning is still passed on to be counted, without building its text.
    sink.warnSite(s.vcfLine, sink.quiet() ? std::string() : outsideReason(s, name, length));
  }
}

namespace {

// Marks the sites of the open record's name and prints the record.
void finishRecord(Tables& t, Sink& sink) {
  // A named record without sequence lines has no current sequence and prints as its header and an
  // empty line.
  const uint32_t id = t.fasta.current();
  const frame::SequenceLines seq =
      id == frame::LineStore::kNone ? frame::SequenceLines() : t.fasta.lines(id);
  const std::string_view name = t.fasta.currentName();
  markRecord(t, t.openSites, name, seq.length(), sink);
  sink.put(">");
  sink.put(name);
  sink.put("\n");
  const uint64_t* m = nullptr;
  const uint64_t* mEnd = nullptr;
  if (t.openSites != frame::NameTable::kNone)
    std::tie(m, mEnd) = sitePositions(t).range(t.openSites, 0, seq.length());
  writeMarked(sink, t.fasta, seq, m, mEnd);
  sink.put("\n");
}

}  // namespace

void addOtherFastaLine(Tables& t, std::string_view line, uint64_t lineNumber, Sink& sink) {
  // A '>' anywhere makes a header, and its first byte is dropped whatever it is: AC>x opens the
  // record C>x.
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
  // Lines under no name are printed nowhere, so their bytes need not be
  // kept; they are only counted.
  if (!t.open) return loseLines(t, 1, lineNumber);
  t.fasta.addLine(line);
}

// No header follows the last record, so it ends here.
void finishFasta(Tables& t, Sink& sink) {
  if (t.open) finishRecord(t, sink);
  t.open = false;
}

std::string lostLinesReason(uint64_t n) {
  char num[24];
  std::string r(num, frame::writeDecimal(num, static_cast<int64_t>(n)));
  r += n == 1 ? " sequence line belongs" : " sequence lines belong";
  r += " to no named record (the first is here) and ";
  r += n == 1 ? "is" : "are";
  r += " not printed";
  return r;
}

}  // namespace dimcase
