#include "tools/dimcase/chunks.hpp"

#include <algorithm>

namespace dimcase {

void SitePositions::build(const SiteList& list) {
  positions_.clear();
  begin_.clear();
  begin_.reserve(list.byName.size() + 1);
  positions_.reserve(list.sites.size());
  begin_.push_back(0);
  for (const NameSites& n : list.byName) {
    const size_t first = positions_.size();
    for (uint32_t head : {n.firstOutside, n.firstMarked})
      for (uint32_t i = head; i != kNoSite; i = list.sites[i].next)
        if (list.sites[i].pos >= 1)
          positions_.push_back(static_cast<uint64_t>(list.sites[i].pos) - 1);
    // A VCF file sorted by position needs no sort.
    const auto from = positions_.begin() + static_cast<std::ptrdiff_t>(first);
    if (!std::is_sorted(from, positions_.end())) std::sort(from, positions_.end());
    begin_.push_back(positions_.size());
  }
}

std::pair<const uint64_t*, const uint64_t*> SitePositions::range(uint32_t name, uint64_t from,
                                                                 uint64_t to) const {
  const uint64_t* const all = positions_.data();
  const uint64_t* b = std::lower_bound(all + begin_[name], all + begin_[name + 1], from);
  const uint64_t* e = b;
  const uint64_t* const last = all + begin_[name + 1];
  while (e != last && *e < to) ++e;
  return {b, e};
}

void markInPlace(const SitePositions& positions, uint32_t name, uint64_t at, char* p, size_t n) {
  auto [m, mEnd] = positions.range(name, at, at + n);
  for (; m != mEnd; ++m) {
    char& c = p[*m - at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

uint64_t chunkEnd(std::string_view text, uint64_t at, size_t bytes) {
  if (bytes >= text.size() - at) return text.size();
  const uint64_t from = at + (bytes == 0 ? 1 : bytes) - 1;
  const void* nl = std::memchr(text.data() + from, '\n', text.size() - from);
  return nl != nullptr ? static_cast<uint64_t>(static_cast<const char*>(nl) - text.data()) + 1
                       : text.size();
}

namespace {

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
      const char* r = p;
      size_t n = 0;
      while (n < blockLines && static_cast<size_t>(q - r) >= pitch && r[pitch - 1] == '\n' &&
             (ending == 1 || r[width] == '\r')) {
        r += pitch;
        ++n;
      }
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

}  // namespace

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

}  // namespace dimcase
