#include "tools/dimcase/chunks.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "frame/pool.hpp"
#include "frame/text.hpp"

namespace dimcase {

namespace {

// One item of a chunk, in file order.
struct ChunkEntry {
  enum Kind : uint8_t {
    kCopied,  // sequence lines joined in the chunk's buffer, after the last kCopied's bytes
    kInText,  // one long sequence line, at offset in the text
    kHeader,  // a header line, at offset in the text (untrimmed, without its line feed)
  };
  Kind kind;
  uint32_t lines = 0;                           // kCopied, kInText: the non-empty sequence lines
  uint32_t firstLine = 0;                       // the first one's line index from the chunk's start
  uint32_t siteName = frame::NameTable::kNone;  // kHeader: the name's id in the site list
  uint64_t offset = 0;
  uint64_t length = 0;  // bytes
  uint64_t hash = 0;    // kHeader: the name's hash (SiteList::names.hash)
};

// A chunk: whole lines [begin, end) of the text, and what a worker made of them.
struct Chunk {
  uint64_t begin = 0, end = 0;
  frame::ByteArena bytes;  // the joined sequence bytes, kept from one chunk to the next
  std::vector<ChunkEntry> entries;
  uint64_t lineFeeds = 0;  // in [begin, end)
};

// Joins the sequence lines of one chunk.
class ChunkScan {
 public:
  ChunkScan(std::string_view text, Chunk& c)
      : base_(text.data()), textEnd_(text.data() + text.size()), c_(c) {}

  // The sequence lines of [p, q): whole lines, the last one without its
  // line feed only at the end of the text. After a line that needs no
  // trim but of its line end, the lines that follow it at the same width
  // and pitch are copied by arithmetic (pitchRun).
  void body(const char* p, const char* q) {
    while (p < q) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(q - p));
      const char* end = nl != nullptr ? static_cast<const char*>(nl) : q;
      const std::string_view raw(p, static_cast<size_t>(end - p));
      const std::string_view trimmed = frame::seqTrim(raw);
      line(trimmed);
      if (nl == nullptr) return;
      ++lineIndex_;
      p = end + 1;
      // The trim took the line end alone: "\n" or "\r\n" after the bytes.
      const size_t ending = raw.size() - trimmed.size() + 1;
      if (trimmed.data() == raw.data() && ending <= 2 && !trimmed.empty() &&
          trimmed.size() < kInTextBytes)
        p = pitchRun(p, q, trimmed.size(), ending);
    }
  }

  // From p, the lines of `width` bytes each ended by `ending` bytes ("\n"
  // or "\r\n") that lie back to back before q; returns where the first line
  // that is not one begins. A line's end is checked where the pitch puts
  // it; that no other line feed and no carriage return lies in its bytes
  // is checked on the copy, a block at a time. A block that fails the test
  // is left to the line-by-line loop.
  const char* pitchRun(const char* p, const char* q, size_t width, size_t ending) {
    const size_t pitch = width + ending;
    constexpr size_t kBlockBytes = 64 * 1024;
    const size_t blockLines = std::max<size_t>(1, kBlockBytes / pitch);
    for (;;) {
      // The lines of this block whose line ends lie where the pitch says.
      size_t n = frame::pitchedLines(p, q, width, ending, blockLines);
      const char* r = p + n * pitch;
      if (n == 0) return p;
      char* out = c_.bytes.data() + c_.bytes.allocate(n * width + kWideCopy);
      const char* src = p;
      char* dst = out;
      if (width <= kWideCopy && static_cast<size_t>(textEnd_ - r) >= kWideCopy) {
        // A fixed-size copy per line; each overwrites the last one's excess.
        for (size_t i = 0; i < n; ++i, src += pitch, dst += width) std::memcpy(dst, src, kWideCopy);
      } else {
        for (size_t i = 0; i < n; ++i, src += pitch, dst += width) std::memcpy(dst, src, width);
      }
      c_.bytes.shrink(kWideCopy);
      size_t copied = n * width;
      // A line feed or carriage return in the bytes: the lines before its
      // line stand, the rest go line by line.
      const char* odd = static_cast<const char*>(std::memchr(out, '\n', copied));
      if (const void* cr = std::memchr(out, '\r', odd != nullptr ? odd - out : copied))
        odd = static_cast<const char*>(cr);
      if (odd != nullptr) {
        const size_t good = static_cast<size_t>(odd - out) / width;
        c_.bytes.shrink(copied - good * width);
        copied = good * width;
        n = good;
        r = p + n * pitch;
      }
      if (n == 0) return p;
      if (pending_.lines == 0) pending_.firstLine = static_cast<uint32_t>(lineIndex_);
      pending_.lines += static_cast<uint32_t>(n);
      pending_.length += copied;
      lineIndex_ += n;
      p = r;
      if (n < blockLines || odd != nullptr) return p;
    }
  }

  void line(std::string_view s) {
    if (s.empty()) return;
    if (s.size() >= kInTextBytes) {
      flush();
      ChunkEntry e{ChunkEntry::kInText};
      e.lines = 1;
      e.firstLine = static_cast<uint32_t>(lineIndex_);
      e.offset = static_cast<uint64_t>(s.data() - base_);
      e.length = s.size();
      c_.entries.push_back(e);
      return;
    }
    if (pending_.lines++ == 0) pending_.firstLine = static_cast<uint32_t>(lineIndex_);
    pending_.length += s.size();
    c_.bytes.append(s);
  }

  // The joined lines so far become an entry.
  void flush() {
    if (pending_.lines == 0) return;
    c_.entries.push_back(pending_);
    pending_ = ChunkEntry{ChunkEntry::kCopied};
  }

  void header(const char* p, size_t n, const SiteList& sites) {
    flush();
    ChunkEntry e{ChunkEntry::kHeader};
    e.offset = static_cast<uint64_t>(p - base_);
    e.length = n;
    const std::string_view name = frame::seqTrim(std::string_view(p, n)).substr(1);
    if (!name.empty()) {
      e.hash = sites.names.hash(name);
      if (sites.names.size() != 0) e.siteName = sites.names.find(name, e.hash);
    }
    c_.entries.push_back(e);
  }

  void nextLine() { ++lineIndex_; }
  uint64_t lineIndex() const { return lineIndex_; }

 private:
  // A line of at most this many bytes is copied by one fixed-size copy.
  static constexpr size_t kWideCopy = 64;
  const char* base_;
  const char* textEnd_;
  Chunk& c_;
  uint64_t lineIndex_ = 0;  // of the line being read, from the chunk's start
  ChunkEntry pending_{ChunkEntry::kCopied};
};

// The worker's part: splits [c.begin, c.end) into lines by dimcase's rules
// (a line holding '>' is a header, empty lines are dropped, seqTrim) and
// fills the rest of c. Reads `sites` only.
void scanChunk(std::string_view text, const SiteList& sites, Chunk& c) {
  c.bytes.clear();
  // Joined lines take at most the chunk's bytes (long lines stay in the
  // text); a buffer that big from the start never grows by copies. The
  // chunks after it run past kChunkBytes by a line or so: the room they
  // need is set aside once, not again for each slightly longer chunk.
  c.bytes.reserve(std::min<size_t>(c.end - c.begin, kChunkBytes) + kChunkBytes + 64);
  c.entries.clear();
  ChunkScan scan(text, c);
  const char* p = text.data() + c.begin;
  const char* const e = text.data() + c.end;
  while (p < e) {
    // The lines before the next one that holds '>' are sequence lines.
    const void* gt = std::memchr(p, '>', static_cast<size_t>(e - p));
    const char* bodyEnd = e;
    if (gt != nullptr) {
      const void* nl = ::memrchr(p, '\n', static_cast<size_t>(static_cast<const char*>(gt) - p));
      bodyEnd = nl != nullptr ? static_cast<const char*>(nl) + 1 : p;
    }
    scan.body(p, bodyEnd);
    if (gt == nullptr) break;
    const void* nl = std::memchr(gt, '\n', static_cast<size_t>(e - static_cast<const char*>(gt)));
    const char* headerEnd = nl != nullptr ? static_cast<const char*>(nl) : e;
    scan.header(bodyEnd, static_cast<size_t>(headerEnd - bodyEnd), sites);
    if (nl == nullptr) break;
    scan.nextLine();
    p = headerEnd + 1;
  }
  scan.flush();
  c.lineFeeds = scan.lineIndex();
}

// The owner's part: takes the chunks in file order and writes their
// records, the open record's state in t as addFastaLine() keeps it.
class ChunkWriter {
 public:
  ChunkWriter(Tables& t, std::string_view text, Sink& sink) : t_(t), text_(text), sink_(sink) {}

  // The next chunk in file order, handled (its bytes may be changed).
  void take(Chunk& c) {
    positions_ = &sitePositions(t_);
    size_t at = 0;  // in c.bytes
    for (const ChunkEntry& e : c.entries) {
      switch (e.kind) {
        case ChunkEntry::kCopied:
          if (t_.open) {
            char* p = c.bytes.data() + at;
            auto [m, mEnd] = marks(e.length);
            markInPlace(p, e.length, length_, m, mEnd);
            if (!sink_.writeLarge(std::string_view(p, e.length))) sink_.failed();
            length_ += e.length;
          } else {
            loseLines(t_, e.lines, lineBase_ + e.firstLine + 1);
          }
          at += e.length;
          break;
        case ChunkEntry::kInText:
          if (t_.open) {
            auto [m, mEnd] = marks(e.length);
            writeMarked(sink_, text_.substr(e.offset, e.length), length_, m, mEnd);
            length_ += e.length;
          } else {
            loseLines(t_, e.lines, lineBase_ + e.firstLine + 1);
          }
          break;
        case ChunkEntry::kHeader:
          header(e);
          break;
      }
    }
    lineBase_ += c.lineFeeds;
  }

  // After the last chunk: the open record, if any, ends.
  void finish() {
    if (t_.open) finishRecord();
    t_.open = false;
  }

 private:
  // The sites of the open record in the next `n` bytes of its sequence.
  std::pair<const uint64_t*, const uint64_t*> marks(uint64_t n) const {
    if (t_.openSites == frame::NameTable::kNone) return {nullptr, nullptr};
    return positions_->range(t_.openSites, length_, length_ + n);
  }

  // The header line at `offset` in the text, trimmed.
  std::string_view headerAt(uint64_t offset) const {
    const char* p = text_.data() + offset;
    const void* nl = std::memchr(p, '\n', text_.size() - offset);
    const size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - p)
                                   : text_.size() - offset;
    return frame::seqTrim(std::string_view(p, n));
  }

  uint64_t lastHeader(uint32_t id) const {
    uint64_t h;
    std::memcpy(&h, lastHeaders_.data() + uint64_t{id} * sizeof h, sizeof h);
    return h;
  }
  void setLastHeader(uint32_t id, uint64_t h) {
    std::memcpy(lastHeaders_.data() + uint64_t{id} * sizeof h, &h, sizeof h);
  }

  void header(const ChunkEntry& e) {
    if (t_.open) finishRecord();
    name_ = headerAt(e.offset).substr(1);
    t_.open = !name_.empty();
    if (!t_.open) return;
    t_.openSites = e.siteName;
    headRecord(t_.sites, t_.openSites, name_);
    length_ = 0;
    sink_.put(">");
    sink_.put(name_);
    sink_.put("\n");
    bool fresh = false;
    const uint32_t id = seen_.intern(
        e.hash, [&](uint32_t id) { return headerAt(lastHeader(id)).substr(1) == name_; },
        [&] {
          fresh = true;
          const uint32_t next = static_cast<uint32_t>(lastHeaders_.size() / sizeof(uint64_t));
          lastHeaders_.allocate(sizeof(uint64_t));
          setLastHeader(next, e.offset);
          return next;
        });
    if (fresh) return;
    // A name heading another record: the lines of its record before join
    // the name's lines in the store, and its sequence so far goes out
    // from there.
    storeRecord(lastHeader(id));
    setLastHeader(id, e.offset);
    const uint32_t seq = t_.fasta.current();
    if (seq == frame::LineStore::kNone) return;  // no line so far
    const frame::SequenceLines lines = t_.fasta.lines(seq);
    auto [m, mEnd] = marks(lines.length());
    writeMarked(sink_, t_.fasta, lines, m, mEnd);
    length_ = lines.length();
  }

  // The sequence lines of the record whose header line is at `offset`,
  // into the store under its name, line by line: only a repeated name's
  // records are read again.
  void storeRecord(uint64_t offset) {
    t_.fasta.startSequence(headerAt(offset));
    const char* const base = text_.data();
    const char* const end = base + text_.size();
    const char* p =
        static_cast<const char*>(std::memchr(base + offset, '\n', text_.size() - offset));
    if (p == nullptr) return;
    ++p;
    const char* bodyEnd = end;
    if (const void* gt = std::memchr(p, '>', static_cast<size_t>(end - p))) {
      const void* nl = ::memrchr(p, '\n', static_cast<size_t>(static_cast<const char*>(gt) - p));
      bodyEnd = nl != nullptr ? static_cast<const char*>(nl) + 1 : p;
    }
    while (p < bodyEnd) {
      const void* nl = std::memchr(p, '\n', static_cast<size_t>(bodyEnd - p));
      const char* lineEnd = nl != nullptr ? static_cast<const char*>(nl) : bodyEnd;
      const std::string_view line =
          frame::seqTrim(std::string_view(p, static_cast<size_t>(lineEnd - p)));
      if (!line.empty()) t_.fasta.addLine(line);
      p = lineEnd + 1;
    }
  }

  void finishRecord() {
    markRecord(t_, t_.openSites, name_, length_, sink_);
    sink_.put("\n");
  }

  Tables& t_;
  std::string_view text_;
  Sink& sink_;
  const SitePositions* positions_ = nullptr;

  std::string_view name_;  // of the open record, in the text
  uint64_t length_ = 0;    // of its sequence written so far

  // Every name printed so far, by the offset of the header line of its
  // last record.
  frame::HashIndex seen_;
  frame::ByteArena lastHeaders_;

  uint64_t lineBase_ = 0;  // line feeds before the chunk being taken
};

}  // namespace

void markInChunks(Tables& t, std::string_view text, frame::Pool& workers, size_t chunkBytes,
                  Sink& sink) {
  t.fasta.readFromMapping(text);
  // No more chunks in flight than the text has: a small file starts none.
  const uint64_t chunks = text.size() / (chunkBytes == 0 ? 1 : chunkBytes) + 1;
  const uint64_t threads = std::min<uint64_t>(workers.workers(), chunks);
  const SiteList& sites = t.sites;
  auto work = [&](Chunk& c, unsigned) { scanChunk(text, sites, c); };
  frame::OrderedJobs<Chunk, decltype(work)> pool(workers, 2 * std::max<uint64_t>(1, threads), work);
  struct StopFirst {
    Sink& sink;
    ~StopFirst() { sink.beforeFailure = nullptr; }
  } stopFirst{sink};
  sink.beforeFailure = [&pool] { pool.stop(); };
  ChunkWriter writer(t, text, sink);
  if (threads <= 1) pool.stop();  // no worker: submit() hands every chunk back
  for (uint64_t at = 0; at < text.size();) {
    if (pool.full()) writer.take(pool.take());
    Chunk& c = pool.next();
    c.begin = at;
    // Whole lines of at least chunkBytes bytes (1 when 0), or the rest.
    c.end = at = frame::lineStartFrom(text, at + std::max<size_t>(chunkBytes, 1));
    if (!pool.submit()) {
      work(c, 0);
      writer.take(c);
    }
  }
  while (pool.pending()) writer.take(pool.take());
  pool.stop();
  writer.finish();
}

}  // namespace dimcase
