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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frame.hpp"

namespace dimcase {

inline constexpr std::string_view kUsage = "Lacking of input file(VCFfile or fastafile)!\n";
inline constexpr size_t kNone = SIZE_MAX;

// ---- names ------------------------------------------------------------------

// Every sequence name of both inputs, stored once in one byte string and
// indexed by open addressing; an id (0, 1, 2, ... in order of first sight)
// indexes the per-name tables. Adding a name costs no allocation of its own.
class NameTable {
 public:
  // The id of name, or kNone when it has none.
  size_t find(std::string_view name) const {
    if (slots_.empty()) return kNone;
    uint64_t h = hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      size_t s = slots_[i];
      if (s == 0) return kNone;
      if (hashes_[s - 1] == h && this->name(s - 1) == name) return s - 1;
    }
  }

  // The id of name, given a new one when the name is new.
  size_t intern(std::string_view name) {
    size_t id = find(name);
    if (id != kNone) return id;
    id = hashes_.size();
    bytes_.append(name);
    starts_.push_back(bytes_.size());
    hashes_.push_back(hash(name));
    if (2 * (id + 1) > slots_.size()) {
      rehash(slots_.empty() ? 16 : 2 * slots_.size());
    } else {
      place(id);
    }
    return id;
  }

  // Valid until the next intern().
  std::string_view name(size_t id) const {
    return std::string_view(bytes_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }
  size_t size() const { return hashes_.size(); }

 private:
  static uint64_t hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  void place(size_t id) {
    size_t i = hashes_[id] & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = id + 1;
  }
  void rehash(size_t n) {
    slots_.assign(n, 0);
    mask_ = n - 1;
    for (size_t id = 0; id < hashes_.size(); ++id) place(id);
  }

  std::string bytes_;
  std::vector<size_t> starts_{0};  // name id's bytes: [starts_[id], starts_[id + 1])
  std::vector<uint64_t> hashes_;   // by name id
  std::vector<size_t> slots_;      // name id + 1; 0 marks a free slot
  size_t mask_ = 0;
};

// ---- the sequence bytes -----------------------------------------------------

// One block holding the bytes of every sequence line, in file order, so each
// record's bytes are contiguous. Reserved once to the FASTA file's size it is
// never moved for a regular file, since the sequence bytes are fewer than the
// file's bytes; only an input of unknown size (a pipe) makes it grow.
class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;
  ~ByteArena() { std::free(data_); }

  // Room for n bytes in all, when the system grants it; the size is only a
  // hint (a compressed input's is an estimate), so a refusal is no failure.
  void reserve(size_t n) {
    if (n <= cap_) return;
    if (void* p = std::realloc(data_, n)) {
      data_ = static_cast<char*>(p);
      cap_ = n;
    }
  }
  void append(std::string_view s) {
    if (s.empty()) return;
    if (s.size() > cap_ - size_) resize(size_ + (s.size() > size_ ? s.size() : size_) + 4096);
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }

 private:
  void resize(size_t n) {
    // Doubling; for a block this large the C library's realloc moves the
    // pages by remapping them, not by copying.
    void* p = std::realloc(data_, n);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = n;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// ---- tables -----------------------------------------------------------------

// A low-quality site, linked to the next site of the same name in VCF order.
struct Site {
  int64_t index_int;  // POS read as a decimal number; 0 when it is not one
  uint64_t vcfLine;   // the VCF line that gave it, for warnings
  size_t next;        // next site of the same name, or kNone
  bool numeric;       // POS was a decimal number
};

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
inline void appendLinked(Items& items, size_t& first, size_t& last, size_t i) {
  if (last == kNone)
    first = i;
  else
    items[last].next = i;
  last = i;
}

struct Tables {
  NameTable names;                 // names of both inputs; ids index entries
  std::vector<NameEntry> entries;  // by name id
  std::vector<Site> VCFmaps;       // every site; a name's sites are linked
  ByteArena fastamaps;             // the bytes of all sequences
  std::vector<Piece> pieces;       // a name's sequence is its pieces joined

  // A FASTA file whose lines stay valid to the end of the run (mapped):
  // its sequence lines are kept as spans of it, not copied.
  const char* mapped = nullptr;  // the mapping's first byte; nullptr: copy
  std::vector<Span> spans;       // mapped lines, in file order
  std::vector<size_t> marks;     // marked positions, by piece

  // Reading the FASTA file.
  size_t seqname = kNone;   // name id of the open record; kNone: none open
  size_t recordStart = 0;   // where the open record's bytes (mapped: spans) begin
  size_t recordLength = 0;  // mapped: bytes of the open record so far
  uint64_t lostLines = 0;   // sequence lines under no named record
  uint64_t firstLostLine = 0;

  size_t intern(std::string_view name) {
    size_t id = names.intern(name);
    if (id == entries.size()) entries.emplace_back();
    return id;
  }

  // Every FASTA line handed out from now on is a substring of mapping,
  // valid to the end of the run: keep spans of it instead of copies.
  void keepInPlace(std::string_view mapping) { mapped = mapping.data(); }
};

// ---- first phase: the low-quality site list -----------------------------------

// The body for each trimmed VCF line; line is its 1-based number.
inline void addSite(Tables& t, std::string_view VCFraw, uint64_t line) {
  if (VCFraw.find('#') != std::string_view::npos) return;
  // Only fields 1 and 2 are used; at least two fields means one tab or more.
  size_t tab = VCFraw.find('\t');
  if (tab == std::string_view::npos) return;
  if (!frame::contains(VCFraw, "LOWQUAL")) return;
  std::string_view lineblocks[2] = {VCFraw.substr(0, tab), VCFraw.substr(tab + 1)};
  lineblocks[1] = lineblocks[1].substr(0, lineblocks[1].find('\t'));
  size_t id = t.intern(lineblocks[0]);
  // POS is read now rather than at marking: the same reading, done once.
  size_t s = t.VCFmaps.size();
  t.VCFmaps.push_back(Site{frame::readDecimal(lineblocks[1]), line, kNone,
                           frame::isDecimal(lineblocks[1])});
  NameEntry& e = t.entries[id];
  appendLinked(t.VCFmaps, e.firstSite, e.lastSite, s);
}

// ---- second phase: marking and printing -------------------------------------

// Appends a name to a warning, a long one cut short so that the warning
// stays one short line (a FASTA header may be megabytes long).
inline void appendName(std::string& r, std::string_view name) {
  constexpr size_t kShown = 100;
  r.append(name.substr(0, kShown));
  if (name.size() > kShown) r += "...";
}

// Why a site is outside the sequence `name` of `length` bytes.
inline std::string outsideReason(const Site& s, std::string_view name, size_t length) {
  std::string r;
  char num[24];
  if (!s.numeric) {
    r = "POS is not a number; site on ";
    appendName(r, name);
    r += "; site not marked";
    return r;
  }
  r = "POS ";
  r.append(num, frame::writeDecimal(num, s.index_int));
  if (s.index_int < 1) {
    r += " is before the first base of ";
    appendName(r, name);
  } else {
    r += " is past the last base of ";
    appendName(r, name);
    r += " (";
    r.append(num, frame::writeDecimal(num, static_cast<int64_t>(length)));
    r += length == 1 ? " byte)" : " bytes)";
  }
  r += "; site not marked";
  return r;
}

// Writes a piece kept in a mapped file: its lines from the mapping, the
// runs between marked positions in one write each, and each marked byte
// lower-cased (A to Z only) on its own.
template <class Sink>
void writeInPlace(const Tables& t, const Piece& piece, Sink& sink) {
  const size_t* m = t.marks.data() + piece.markBegin;
  const size_t* const mEnd = t.marks.data() + piece.markEnd;
  size_t at = 0;  // position of the current line's first byte in the piece
  for (size_t s = piece.offset; s != piece.spanEnd; ++s) {
    const Span& span = t.spans[s];
    for (size_t k = 0; k < span.count; ++k) {
      const char* line = t.mapped + span.offset + k * span.stride;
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
  size_t id = t.seqname;
  const bool inPlace = t.mapped != nullptr;
  size_t len = inPlace ? t.recordLength : t.fastamaps.size() - t.recordStart;
  Piece* piece = nullptr;  // this record's, when it has bytes
  if (len > 0) {
    size_t p = t.pieces.size();
    t.pieces.push_back(Piece{t.recordStart, len, kNone});
    if (inPlace) t.pieces[p].spanEnd = t.spans.size();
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
  char* rec = inPlace ? nullptr : t.fastamaps.data() + t.recordStart;
  if (len > 0) piece = &t.pieces.back();
  const size_t markBegin = t.marks.size();
  std::string_view name = t.names.name(id);
  size_t prev = kNone;
  for (size_t i = e.firstSite; i != kNone;) {
    const Site& s = t.VCFmaps[i];
    const size_t next = s.next;
    if (s.index_int >= 1 && static_cast<uint64_t>(s.index_int) <= e.length) {
      size_t pos = static_cast<size_t>(s.index_int) - 1;  // len_int is 1: one byte
      if (pos >= before) {
        if (inPlace) {
          t.marks.push_back(pos - before);
        } else {
          char& c = rec[pos - before];
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
      }
      if (prev == kNone) {
        e.firstSite = next;
      } else {
        t.VCFmaps[prev].next = next;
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
    if (inPlace) {
      writeInPlace(t, t.pieces[p], sink);
    } else {
      sink.write(std::string_view(t.fastamaps.data() + t.pieces[p].offset, t.pieces[p].length));
    }
  }
  sink.write("\n");
}

// The body for each trimmed FASTA line; line is its 1-based number.
template <class Sink>
void addFastaLine(Tables& t, std::string_view fastaraw, uint64_t line, Sink& sink) {
  if (fastaraw.empty()) return;
  if (std::memchr(fastaraw.data(), '>', fastaraw.size()) != nullptr) {
    if (t.seqname != kNone) finishRecord(t, sink);
    std::string_view name = fastaraw.substr(1);
    t.seqname = name.empty() ? kNone : t.intern(name);
    t.recordStart = t.mapped ? t.spans.size() : t.fastamaps.size();
    t.recordLength = 0;
    return;
  }
  if (t.seqname == kNone) {
    // Before the first header or after a ">" alone: printed nowhere, so
    // the bytes need not be kept; they are only counted.
    if (t.lostLines++ == 0) t.firstLostLine = line;
    return;
  }
  if (t.mapped == nullptr) {
    t.fastamaps.append(fastaraw);
    return;
  }
  // The line joins the open record's last span when it continues its
  // pattern (same length, same distance from the line before).
  size_t offset = static_cast<size_t>(fastaraw.data() - t.mapped);
  t.recordLength += fastaraw.size();
  if (t.spans.size() > t.recordStart) {
    Span& last = t.spans.back();
    if (last.length == fastaraw.size()) {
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
  t.spans.push_back(Span{offset, fastaraw.size(), 0, 1});
}

// After the last FASTA line: the open record, if any, ends.
template <class Sink>
void finishFasta(Tables& t, Sink& sink) {
  if (t.seqname != kNone) finishRecord(t, sink);
  t.seqname = kNone;
}

// Sequence lines before the first header or after a ">" alone.
inline std::string lostLinesReason(uint64_t n) {
  char num[24];
  std::string r(num, frame::writeDecimal(num, static_cast<int64_t>(n)));
  r += n == 1 ? " sequence line belongs" : " sequence lines belong";
  r += " to no named record (the first is here) and ";
  r += n == 1 ? "is" : "are";
  r += " not printed";
  return r;
}

// Standard output and warnings of a run.
struct RunSink {
  frame::Run& run;
  const frame::Input& vcf;
  void write(std::string_view s) { run.write(s); }
  void warnSite(uint64_t line, std::string_view what) { run.warn(vcf, line, what); }
  // Warnings past the frame's limit are only counted, not shown.
  bool quiet() const { return run.warnings() >= frame::kWarningLimit; }
};

}  // namespace dimcase

#ifndef QUORVEL_NO_MAIN
int main(int argc, char** argv) {
  using namespace dimcase;
  frame::Run run("dimcase", argc, argv);
  try {
    auto [VCFFilename, fastafilename] = run.requireInputs(kUsage);
    Tables t;
    frame::Input& vcf = run.openInput(VCFFilename, frame::InputKind::kVariants);
    run.readAll(vcf, frame::seqTrim,
                [&](std::string_view VCFraw) { addSite(t, VCFraw, vcf.lineNumber()); });

    frame::Input& fasta = run.openKept(fastafilename);
    if (fasta.stable()) {
      t.keepInPlace(fasta.mapping());
    } else {
      t.fastamaps.reserve(fasta.sizeHint());
    }
    RunSink sink{run, vcf};
    run.readAll(fasta, frame::seqTrim, [&](std::string_view fastaraw) {
      addFastaLine(t, fastaraw, fasta.lineNumber(), sink);
    });
    finishFasta(t, sink);
    if (t.lostLines > 0) run.warn(fasta, t.firstLostLine, lostLinesReason(t.lostLines));
  } catch (const std::bad_alloc&) {
    run.note("out of memory");
    run.endRun(true);
  }
  run.endRun();
}
#endif
