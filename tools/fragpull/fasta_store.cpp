#include "tools/fragpull/fasta_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace fragpull {

namespace {
// Versions are unique in the process: a store made where another was, with
// as many lines, must not take the other's remembered lookups.
std::atomic<uint64_t> nextVersion{0};
}  // namespace

std::string_view headerName(std::string_view header, std::string& scratch) {
  size_t lead = 0;
  while (lead < header.size() && header[lead] == '>') ++lead;
  const std::string_view rest = header.substr(lead);
  if (std::memchr(rest.data(), '>', rest.size()) == nullptr) return rest;
  scratch.clear();
  for (char c : rest)
    if (c != '>') scratch.push_back(c);
  return scratch;
}

const frame::SequenceLines* FastaStore::find(std::string_view name, uint32_t& id,
                                             Lookup& last) const {
  if (last.store == this && last.version == version_ && last.id != frame::LineStore::kNone &&
      name == last.name) {
    id = last.id;
    return &last.lines;
  }
  const uint32_t found = lines.find(name);
  if (found == frame::LineStore::kNone) return nullptr;
  last.store = this;
  last.version = version_;
  last.name.assign(name);
  last.id = found;
  last.lines = lines.lines(found);
  id = found;
  return &last.lines;
}

const std::vector<uint64_t>* FastaStore::shortRunsOf(uint32_t id) const {
  const auto it = std::lower_bound(shortRuns.begin(), shortRuns.end(), id,
                                   [](const ShortRuns& s, uint32_t v) { return s.id < v; });
  return it != shortRuns.end() && it->id == id ? &it->next : nullptr;
}

void storeLine(FastaStore& store, std::string_view line) {
  store.version_ = nextVersion.fetch_add(1, std::memory_order_relaxed) + 1;
  // A header, wherever the '>' is.
  if (std::memchr(line.data(), '>', line.size()) != nullptr) {
    store.lines.startSequence(line);
    return;
  }
  if (!line.empty()) store.lines.addLine(line);
}

namespace {

// The lines of text[b, e), which holds no '>' and ends at a line start or
// at the end of the text, with `newlines` line feeds in it; its first line
// is `width` bytes long, and the first `laid` of the positions b + width,
// b + width + (width + 1), ... hold line feeds.
void storeBody(FastaStore& store, std::string_view text, size_t b, size_t e, uint64_t newlines,
               uint64_t width, uint64_t laid) {
  if (e == b) return;
  const char* const t = text.data();
  if (width > 0) {
    // Laid out as lines of `width` a line feed apart, the body holds
    // `full` lines before the last, `last` bytes long (1 to width), and
    // one line feed after each of them but maybe the file's last. So many
    // line feeds, each of the first `full` where the layout puts one:
    // there is no other, and every line is as laid out.
    const bool endsInLineFeed = t[e - 1] == '\n';
    const uint64_t bytes = e - b - (endsInLineFeed ? 1 : 0);
    const uint64_t pitch = width + 1;
    const uint64_t full = (bytes - 1) / pitch;
    const uint64_t last = bytes - full * pitch;
    if (last <= width && newlines == full + (endsInLineFeed ? 1 : 0) && laid >= full) {
      store.lines.addLines(b, full + 1, width, pitch, last);
      return;
    }
  }
  for (size_t p = b; p < e;) {
    const void* nl = std::memchr(t + p, '\n', e - p);
    const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - t) : e;
    storeLine(store, text.substr(p, end - p));
    p = end + 1;
  }
}

}  // namespace

void storeMapped(FastaStore& store, std::string_view text) {
  // The text is scanned in pieces small enough to stay in the cache while
  // the line feeds that the layout of its first line puts in them are
  // checked.
  constexpr size_t kPiece = 64 << 10;
  const char* const t = text.data();
  const size_t n = text.size();
  for (size_t pos = 0;;) {
    const void* firstEnd = std::memchr(t + pos, '\n', n - pos);
    const uint64_t width =
        firstEnd != nullptr ? static_cast<uint64_t>(static_cast<const char*>(firstEnd) - (t + pos))
                            : n - pos;
    uint64_t newlines = 0, laid = 0;
    size_t next = width > 0 ? pos + width : SIZE_MAX;  // where the next laid line feed must be
    size_t mark = n;
    for (size_t piece = pos; piece < n;) {
      const size_t pieceEnd = n - piece > kPiece ? piece + kPiece : n;
      const size_t found =
          piece + frame::findCounting(text.substr(piece, pieceEnd - piece), '>', '\n', newlines);
      if (next < found) {
        const uint64_t n = frame::pitchedLines(t + next - width, t + found, width, 1, UINT64_MAX);
        laid += n;
        next += n * (width + 1);
        if (next < found) next = SIZE_MAX;
      }
      if (found < pieceEnd) {
        mark = found;
        break;
      }
      piece = pieceEnd;
    }
    // The header line holding the '>' starts after the last line feed
    // before it; no line feed lies between.
    size_t bodyEnd = n;
    if (mark < n) {
      const void* nl = ::memrchr(t + pos, '\n', mark - pos);
      bodyEnd = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - t) + 1 : pos;
    }
    storeBody(store, text, pos, bodyEnd, newlines, width, laid);
    if (mark == n) break;
    const void* nl = std::memchr(t + mark, '\n', n - mark);
    const size_t headerEnd =
        nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - t) : n;
    storeLine(store, text.substr(bodyEnd, headerEnd - bodyEnd));
    if (nl == nullptr) break;
    pos = headerEnd + 1;
  }
  store.version_ = nextVersion.fetch_add(1, std::memory_order_relaxed) + 1;
}

void indexRuns(FastaStore& store, size_t minRuns) {
  store.unevenFrom.assign(store.lines.size(), FastaStore::kEven);
  store.shortRuns.clear();
  for (uint32_t id = 0; id < store.lines.size(); ++id) {
    const frame::SequenceLines seq = store.lines.lines(id);
    const size_t n = seq.runCount();
    const uint64_t width = seq.width();
    for (size_t r = 0; r < n; ++r) {
      const frame::LineRun run = seq.run(r);
      uint64_t uneven = UINT64_MAX;
      if (run.count > 1 && run.width != width)
        uneven = run.firstLine;
      else if (r + 1 < n && run.lastLength != width)
        uneven = run.endLine() - 1;
      if (uneven == UINT64_MAX) continue;
      // Past the counter's range: taken as uneven from there on.
      store.unevenFrom[id] =
          static_cast<uint32_t>(std::min<uint64_t>(uneven, FastaStore::kEven - 1));
      break;
    }
    if (n <= minRuns) continue;
    std::vector<uint64_t>& next = store.shortRuns.emplace_back(FastaStore::ShortRuns{id, {}}).next;
    next.assign(n, n);
    for (size_t r = n; r-- > 0;) {
      const frame::LineRun& run = seq.run(r);
      const bool hasShort =
          (run.count > 1 && run.width < seq.width()) || run.lastLength < seq.width();
      next[r] = hasShort ? r : r + 1 < n ? next[r + 1] : n;
    }
  }
}

}  // namespace fragpull
