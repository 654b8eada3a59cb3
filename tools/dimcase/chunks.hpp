// dimcase over a FASTA file mapped whole: the text is cut into chunks of
// whole lines, workers join each chunk's sequence lines into a buffer of
// its own (scanChunk; lines of one width at a fixed pitch are copied by
// arithmetic), and the owner thread takes the chunks back in file order
// (ChunkWriter): it knows which record a chunk's first lines continue and
// where in that record's sequence they start, so it lower-cases the sites
// that fall in them, writes them, and reports what records.hpp reports, in
// the same order. So the output, the warnings and their line numbers are
// those of the line-by-line path (records.hpp), which pipes and gzip
// inputs still take. With one thread the owner does the chunks itself.
//
// A name that heads a second record continues the sequence of the first:
// the owner writes the sequence so far again from the text, from line
// spans kept for that name. Memory is bounded: at most 2 x threads chunks
// in flight, each about chunkBytes of text and no more of joined sequence
// (a line longer than kInTextBytes is written from the text, not copied).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "frame/pool.hpp"
#include "frame/text.hpp"
#include "tools/dimcase/site_list.hpp"

namespace dimcase {

inline constexpr size_t kChunkBytes = 512 << 10;
// A sequence line at least this long goes out from the text, uncopied.
inline constexpr size_t kInTextBytes = 64 * 1024;

// The 0-based positions of the sites of every name, ascending, repeats
// kept: what a piece of a sequence needs to be lower-cased on its own.
// Built before any site is marked; only read after that.
class SitePositions {
 public:
  SitePositions() = default;
  explicit SitePositions(const SiteList& list) { build(list); }
  void build(const SiteList& list);
  // The positions of name's sites in [from, to).
  std::pair<const uint64_t*, const uint64_t*> range(uint32_t name, uint64_t from,
                                                    uint64_t to) const;

 private:
  std::vector<uint64_t> positions_;
  std::vector<size_t> begin_;  // name id's positions: [begin_[id], begin_[id + 1])
};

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

// The worker's part: splits [c.begin, c.end) into lines by dimcase's rules
// (a line holding '>' is a header, empty lines are dropped, seqTrim) and
// fills the rest of c. Reads `sites` only.
void scanChunk(std::string_view text, const SiteList& sites, Chunk& c);

// Where the chunk that starts at `at` ends: just past the first line feed
// at or after at + bytes, or the end of the text.
uint64_t chunkEnd(std::string_view text, uint64_t at, size_t bytes);

// Lower-cases (A to Z only) the bytes of [p, p + n), the piece at sequence
// position `at` of name `name`'s sequence, that hold a site.
void markInPlace(const SitePositions& positions, uint32_t name, uint64_t at, char* p, size_t n);

// The owner's part. A Sink has bool write(std::string_view) (false: the
// output failed), bool writeLarge(std::string_view) for bytes of a chunk's
// buffer (Output::writeLarge), [[noreturn]] writeFailed(),
// warnSite(vcfLine, what) and quiet() as in records.hpp.
template <class Sink>
class ChunkWriter {
 public:
  ChunkWriter(SiteList& sites, const SitePositions& positions, std::string_view text, Sink& sink,
              std::function<void()> beforeFailure)
      : sites_(sites),
        positions_(positions),
        text_(text),
        sink_(sink),
        beforeFailure_(std::move(beforeFailure)) {}

  // The next chunk in file order, handled (its bytes may be changed).
  void take(Chunk& c) {
    size_t at = 0;  // in c.bytes
    for (const ChunkEntry& e : c.entries) {
      switch (e.kind) {
        case ChunkEntry::kCopied:
          if (open_) {
            char* p = c.bytes.data() + at;
            if (siteName_ != frame::NameTable::kNone)
              markInPlace(positions_, siteName_, length_, p, e.length);
            writeLarge(std::string_view(p, e.length));
            length_ += e.length;
          } else {
            lose(e);
          }
          at += e.length;
          break;
        case ChunkEntry::kInText:
          if (open_) {
            writeMarked(text_.substr(e.offset, e.length));
          } else {
            lose(e);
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
    if (open_) finishRecord();
    open_ = false;
  }

  // Sequence lines under no named record, and the 1-based line number of
  // the first of them.
  uint64_t lostLines() const { return lost_; }
  uint64_t firstLostLine() const { return firstLost_; }

 private:
  void write(std::string_view s) {
    if (!sink_.write(s)) {
      beforeFailure_();
      sink_.writeFailed();
    }
  }

  void writeLarge(std::string_view s) {
    if (!sink_.writeLarge(s)) {
      beforeFailure_();
      sink_.writeFailed();
    }
  }

  void lose(const ChunkEntry& e) {
    if (lost_ == 0) firstLost_ = lineBase_ + e.firstLine + 1;
    lost_ += e.lines;
  }

  // The header line at `offset` in the text, trimmed.
  std::string_view headerAt(uint64_t offset) const {
    const char* p = text_.data() + offset;
    const void* nl = std::memchr(p, '\n', text_.size() - offset);
    const size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - p)
                                   : text_.size() - offset;
    return frame::seqTrim(std::string_view(p, n));
  }

  void header(const ChunkEntry& e) {
    if (open_) finishRecord();
    name_ = headerAt(e.offset).substr(1);
    open_ = !name_.empty();
    if (!open_) return;
    siteName_ = e.siteName;
    headRecord(sites_, siteName_, name_);
    length_ = 0;
    size_t slot;
    const uint32_t id = seen_.probe(
        e.hash, [&](uint32_t id) { return headerAt(headerOf(id)).substr(1) == name_; }, slot);
    write(">");
    write(name_);
    write("\n");
    if (id == frame::HashIndex::kNone) {
      const uint32_t fresh = static_cast<uint32_t>(headers_.size() / sizeof(uint64_t));
      const uint64_t at = headers_.allocate(sizeof(uint64_t));
      std::memcpy(headers_.data() + at, &e.offset, sizeof(uint64_t));
      seen_.set(slot, e.hash, fresh);
      return;
    }
    // A name heading another record: its sequence so far goes out first,
    // from the lines of its records before, each record's lines found once.
    uint64_t word = wordOf(id);
    if ((word & kRepeatedBit) == 0) {
      // The name's first repeat: its word now says where its Repeated is.
      repeated_.push_back(Repeated{{}, word});
      word = kRepeatedBit | (repeated_.size() - 1);
      std::memcpy(headers_.data() + uint64_t{id} * sizeof(uint64_t), &word, sizeof(uint64_t));
    }
    Repeated& r = repeated_[word & ~kRepeatedBit];
    addLinesOf(r, r.lastHeader);
    r.lastHeader = e.offset;
    const uint64_t* m = nullptr;
    const uint64_t* mEnd = nullptr;
    if (siteName_ != frame::NameTable::kNone)
      std::tie(m, mEnd) = positions_.range(siteName_, 0, UINT64_MAX);
    for (const LineSpan& span : r.spans)
      for (uint64_t i = 0, at = span.offset; i < span.count; ++i, at += span.pitch)
        writeMarkedAt(text_.substr(at, span.width), m, mEnd);
  }

  // A name's word: the offset of its first header line, or for a name
  // that heads several records kRepeatedBit and the index of its Repeated.
  static constexpr uint64_t kRepeatedBit = uint64_t{1} << 63;
  uint64_t wordOf(uint32_t id) const {
    uint64_t w;
    std::memcpy(&w, headers_.data() + uint64_t{id} * sizeof(uint64_t), sizeof(uint64_t));
    return w;
  }
  // The offset of a header line of the name (any of its records).
  uint64_t headerOf(uint32_t id) const {
    const uint64_t w = wordOf(id);
    return (w & kRepeatedBit) == 0 ? w : repeated_[w & ~kRepeatedBit].lastHeader;
  }

  // Lines of one width at a fixed pitch in the text.
  struct LineSpan {
    uint64_t offset, count, width, pitch;
  };
  // A name that heads several records: the sequence lines of those before
  // the last one, and the last one's header line.
  struct Repeated {
    std::vector<LineSpan> spans;
    uint64_t lastHeader = 0;
  };

  // Appends the sequence lines of the record whose header line is at
  // `offset` to r.spans.
  void addLinesOf(Repeated& r, uint64_t offset) {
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
      if (!line.empty()) {
        const uint64_t at = static_cast<uint64_t>(line.data() - base);
        LineSpan* last = r.spans.empty() ? nullptr : &r.spans.back();
        if (last != nullptr && last->width == line.size() &&
            (last->count == 1 ? at > last->offset
                              : at == last->offset + last->count * last->pitch)) {
          if (last->count == 1) last->pitch = at - last->offset;
          ++last->count;
        } else {
          r.spans.push_back(LineSpan{at, 1, line.size(), 0});
        }
      }
      p = lineEnd + 1;
    }
  }

  // Writes bytes that continue the open record's sequence, with its sites.
  void writeMarked(std::string_view bytes) {
    if (siteName_ == frame::NameTable::kNone) {
      write(bytes);
      length_ += bytes.size();
      return;
    }
    auto [m, mEnd] = positions_.range(siteName_, length_, length_ + bytes.size());
    writeMarkedAt(bytes, m, mEnd);
  }

  // The same with the sites from m on, the first of them at or past the
  // bytes' start; m moves past those the bytes hold.
  void writeMarkedAt(std::string_view bytes, const uint64_t*& m, const uint64_t* mEnd) {
    uint64_t done = 0;
    for (; m != mEnd && *m - length_ < bytes.size(); ++m) {
      const uint64_t k = *m - length_;
      if (k < done) continue;  // a repeated position
      if (k > done) write(bytes.substr(done, k - done));
      char c = bytes[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      write(std::string_view(&c, 1));
      done = k + 1;
    }
    if (done < bytes.size()) write(bytes.substr(done));
    length_ += bytes.size();
  }

  void finishRecord() {
    if (siteName_ != frame::NameTable::kNone) {
      markSites(sites_, siteName_, length_, fresh_, [&](const Site& s) {
        bool quiet = false;
        if constexpr (requires { sink_.quiet(); }) quiet = sink_.quiet();
        sink_.warnSite(s.vcfLine, quiet ? std::string() : outsideReason(s, name_, length_));
      });
    }
    write("\n");
  }

  SiteList& sites_;
  const SitePositions& positions_;
  std::string_view text_;
  Sink& sink_;
  std::function<void()> beforeFailure_;

  bool open_ = false;
  std::string_view name_;  // of the open record, in the text
  uint32_t siteName_ = frame::NameTable::kNone;
  uint64_t length_ = 0;  // of its sequence written so far
  std::vector<uint64_t> fresh_;

  // Every name printed so far, by its word (wordOf), and the names that
  // head several records.
  frame::HashIndex seen_;
  frame::ByteArena headers_;
  std::vector<Repeated> repeated_;

  uint64_t lineBase_ = 0;  // line feeds before the chunk being taken
  uint64_t lost_ = 0, firstLost_ = 0;
};

// Marks and writes every record of the mapped FASTA text on the pool's
// workers, in chunks of about chunkBytes, and gives the count of sequence
// lines under no named record and the line number of the first. With no
// worker, or a text of one chunk, the chunks are done one after the other
// in this thread.
template <class Sink>
void markInChunks(SiteList& sites, std::string_view text, frame::Pool& workers, size_t chunkBytes,
                  Sink& sink, uint64_t& lostLines, uint64_t& firstLostLine) {
  SitePositions positions;  // built once the first chunks are with the workers
  bool built = false;
  // No more chunks in flight than the text has: a small file starts none.
  const uint64_t chunks = text.size() / (chunkBytes == 0 ? 1 : chunkBytes) + 1;
  const uint64_t threads = std::min<uint64_t>(workers.workers(), chunks);
  auto work = [&](Chunk& c, unsigned) { scanChunk(text, sites, c); };
  frame::OrderedJobs<Chunk, decltype(work)> pool(workers, 2 * std::max<uint64_t>(1, threads), work);
  ChunkWriter<Sink> writer(sites, positions, text, sink, [&] { pool.stop(); });
  if (threads <= 1) pool.stop();  // no worker: submit() hands every chunk back
  auto take = [&](Chunk& c) {
    if (!built) positions.build(sites);
    built = true;
    writer.take(c);
  };
  for (uint64_t at = 0; at < text.size();) {
    if (pool.full()) take(pool.take());
    Chunk& c = pool.next();
    c.begin = at;
    c.end = at = chunkEnd(text, at, chunkBytes);
    if (!pool.submit()) {
      work(c, 0);
      take(c);
    }
  }
  while (pool.pending()) take(pool.take());
  pool.stop();
  writer.finish();
  lostLines = writer.lostLines();
  firstLostLine = writer.firstLostLine();
}

}  // namespace dimcase
