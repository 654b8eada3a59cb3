// fragpull FASTAFILE COORDFILE
//
// Loads the FASTA file into a line store, then prints one FASTA record per
// coordinate line: field 1 as the header, and as the sequence the regions of
// field 5 ("s_e|s_e|..."), cut out of the sequence that field 2 names by
// arithmetic on that sequence's line width. A coordinate line that cannot be
// cut as a whole prints nothing: it gets one warning and the run ends with
// status 1.
#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame.hpp"

namespace fragpull {

inline constexpr std::string_view kUsage = "Lacking of input file(fastafile or samfile)!\n";

// ---- the FASTA line store -------------------------------------------------

// The store's byte arena: one growable block holding every stored line.
// Blocks of 32 MiB and more come straight from mmap with transparent huge
// pages requested, and grow by mremap, so that growing never copies them or
// holds two of them at once. The arena is the size of the FASTA file, and
// faulting it in 4 KiB pages was the largest cost of loading it: loading the
// 300 MB benchmark genome took a median 0.39 s with huge pages against 0.79 s
// without (system time 0.11 s against 0.31 s; five runs each, warm page
// cache). Smaller blocks come from malloc. A plain FASTA file is not copied
// at all: main keeps its lines in the file's mapping (FastaStore::keepLinesIn),
// so the arena serves pipes and gzip files.
class ByteArena {
 public:
  ByteArena() = default;
  ~ByteArena() { release(data_, cap_); }
  ByteArena(ByteArena&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  ByteArena& operator=(ByteArena&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    return *this;
  }
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void reserve(size_t n) {
    if (n > cap_) regrow(n);
  }
  void append(std::string_view s) {
    if (s.empty()) return;
    if (s.size() > cap_ - size_) {
      if (s.size() > SIZE_MAX / 2 - size_) throw std::bad_alloc();
      size_t want = size_ + s.size();
      regrow(want > 2 * cap_ ? want : 2 * cap_);
    }
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }

 private:
  static constexpr size_t kMapped = size_t{32} << 20;

  static void askHugePages([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, n, MADV_HUGEPAGE);  // only a request; without it pages are small
#endif
  }
  static void release(char* p, size_t cap) {
    if (p == nullptr) return;
    if (cap >= kMapped)
      ::munmap(p, cap);
    else
      std::free(p);
  }
  void regrow(size_t n) {
    char* p;
    if (n >= kMapped && cap_ >= kMapped) {
      void* q = ::mremap(data_, cap_, n, MREMAP_MAYMOVE);
      if (q == MAP_FAILED) throw std::bad_alloc();
      p = static_cast<char*>(q);
      askHugePages(p, n);
    } else {
      if (n >= kMapped) {
        void* q = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (q == MAP_FAILED) throw std::bad_alloc();
        p = static_cast<char*>(q);
        askHugePages(p, n);
      } else {
        p = static_cast<char*>(std::malloc(n));
        if (p == nullptr) throw std::bad_alloc();
      }
      if (size_ > 0) std::memcpy(p, data_, size_);
      release(data_, cap_);
    }
    data_ = p;
    cap_ = n;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Consecutive stored lines of one sequence that lie at one pitch in the
// store's bytes, every line but the last `stride` bytes long. In the arena
// the lines lie back to back (pitch = stride); in a mapped file each is
// followed by its line feed (pitch = stride + 1). A fixed-width sequence is
// one run however many lines it has; a line of another length, or lines of
// another name or an empty line in between, start a new run. So the index
// costs a few words per sequence, and a region inside an arena run of the
// line width is one contiguous stretch of the arena.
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
  uint64_t nameOff = 0, nameLen = 0;  // the name's bytes in FastaStore::nameBytes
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
// once keepLinesIn() has named the mapped FASTA file they are views into,
// held as offsets into that mapping with no copy at all. A name is present
// only once a line has been stored under it, so every sequence has a line
// and W >= 1.
//
// The names form an open-addressing table with linear probing: `slots` has a
// power-of-two size at least twice the number of names, and a slot holds a
// name's hash and its index in `seqs` plus one (0 marks an empty slot); the
// name's bytes are in `nameBytes`. A lookup usually touches one slot and one
// name, and growing the table moves slots, never names.
struct FastaStore {
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Slot {
    uint64_t hash = 0;
    uint64_t seq = 0;
  };

  ByteArena arena;             // the lines, when they are copied
  const char* kept = nullptr;  // else the start of the mapping that holds them
  ByteArena nameBytes;
  std::vector<Slot> slots;
  std::deque<SeqLines> seqs;  // a deque: no doubling copy, nor twice the room

  // Building state: the current name `chr`, and its entry once it has one.
  std::string chr;
  size_t current = kNone;

  // For a sequence of many runs (ragged line widths; indexRuns()): per run,
  // the first run at or after it that holds a line shorter than the width,
  // or the run count. A region check jumps over the runs between, whose
  // every line holds the whole width.
  std::unordered_map<const SeqLines*, std::vector<uint64_t>> shortRuns;

  static uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
  std::string_view nameOf(const SeqLines& seq) const {
    return std::string_view(nameBytes.data() + seq.nameOff, static_cast<size_t>(seq.nameLen));
  }
  // The index in seqs of a name with hash h, or kNone.
  size_t find(std::string_view name, uint64_t h) const {
    if (slots.empty()) return kNone;
    const size_t mask = slots.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.seq == 0) return kNone;
      if (slot.hash == h && nameOf(seqs[slot.seq - 1]) == name) return slot.seq - 1;
    }
  }
  // Adds a name that find() did not find; returns its index in seqs.
  size_t add(std::string_view name, uint64_t h) {
    if (seqs.size() + 1 > slots.size() / 2) {
      std::vector<Slot> old = std::move(slots);
      slots.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
      for (const Slot& slot : old)
        if (slot.seq != 0) place(slot);
    }
    SeqLines& seq = seqs.emplace_back();
    seq.nameOff = nameBytes.size();
    seq.nameLen = name.size();
    nameBytes.append(name);
    place(Slot{h, seqs.size()});
    return seqs.size() - 1;
  }
  void place(const Slot& slot) {
    const size_t mask = slots.size() - 1;
    size_t i = static_cast<size_t>(slot.hash) & mask;
    while (slots[i].seq != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }

  // The lines of a name, or nullptr when the name has none.
  const SeqLines* linesOf(std::string_view name) const {
    size_t i = find(name, hashOf(name));
    return i == kNone ? nullptr : &seqs[i];
  }
  // Before the first line: every line stored from now on is a substring of
  // `mapping` (a stable frame::Input's mapping(), alive to the end of the
  // run), handed over in file order, and is kept there instead of copied.
  void keepLinesIn(std::string_view mapping) { kept = mapping.data(); }
  bool mapped() const { return kept != nullptr; }

  std::string_view bytes(uint64_t off, uint64_t len) const {
    return std::string_view((kept != nullptr ? kept : arena.data()) + off,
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
// while it fills.
inline void reserveStore(FastaStore& seqmaps, uint64_t size) {
  if (size == 0 || size >= SIZE_MAX / 2) return;
  try {
    seqmaps.arena.reserve(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    // Only a hint (a gzip trailer may claim 4 GiB for a few bytes): the
    // arena grows as the lines come, and fails only if they need it.
  }
}

// After the first phase: the short-run index of every sequence of more than
// `minRuns` runs (FastaStore::shortRuns). Without it a check that finds
// nothing wrong walks every run that its region covers, so a million bad
// coordinate lines against a ragged sequence of a million runs took hours.
inline void indexRuns(FastaStore& seqmaps, size_t minRuns = 16) {
  for (const SeqLines& seq : seqmaps.seqs) {
    const size_t n = seq.runCount();
    if (n <= minRuns) continue;
    std::vector<uint64_t>& next = seqmaps.shortRuns[&seq];
    next.assign(n, n);
    for (size_t r = n; r-- > 0;) {
      const LineRun& run = seq.run(r);
      const bool hasShort = (run.count > 1 && run.stride < seq.width) || run.lastLen < seq.width;
      next[r] = hasShort ? r : r + 1 < n ? next[r + 1] : n;
    }
  }
}

// The body of the first phase: one FASTA line, trimmed by lfTrim.
inline void storeLine(FastaStore& seqmaps, std::string_view fastaraw) {
  // A header, wherever the '>' is. The char overload of find is a memchr at
  // every optimisation level; the one-byte substring search that
  // frame::contains does becomes one only at -O3. At -O2 it stepped through
  // each line a byte at a time: 90 M instructions against 51 M to load a
  // 10 MB genome.
  if (fastaraw.find('>') != std::string_view::npos) {
    // The name is the whole line without its '>'s.
    seqmaps.chr.clear();
    for (char c : fastaraw)
      if (c != '>') seqmaps.chr.push_back(c);
    seqmaps.current = FastaStore::kNone;
    return;
  }
  if (fastaraw.empty()) return;
  if (seqmaps.current == FastaStore::kNone) {
    const uint64_t h = FastaStore::hashOf(seqmaps.chr);
    const size_t i = seqmaps.find(seqmaps.chr, h);
    seqmaps.current = i != FastaStore::kNone ? i : seqmaps.add(seqmaps.chr, h);
  }
  SeqLines& seq = seqmaps.seqs[seqmaps.current];
  // Kept in the mapping, a line is followed there by its line feed; copied,
  // by the next copied line.
  uint64_t off, gap;
  if (seqmaps.kept != nullptr) {
    off = static_cast<uint64_t>(fastaraw.data() - seqmaps.kept);
    gap = 1;
  } else {
    off = seqmaps.arena.size();
    gap = 0;
    seqmaps.arena.append(fastaraw);
  }
  const uint64_t len = fastaraw.size();
  if (seq.lines == 0) {
    seq.width = len;
    seq.lines = 1;
    seq.first = LineRun{0, off, 1, len, len, len + gap};
    return;
  }
  LineRun& r = seq.lastRun();
  const uint64_t lastLine = r.endLine() - 1;
  if (r.lineOff(lastLine) + r.lastLen + gap == off && (r.count == 1 || r.lastLen == r.stride)) {
    r.stride = r.lastLen;
    r.pitch = r.lastLen + gap;
    ++r.count;
    r.lastLen = len;
  } else {
    seq.more.push_back(LineRun{seq.lines, off, 1, len, len, len + gap});
  }
  ++seq.lines;
}

// ---- region extraction ------------------------------------------------------

// One checked region on the grid of its sequence: 0-based lines, `posStart`
// inclusive, `posEnd` exclusive.
struct Cut {
  uint64_t lineStart, posStart, lineEnd, posEnd;
};

// Reads a position by the frame's decimal rule (frame::isDecimal and
// frame::readDecimal) in one pass over the text; false when the text is not
// decimal. Up to 18 digits cannot overflow; longer texts go to the frame.
inline bool readPosition(std::string_view t, int64_t& v) {
  const size_t i0 = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (t.size() - i0 > 18) {
    if (!frame::isDecimal(t)) return false;
    v = frame::readDecimal(t);
    return true;
  }
  if (i0 == t.size()) return false;
  int64_t x = 0;
  for (size_t i = i0; i < t.size(); ++i) {
    const unsigned d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
    if (d > 9) return false;
    x = x * 10 + static_cast<int64_t>(d);
  }
  v = t[0] == '-' ? -x : x;
  return true;
}

namespace detail {

// The index of the first c in t, or npos. Regions and their positions are a
// few bytes long, where a plain loop beats a call of memchr.
inline size_t findShort(std::string_view t, char c) {
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == c) return i;
  return std::string_view::npos;
}

// Appends text in double quotes, control bytes escaped and a long text cut
// short, so that a warning stays one readable line.
inline void appendShown(std::string& out, std::string_view text) {
  constexpr size_t kShown = 60;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t n = text.size() < kShown ? text.size() : kShown;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  if (text.size() > kShown) out += "...";
}

inline void regionPrefix(std::string& why, size_t k, std::string_view region) {
  why = "region " + std::to_string(k) + ' ';
  appendShown(why, region);
  why += ": ";
}

// The reason for a region whose first position without a byte is `missing`,
// found on line `line` (0-based) holding `have` bytes, or past the lines.
inline void noByte(std::string& why, size_t k, std::string_view region, std::string_view seqName,
                   const SeqLines& seq, uint64_t missing, uint64_t line, uint64_t have) {
  regionPrefix(why, k, region);
  why += "position " + std::to_string(missing);
  if (line + 1 >= seq.lines) {
    why += " is past the end of sequence ";
    appendShown(why, seqName);
  } else {
    why += " holds no byte: line " + std::to_string(line + 1) + " of sequence ";
    appendShown(why, seqName);
    why += " has " + std::to_string(have) + " bytes, fewer than its line width " +
           std::to_string(seq.width);
  }
}

inline bool notDecimal(std::string& why, size_t k, std::string_view region, const char* what,
                       std::string_view text) {
  regionPrefix(why, k, region);
  why += what;
  why += ' ';
  appendShown(why, text);
  why += " is not a decimal integer";
  if (!text.empty() && text.back() == '\r')
    why += " (it ends in a carriage return: CRLF line ends?)";
  return false;
}

// Checks region k (1-based) of a coordinate line against its sequence and
// fills `cut`; on failure sets `why`. Costs one step per run of lines that
// the region covers.
inline bool checkRegion(const SeqLines& seq, std::string_view seqName, std::string_view region,
                        size_t k, Cut& cut, std::string& why,
                        const std::vector<uint64_t>* shortRuns = nullptr) {
  size_t u = findShort(region, '_');
  if (u == std::string_view::npos) {
    why = "region " + std::to_string(k);
    if (region.empty()) {
      why += " is empty";
    } else {
      why += ' ';
      appendShown(why, region);
      why += " has no \"_\"";
    }
    return false;
  }
  std::string_view index0 = region.substr(0, u);
  std::string_view index1 = region.substr(u + 1);
  index1 = index1.substr(0, findShort(index1, '_'));
  int64_t s, e;
  if (!readPosition(index0, s)) return notDecimal(why, k, region, "start", index0);
  if (!readPosition(index1, e)) return notDecimal(why, k, region, "end", index1);
  if (s < 1) {
    regionPrefix(why, k, region);
    why += "start " + std::to_string(s) + " is below 1";
    return false;
  }
  if (e < s) {
    regionPrefix(why, k, region);
    why += "end " + std::to_string(e) + " is below start " + std::to_string(s);
    return false;
  }
  // 1 <= s <= e: every grid value below lies in [0, e], so nothing overflows.
  const uint64_t W = seq.width;
  const uint64_t us = static_cast<uint64_t>(s), ue = static_cast<uint64_t>(e);
  cut.lineStart = (us - 1) / W;
  cut.posStart = (us - 1) % W;
  cut.lineEnd = (ue - 1) / W;
  cut.posEnd = (ue - 1) % W + 1;

  // Every grid position from s to e must hold a byte: each covered line must
  // reach the last column the region takes from it (W, or posEnd on the
  // region's last line). The lines of a run but its last are all `stride`
  // long, so one test covers them.
  const uint64_t n = seq.lines;
  const uint64_t last = cut.lineEnd < n ? cut.lineEnd : n - 1;
  auto need = [&](uint64_t i) { return i == cut.lineEnd ? cut.posEnd : W; };
  auto firstMissing = [&](uint64_t i, uint64_t have) {
    uint64_t p = i * W + have + 1;  // <= i * W + need(i) <= e, as have < need(i)
    return p < us ? us : p;
  };
  if (cut.lineStart <= last) {
    uint64_t a = cut.lineStart;
    for (size_t r = seq.runOf(a); a <= last; ++r) {
      if (shortRuns != nullptr && (*shortRuns)[r] != r) {
        // Runs r .. q-1 have every line W or more bytes long: nothing fails there.
        const uint64_t q = (*shortRuns)[r];
        if (q >= seq.runCount() || seq.run(q).firstLine > last) break;
        r = q;
        a = seq.run(r).firstLine;
      }
      const LineRun& run = seq.run(r);
      const uint64_t runLast = run.endLine() - 1;
      const uint64_t b = last < runLast ? last : runLast;
      if (a < runLast && run.stride < need(a)) {
        noByte(why, k, region, seqName, seq, firstMissing(a, run.stride), a, run.stride);
        return false;
      }
      // Lines a+1 .. min(b, runLast-1) need at most W, and line a held
      // need(a) = W unless it is the region's last line.
      if (b == runLast && run.lastLen < need(b)) {
        noByte(why, k, region, seqName, seq, firstMissing(b, run.lastLen), b, run.lastLen);
        return false;
      }
      a = b + 1;
    }
  }
  if (cut.lineEnd >= n) {
    // lineEnd >= n means e - 1 >= n * W, so n * W + 1 <= e.
    uint64_t p = n * W + 1;
    noByte(why, k, region, seqName, seq, p < us ? us : p, n, 0);
    return false;
  }
  return true;
}

// Hands the bytes of a checked region to sink: one contiguous stretch of the
// arena per run of line-width lines it covers, and a stretch per line where
// the lines are not back to back (kept in the mapped file, their line feeds
// between them) or wider than the width.
template <class Sink>
void emitCut(const FastaStore& seqmaps, const SeqLines& seq, const Cut& c, Sink& sink) {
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
      sink(seqmaps.bytes(from, run.lineOff(b) + colEnd - from));
    } else {
      // Each line's first W bytes: a line feed or the bytes past column W of
      // a wider line are not part of the grid.
      sink(seqmaps.bytes(run.lineOff(a) + colStart, W - colStart));
      for (uint64_t i = a + 1; i < b; ++i) sink(seqmaps.bytes(run.lineOff(i), W));
      sink(seqmaps.bytes(run.lineOff(b), colEnd));
    }
    if (b == c.lineEnd) return;
    a = b + 1;
  }
}

}  // namespace detail

// Checks a whole coordinate line and, only when all of it is valid, hands
// the record's bytes to sink(std::string_view) in order: ">", field 1, "\n",
// the bytes of each region, "\n". Returns false with the reason in `why`,
// having given nothing to sink, when the line cannot be cut. `cuts` is
// scratch space reused from line to line. An empty line is no coordinate
// line; the caller skips it.
template <class Sink>
bool cutRecord(const FastaStore& seqmaps, std::string_view line, std::vector<Cut>& cuts,
               std::string& why, Sink&& sink) {
  std::array<std::string_view, 5> lineblocks;
  const size_t nfields = frame::splitFields(line, '\t', lineblocks);
  if (nfields < lineblocks.size()) {
    why = std::to_string(nfields) + (nfields == 1 ? " field" : " fields") +
          ", a coordinate line needs at least 5";
    return false;
  }
  const std::string_view name = lineblocks[1];
  const SeqLines* seq = seqmaps.linesOf(name);
  if (seq == nullptr) {
    why = "no sequence named ";
    detail::appendShown(why, name);
    why += " in the FASTA file";
    std::string crlf(name);
    crlf += '\r';
    if (seqmaps.linesOf(crlf) != nullptr) {
      why += " (it has ";
      detail::appendShown(why, crlf);
      why += ": CRLF line ends?)";
    }
    return false;
  }

  cuts.clear();
  const auto skip = seqmaps.shortRuns.find(seq);
  const std::vector<uint64_t>* shortRuns = skip == seqmaps.shortRuns.end() ? nullptr : &skip->second;
  std::string_view rest = lineblocks[4];
  for (size_t k = 1;; ++k) {
    const size_t bar = detail::findShort(rest, '|');
    Cut cut;
    if (!detail::checkRegion(*seq, name, rest.substr(0, bar), k, cut, why, shortRuns)) return false;
    cuts.push_back(cut);
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }

  sink(std::string_view(">"));
  sink(lineblocks[0]);
  sink(std::string_view("\n"));
  for (const Cut& c : cuts) detail::emitCut(seqmaps, *seq, c, sink);
  sink(std::string_view("\n"));
  return true;
}

}  // namespace fragpull

#ifndef QUORVEL_NO_MAIN
int main(int argc, char** argv) {
  frame::Run run("fragpull", argc, argv);
  auto [fastaFilename, coordfilename] = run.requireInputs(fragpull::kUsage);

  // Out of memory (a FASTA file larger than the memory the run may use): a
  // message and status 1, never an abort.
  try {
    fragpull::FastaStore seqmaps;
    // A plain FASTA file is mapped and its lines stay where they are; a pipe
    // or a gzip file is copied into the arena. On the 305 MB benchmark genome
    // the copy cost 0.05 to 0.10 s more (system time 0.11 s against 0.04 s),
    // the fresh arena's pages being zeroed; regions cut from the mapping are
    // copied a line at a time, which costs less than that.
    frame::Input& fasta = run.openKept(fastaFilename);
    if (fasta.stable())
      seqmaps.keepLinesIn(fasta.mapping());
    else
      fragpull::reserveStore(seqmaps, fasta.sizeHint());
    run.readAll(fasta, frame::lfTrim,
                [&](std::string_view fastaraw) { fragpull::storeLine(seqmaps, fastaraw); });
    fragpull::indexRuns(seqmaps);

    // A CRAM coordinate input is decoded against the FASTA.
    run.readOptions().reference = fastaFilename;
    frame::Input& coords = run.openInput(coordfilename, frame::InputKind::kFootprints);
    std::vector<fragpull::Cut> cuts;
    std::string why;
    run.readAll(coords, frame::lfTrim, [&](std::string_view line) {
      if (line.empty()) return;
      if (!fragpull::cutRecord(seqmaps, line, cuts, why, [&](std::string_view s) { run.write(s); }))
        run.warn(coords, why);
    });
    run.endRun();  // inside: it exits without freeing the store
  } catch (const std::bad_alloc&) {
    run.note("out of memory");
    run.endRun(true);
  }
}
#endif
