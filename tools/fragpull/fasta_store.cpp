#include "tools/fragpull/fasta_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "frame/pool.hpp"
#include "frame/text.hpp"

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

// A part of the text as the scan finds it: a header line text[b, e), its
// line feed not included; or a piece of a body, text[b, e), which holds no
// '>' and ends at a line start or at the end of the text, with `newlines`
// line feeds in it, its first line `width` bytes long, and the first `laid`
// of the positions b + width, b + width + (width + 1), ... holding line
// feeds. A body is a piece, or several when it crosses the pieces' cuts.
struct Part {
  static constexpr uint64_t kHeader = UINT64_MAX;  // width of a header line
  uint64_t b, e, newlines, width, laid;
};

// When a body's lines lie at one width and a line feed apart: how many,
// and the last one's length. count 0 when they do not.
struct Layout {
  uint64_t count = 0, last = 0;
};
Layout layoutOf(std::string_view text, const Part& p) {
  if (p.width == 0 || p.e == p.b) return {};
  // Laid out as lines of `width` a line feed apart, the body holds `full`
  // lines before the last, `last` bytes long (1 to width), and one line
  // feed after each of them but maybe the file's last. So many line feeds,
  // each of the first `full` where the layout puts one: there is no other,
  // and every line is as laid out.
  const bool endsInLineFeed = text[p.e - 1] == '\n';
  const uint64_t bytes = p.e - p.b - (endsInLineFeed ? 1 : 0);
  const uint64_t full = (bytes - 1) / (p.width + 1);
  const uint64_t last = bytes - full * (p.width + 1);
  if (last <= p.width && p.newlines == full + (endsInLineFeed ? 1 : 0) && p.laid >= full)
    return {full + 1, last};
  return {};
}

// Hands the parts to the store in file order, joining the pieces of a
// body: the store ends as storeLine() over each line of them would leave
// it. The pieces of one body are laid out as one body iff every piece but
// the last is whole lines of the first one's width, and the last is laid
// out at that width or is one line no longer than it.
class Joiner {
 public:
  Joiner(FastaStore& store, std::string_view text) : store_(store), text_(text) {}

  void add(const Part& p) {
    if (p.width == Part::kHeader) {
      finishBody();
      storeLine(store_, text_.substr(p.b, p.e - p.b));
      return;
    }
    if (p.e == p.b) return;
    if (!open_) {
      open_ = true;
      body_ = p;
      whole_ = true;
    } else {
      whole_ = whole_ && isWholeLines(last_, body_.width);
      body_.e = p.e;
      body_.newlines += p.newlines;
    }
    last_ = p;
  }

  void finishBody() {
    if (!open_) return;
    open_ = false;
    Layout layout;
    if (last_.b == body_.b) {
      layout = layoutOf(text_, body_);
    } else if (whole_ && body_.width > 0) {
      const Layout tail = layoutOf(text_, last_);
      const bool oneLine = tail.count == 1 && tail.last <= body_.width;
      if (tail.count > 0 && (last_.width == body_.width || oneLine)) {
        const uint64_t lines = (last_.b - body_.b) / (body_.width + 1);
        layout = {lines + tail.count, tail.last};
      }
    }
    if (layout.count > 0) {
      store_.lines.addLines(body_.b, layout.count, body_.width, body_.width + 1, layout.last);
      return;
    }
    const char* const t = text_.data();
    for (size_t p = body_.b; p < body_.e;) {
      const void* nl = std::memchr(t + p, '\n', body_.e - p);
      const size_t end =
          nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - t) : body_.e;
      storeLine(store_, text_.substr(p, end - p));
      p = end + 1;
    }
  }

 private:
  // A piece of a body that is whole lines of `width`, each ended by a line
  // feed where the width puts it.
  static bool isWholeLines(const Part& p, uint64_t width) {
    const uint64_t lines = (p.e - p.b) / (width + 1);
    return p.width == width && (p.e - p.b) % (width + 1) == 0 && p.newlines == lines &&
           p.laid >= lines;
  }

  FastaStore& store_;
  std::string_view text_;
  bool open_ = false;  // body_ has a piece not handed over
  bool whole_ = true;  // every piece of body_ before last_ is whole lines of its width
  Part body_{}, last_{};
};

// The parts of text[from, to), which starts at a line start and ends at
// one or at the end of the text, handed to add() in order. A header line
// lies whole in it: it ends at a line feed before `to`, or at the text's end.
template <class Add>
void scan(std::string_view text, size_t from, size_t to, Add&& add) {
  // The text is scanned in blocks small enough to stay in the cache while
  // the line feeds that the layout of its first line puts in them are
  // checked.
  constexpr size_t kBlock = 64 << 10;
  const char* const t = text.data();
  for (size_t pos = from; pos < to;) {
    const void* firstEnd = std::memchr(t + pos, '\n', to - pos);
    const uint64_t width =
        firstEnd != nullptr ? static_cast<uint64_t>(static_cast<const char*>(firstEnd) - (t + pos))
                            : to - pos;
    uint64_t newlines = 0, laid = 0;
    size_t next = width > 0 ? pos + width : SIZE_MAX;  // where the next laid line feed must be
    size_t mark = to;
    for (size_t block = pos; block < to;) {
      const size_t blockEnd = to - block > kBlock ? block + kBlock : to;
      const size_t found =
          block + frame::findCounting(text.substr(block, blockEnd - block), '>', '\n', newlines);
      if (next < found) {
        const uint64_t n = frame::pitchedLines(t + next - width, t + found, width, 1, UINT64_MAX);
        laid += n;
        next += n * (width + 1);
        if (next < found) next = SIZE_MAX;
      }
      if (found < blockEnd) {
        mark = found;
        break;
      }
      block = blockEnd;
    }
    // The header line holding the '>' starts after the last line feed
    // before it; no line feed lies between.
    size_t bodyEnd = to;
    if (mark < to) {
      const void* nl = ::memrchr(t + pos, '\n', mark - pos);
      bodyEnd = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - t) + 1 : pos;
    }
    if (bodyEnd > pos) add(Part{pos, bodyEnd, newlines, width, laid});
    if (mark == to) break;
    const void* nl = std::memchr(t + mark, '\n', to - mark);
    const size_t headerEnd =
        nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - t) : to;
    add(Part{bodyEnd, headerEnd, 0, Part::kHeader, 0});
    pos = headerEnd + 1;
  }
}

}  // namespace

void storeMapped(FastaStore& store, std::string_view text) { storeMapped(store, text, nullptr, 1); }

void storeMapped(FastaStore& store, std::string_view text, frame::Pool* pool, size_t pieces) {
  // A piece's parts are kept in 32 bits from its start (pieces of 4 GiB
  // and more, past a longer line, in 64), and as many pieces as workers and
  // one more are in flight: the parts held at once, 20 bytes each, stay a
  // fraction of the text.
  constexpr size_t kMinPiece = 1 << 20;
  const size_t n = text.size();
  if (pieces == 0 && pool != nullptr)
    pieces = std::min<size_t>(4 * size_t{pool->workers()}, n / kMinPiece);
  if (pieces > 1) pieces = std::max<size_t>(pieces, n / (size_t{1} << 31) + 1);
  Joiner join(store, text);
  if (pool == nullptr || pieces <= 1) {
    scan(text, 0, n, [&](const Part& p) { join.add(p); });
  } else {
    // Piece i is the text from the first line start at or after i / pieces
    // of it to the next piece's start; its worker finds both.
    struct Near {
      uint32_t b, e, newlines, width, laid;  // as Part's, b and e from the piece's start
    };
    struct Piece {
      size_t index = 0, from = 0;
      std::vector<Near> parts;
      std::vector<Part> wide;  // a piece of 4 GiB or more
    };
    auto cut = [&](size_t i) {
      return frame::lineStartFrom(
          text, static_cast<size_t>(static_cast<unsigned __int128>(n) * i / pieces));
    };
    auto work = [&](Piece& piece, unsigned) {
      piece.parts.clear();
      piece.wide.clear();
      piece.from = cut(piece.index);
      const size_t to = cut(piece.index + 1);
      if (to - piece.from >= UINT32_MAX) {
        scan(text, piece.from, to, [&](const Part& p) { piece.wide.push_back(p); });
        return;
      }
      scan(text, piece.from, to, [&](const Part& p) {
        auto near = [](uint64_t v) { return static_cast<uint32_t>(v); };
        piece.parts.push_back(Near{near(p.b - piece.from), near(p.e - piece.from), near(p.newlines),
                                   p.width == Part::kHeader ? UINT32_MAX : near(p.width),
                                   near(p.laid)});
      });
    };
    frame::OrderedJobs<Piece, decltype(work)> jobs(*pool, size_t{pool->slots()} + 1, work);
    auto joinOne = [&] {
      const Piece& piece = jobs.take();
      for (const Near& p : piece.parts)
        join.add(Part{piece.from + p.b, piece.from + p.e, p.newlines,
                      p.width == UINT32_MAX ? Part::kHeader : p.width, p.laid});
      for (const Part& p : piece.wide) join.add(p);
    };
    for (size_t i = 0; i < pieces; ++i) {
      if (jobs.full()) joinOne();
      jobs.next().index = i;
      jobs.submit();
    }
    while (jobs.pending()) joinOne();
  }
  join.finishBody();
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
