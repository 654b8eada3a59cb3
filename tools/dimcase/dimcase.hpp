// dimcase VCF FASTA
//
// Prints every record of the FASTA file again, its sequence joined onto one
// line, with the base at each low-quality VCF site turned to lower case.
//
// First the VCF file: a line that holds no '#', has at least two tab-separated
// fields and holds "LOWQUAL" anywhere gives one site, field 2 (POS) under the
// name in field 1 (CHROM). Then the FASTA file: a line holding '>' anywhere is
// a header, and the record's name is that line without its first byte. When
// a record ends (the next header, or the end of the file) its sites are
// lower-cased and it is printed as ">name\nsequence\n". A name that heads a
// second record continues the sequence of the first, marks included.
//
// Exit status 1 when a site falls outside its record or when sequence lines
// belong to no named record; each is reported on standard error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "frame/run.hpp"

namespace dimcase {


inline constexpr std::string_view kUsage = "Lacking of input file(VCFfile or fastafile)!\n";
inline constexpr frame::CommandLine kCommandLine{
    .usage = kUsage,
    .synopsis = "dimcase [OPTION]... VCF FASTA\n",
    .about = "Prints the records of FASTA again, each sequence on one line, with the base at\n"
             "every low-quality site of VCF (a line holding LOWQUAL: CHROM, POS) in lower\n"
             "case.\n",
    .outputHelp = "write the FASTA records to FILE instead of standard output\n"
                  "                        (FILE is replaced only when the run completes)\n",
    .outputIsRecords = true,
};
inline constexpr size_t kNone = SIZE_MAX;

// ---- tables -----------------------------------------------------------------

// A low-quality site, linked to the next site of the same name in VCF order.
struct Site {
  int64_t pos;  // POS read as a decimal number; 0 when it is not one
  uint64_t vcfLine;   // the VCF line that gave it, for warnings
  size_t next;        // next site of the same name, or kNone
  bool numeric;       // POS was a decimal number
};

// Why a site is outside the sequence `name` of `length` bytes.
std::string outsideReason(const Site& s, std::string_view name, size_t length);

// Sequence lines of a mapped FASTA file, left where they lie: `count` lines
// of `length` bytes each, the first at `offset` in the mapping and each next
// one `stride` bytes further on. A file of equal lines makes one span per
// record (and one for its last, shorter line), so the spans take next to no
// memory whatever the number of lines.
struct Span {
  size_t offset;
  size_t length;
  size_t stride;
  size_t count;
};

// The bytes that one record added to its name's sequence. Copied, they are
// arena bytes [offset, offset + length); left in a mapped file they are the
// lines of spans [offset, spanEnd), and the record's marked positions
// (counted from the piece's first byte, ascending, repeats allowed) are
// marks [markBegin, markEnd), lower-cased as the piece is written out.
struct Piece {
  size_t offset;  // in the arena, or the first span
  size_t length;  // bytes
  size_t next;    // next piece of the same name, or kNone
  size_t spanEnd = 0;
  size_t markBegin = 0, markEnd = 0;
};

struct NameEntry {
  size_t firstSite = kNone, lastSite = kNone;
  size_t firstPiece = kNone, lastPiece = kNone;
  size_t length = 0;  // bytes of the name's sequence in all finished records
};

// Appends item i (already in `items`) to the list that runs from first to
// last through the items' `next` links.
template <class Items>
void appendLinked(Items& items, size_t& first, size_t& last, size_t i) {
  if (last == kNone)
    first = i;
  else
    items[last].next = i;
  last = i;
}

struct Tables {
  frame::NameTable names;          // names of both inputs; ids index entries
  std::vector<NameEntry> entries;  // by name id
  std::vector<Site> sites;       // every site; a name's sites are linked
  frame::ByteArena sequenceBytes;  // the bytes of all sequences, when copied
  std::vector<Piece> pieces;       // a name's sequence is its pieces joined

  // A FASTA file whose lines stay valid to the end of the run (mapped):
  // its sequence lines are kept as spans of it, not copied.
  const char* mapping = nullptr;  // the mapping's first byte; nullptr: copy
  std::vector<Span> spans;       // mapped lines, in file order
  std::vector<size_t> marks;     // marked positions, by piece

  // Reading the FASTA file.
  size_t openName = kNone;   // name id of the open record; kNone: none open
  size_t recordStart = 0;   // where the open record's bytes (mapped: spans) begin
  size_t recordLength = 0;  // mapped: bytes of the open record so far
  uint64_t lostLines = 0;   // sequence lines under no named record
  uint64_t firstLostLine = 0;

  size_t intern(std::string_view name) {
    size_t id = names.intern(name);
    if (id == entries.size()) entries.emplace_back();
    return id;
  }

  // Every FASTA line handed out from now on is a substring of text (a
  // mapped input's mapping), valid to the end of the run: keep spans of it
  // instead of copies.
  void useMapping(std::string_view text) { mapping = text.data(); }
};

// ---- first phase: the low-quality site list -----------------------------------


// ---- second phase: marking and printing -------------------------------------



// Writes a piece kept in a mapped file: its lines from the mapping, the
// runs between marked positions in one write each, and each marked byte
// lower-cased (A to Z only) on its own.
template <class Sink>
void writeMapped(const Tables& t, const Piece& piece, Sink& sink) {
  const size_t* m = t.marks.data() + piece.markBegin;
  const size_t* const mEnd = t.marks.data() + piece.markEnd;
  size_t at = 0;  // position of the current line's first byte in the piece
  for (size_t s = piece.offset; s != piece.spanEnd; ++s) {
    const Span& span = t.spans[s];
    for (size_t k = 0; k < span.count; ++k) {
      const char* line = t.mapping + span.offset + k * span.stride;
      size_t done = 0;  // bytes of this line written
      for (; m != mEnd && *m - at < span.length; ++m) {
        size_t i = *m - at;
        if (i < done) continue;  // a repeated position, written already
        if (i > done) sink.write(std::string_view(line + done, i - done));
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        sink.write(std::string_view(&c, 1));
        done = i + 1;
      }
      if (done < span.length) sink.write(std::string_view(line + done, span.length - done));
      at += span.length;
    }
  }
}

// Marks the sites of the open record and prints it. A Sink has
// write(std::string_view) for standard output and
// warnSite(uint64_t vcf_line, std::string_view what) for a site that falls
// outside the record.
template <class Sink>
void finishRecord(Tables& t, Sink& sink) {
  size_t id = t.openName;
  const bool mapped = t.mapping != nullptr;
  size_t len = mapped ? t.recordLength : t.sequenceBytes.size() - t.recordStart;
  Piece* piece = nullptr;  // this record's, when it has bytes
  if (len > 0) {
    size_t p = t.pieces.size();
    t.pieces.push_back(Piece{t.recordStart, len, kNone});
    if (mapped) t.pieces[p].spanEnd = t.spans.size();
    NameEntry& e = t.entries[id];
    appendLinked(t.pieces, e.firstPiece, e.lastPiece, p);
  }
  NameEntry& e = t.entries[id];
  // The earlier records of this name were marked with these same sites when
  // they ended, so only a site beyond them has work left: it lies in this
  // record's bytes.
  size_t before = e.length;
  e.length += len;
  //
  // A site inside the sequence stays inside (the length only grows) and is
  // marked once, so it leaves the name's list here: a name that heads many
  // records walks only the sites still outside, each a warning anyway.
  // Past the frame's warning limit the reasons are not shown, so a sink
  // that can say so (quiet()) gets them unwritten.
  // Copied bytes are lower-cased where they lie; a mapped file's cannot be,
  // so the record keeps the positions and the bytes change on the way out.
  char* rec = mapped ? nullptr : t.sequenceBytes.data() + t.recordStart;
  if (len > 0) piece = &t.pieces.back();
  const size_t markBegin = t.marks.size();
  std::string_view name = t.names.name(id);
  size_t prev = kNone;
  for (size_t i = e.firstSite; i != kNone;) {
    const Site& s = t.sites[i];
    const size_t next = s.next;
    if (s.pos >= 1 && static_cast<uint64_t>(s.pos) <= e.length) {
      size_t pos = static_cast<size_t>(s.pos) - 1;  // len_int is 1: one byte
      if (pos >= before) {
        if (mapped) {
          t.marks.push_back(pos - before);
        } else {
          char& c = rec[pos - before];
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
      }
      if (prev == kNone) {
        e.firstSite = next;
      } else {
        t.sites[prev].next = next;
      }
      if (e.lastSite == i) e.lastSite = prev;
    } else {
      bool quiet = false;
      if constexpr (requires { sink.quiet(); }) quiet = sink.quiet();
      sink.warnSite(s.vcfLine, quiet ? std::string() : outsideReason(s, name, e.length));
      prev = i;
    }
    i = next;
  }
  if (piece != nullptr) {
    // A marked position lies in this record's bytes (pos >= before), so
    // marks exist only when the record has bytes, hence a piece.
    piece->markBegin = markBegin;
    piece->markEnd = t.marks.size();
    std::sort(t.marks.begin() + static_cast<std::ptrdiff_t>(markBegin), t.marks.end());
  }
  sink.write(">");
  sink.write(name);
  sink.write("\n");
  for (size_t p = e.firstPiece; p != kNone; p = t.pieces[p].next) {
    if (mapped) {
      writeMapped(t, t.pieces[p], sink);
    } else {
      sink.write(std::string_view(t.sequenceBytes.data() + t.pieces[p].offset, t.pieces[p].length));
    }
  }
  sink.write("\n");
}

// The body for each trimmed FASTA line; lineNumber is its 1-based number.
template <class Sink>
void addFastaLine(Tables& t, std::string_view line, uint64_t lineNumber, Sink& sink) {
  if (line.empty()) return;
  if (std::memchr(line.data(), '>', line.size()) != nullptr) {
    if (t.openName != kNone) finishRecord(t, sink);
    std::string_view name = line.substr(1);
    t.openName = name.empty() ? kNone : t.intern(name);
    t.recordStart = t.mapping ? t.spans.size() : t.sequenceBytes.size();
    t.recordLength = 0;
    return;
  }
  if (t.openName == kNone) {
    // Before the first header or after a ">" alone: printed nowhere, so
    // the bytes need not be kept; they are only counted.
    if (t.lostLines++ == 0) t.firstLostLine = lineNumber;
    return;
  }
  if (t.mapping == nullptr) {
    t.sequenceBytes.append(line);
    return;
  }
  // The line joins the open record's last span when it continues its
  // pattern (same length, same distance from the line before).
  size_t offset = static_cast<size_t>(line.data() - t.mapping);
  t.recordLength += line.size();
  if (t.spans.size() > t.recordStart) {
    Span& last = t.spans.back();
    if (last.length == line.size()) {
      if (last.count == 1) {
        last.stride = offset - last.offset;
        last.count = 2;
        return;
      }
      if (offset - last.offset == last.count * last.stride) {
        ++last.count;
        return;
      }
    }
  }
  t.spans.push_back(Span{offset, line.size(), 0, 1});
}

// After the last FASTA line: the open record, if any, ends.
template <class Sink>
void finishFasta(Tables& t, Sink& sink) {
  if (t.openName != kNone) finishRecord(t, sink);
  t.openName = kNone;
}




// The body for each trimmed VCF line; lineNumber is its 1-based number.
void addSite(Tables& t, std::string_view line, uint64_t lineNumber);

// Sequence lines before the first header or after a ">" alone.
std::string lostLinesReason(uint64_t n);

// The whole run, inside Run::execute.
void runDimcase(frame::Run& run);

}  // namespace dimcase
