#include "tools/dimcase/site_list.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "frame/text.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dimcase {

namespace {

// A low-quality line's CHROM and POS, or false when the line gives no site.
bool parseSite(std::string_view line, std::string_view lowqual, std::string_view& chrom,
               std::string_view& pos) {
  if (line.find('#') != std::string_view::npos) return false;
  // Only fields 1 and 2 are used; at least two fields means one tab or more.
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  if (!frame::contains(line, lowqual)) return false;
  chrom = line.substr(0, tab);
  pos = line.substr(tab + 1);
  pos = pos.substr(0, pos.find('\t'));
  return true;
}

// Appends a site of name id to the list and to its name's list.
void appendSite(SiteList& list, uint32_t id, int64_t pos, bool numeric, uint64_t lineNumber) {
  if (id == list.byName.size()) list.byName.emplace_back();
  // Site indices are 32 bits: past 4 G sites the list cannot grow.
  if (list.sites.size() >= kNoSite) throw std::bad_alloc();
  const uint32_t s = static_cast<uint32_t>(list.sites.size());
  list.sites.push_back(Site{pos, lineNumber, numeric, kNoSite});
  NameSites& n = list.byName[id];
  if (n.count++ == 0) n.firstLine = lineNumber;
  if (n.lastOutside == kNoSite)
    n.firstOutside = s;
  else
    list.sites[n.lastOutside].next = s;
  n.lastOutside = s;
}

}  // namespace

void addSite(SiteList& list, std::string_view line, uint64_t lineNumber) {
  std::string_view chrom, pos;
  if (!parseSite(line, list.lowqual, chrom, pos)) return;
  // POS is read now rather than at marking: the same reading, done once.
  appendSite(list, list.names.intern(chrom), frame::readDecimal(pos), frame::isDecimal(pos),
             lineNumber);
}

namespace {

uint64_t countLineFeeds(const char* p, size_t n) {
  uint64_t c = 0;
#ifdef __SSE2__
  // Per byte lane a count of up to 255 line feeds, summed every 255 blocks.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (n >= 16) {
    __m128i lanes = zero;
    for (int k = 0; k < 255 && n >= 16; ++k, p += 16, n -= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    c += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; n > 0; --n) c += *p++ == '\n';
  return c;
}

// body(line, number) for each trimmed line of `lines` (whole lines joined by
// their line feeds, the first numbered firstLine) that holds `word`, in
// order; returns how many lines they are. The lines are found at the byte
// of word that is rare in VCF text: LOWQUAL's 'W', else by a search for
// the word whole.
template <class Body>
uint64_t forEachLineHolding(std::string_view lines, std::string_view word, uint64_t firstLine,
                            Body&& body) {
  const size_t at = word == frame::kDefaultLowqual ? 2 : 0;
  const bool whole = at == 0;
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  const char* counted = begin;    // line feeds before it are in `line`
  const char* lineStart = begin;  // of the line that the search is in, or before it
  uint64_t line = firstLine;
  for (const char* p = begin; p < end;) {
    const char* w = static_cast<const char*>(
        whole ? ::memmem(p, static_cast<size_t>(end - p), word.data(), word.size())
              : std::memchr(p, word[at], static_cast<size_t>(end - p)));
    if (w == nullptr) break;
    if (static_cast<size_t>(w - begin) < at || static_cast<size_t>(end - w) < word.size() - at ||
        std::memcmp(w - at, word.data(), word.size()) != 0) {
      p = w + 1;
      continue;
    }
    const void* before = ::memrchr(lineStart, '\n', static_cast<size_t>(w - lineStart));
    const char* start = before != nullptr ? static_cast<const char*>(before) + 1 : lineStart;
    const void* after = std::memchr(w, '\n', static_cast<size_t>(end - w));
    const char* stop = after != nullptr ? static_cast<const char*>(after) : end;
    line += countLineFeeds(counted, static_cast<size_t>(start - counted));
    counted = start;
    body(frame::seqTrim(std::string_view(start, static_cast<size_t>(stop - start))), line);
    p = lineStart = stop + 1;
  }
  line += countLineFeeds(counted, static_cast<size_t>(end - counted));
  return line - firstLine + 1;
}

// A site of a piece, before it joins the list: its line counted from the
// piece's first, numbered 0. sameName tells, as the worker saw the line,
// that CHROM is the piece's previous site's: the thread that interns the
// names then need not read the line again (a cache miss a site).
struct FoundSite {
  std::string_view chrom;
  int64_t pos;
  uint64_t line;
  bool numeric;
  bool sameName;
};

// A piece of whole lines and what a worker found in it.
struct Piece {
  std::string_view text;
  std::vector<FoundSite> sites;
  uint64_t lines = 0;
  frame::NoteTally otherCase;  // lines counted from 1; only for a piece without sites
};

bool sameLetters(const char* p, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    char a = p[i], b = word[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The first byte at or after p that is `lower` or its capital (a letter),
// or end: one pass, 16 bytes at a time.
const char* findEitherCase(const char* p, const char* end, char lower) {
#ifdef __SSE2__
  const __m128i bit = _mm_set1_epi8(0x20);
  const __m128i want = _mm_set1_epi8(lower);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bit);
    const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, want));
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
  }
#endif
  for (; p < end; ++p)
    if ((*p | 0x20) == lower) return p;
  return end;
}

void tallyOtherCase(frame::NoteTally& tally, std::string_view word, std::string_view lines,
                    uint64_t firstLine) {
  // Candidates at a letter of the text in either case: LOWQUAL's 'W' (rare
  // in VCF text), else its first letter. A text without letters has no
  // other case.
  size_t at = word == frame::kDefaultLowqual ? 2 : 0;
  while (at < word.size() && ((word[at] | 0x20) < 'a' || (word[at] | 0x20) > 'z')) ++at;
  if (at == word.size()) return;
  const char lower = static_cast<char>(word[at] | 0x20);
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  const char* counted = begin;
  uint64_t line = firstLine;
  for (const char* w = findEitherCase(begin, end, lower); w < end;) {
    const char* next = w + 1;
    if (static_cast<size_t>(w - begin) >= at && static_cast<size_t>(end - w) >= word.size() - at &&
        sameLetters(w - at, word)) {
      const void* before = ::memrchr(begin, '\n', static_cast<size_t>(w - begin));
      const char* start = before != nullptr ? static_cast<const char*>(before) + 1 : begin;
      const void* after = std::memchr(w, '\n', static_cast<size_t>(end - w));
      const char* stop = after != nullptr ? static_cast<const char*>(after) : end;
      const std::string_view text =
          frame::seqTrim(std::string_view(start, static_cast<size_t>(stop - start)));
      if (text.find('#') == std::string_view::npos && text.find('\t') != std::string_view::npos &&
          !frame::contains(text, word)) {
        line += countLineFeeds(counted, static_cast<size_t>(start - counted));
        counted = start;
        tally.add(line);
      }
      next = stop;  // one count a line
    }
    w = findEitherCase(next, end, lower);
  }
}

}  // namespace

uint64_t addSites(SiteList& list, std::string_view lines, uint64_t firstLine) {
  const uint64_t n = forEachLineHolding(
      lines, list.lowqual, firstLine,
      [&](std::string_view line, uint64_t number) { addSite(list, line, number); });
  if (list.sites.empty()) noteOtherCase(list, lines, firstLine);
  return n;
}

uint64_t addSitesInPieces(SiteList& list, std::string_view lines, uint64_t firstLine,
                          frame::Pool& pool, size_t pieceBytes) {
  std::vector<Piece> pieces;
  for (const char *p = lines.data(), *end = p + lines.size();;) {
    const size_t left = static_cast<size_t>(end - p);
    const void* nl =
        left > pieceBytes ? std::memchr(p + pieceBytes, '\n', left - pieceBytes) : nullptr;
    const char* stop = nl != nullptr ? static_cast<const char*>(nl) : end;
    pieces.emplace_back().text = std::string_view(p, static_cast<size_t>(stop - p));
    if (stop == end) break;
    p = stop + 1;
  }
  const std::string_view word = list.lowqual;
  pool.forEach(pieces.size(), [&](size_t i, unsigned) {
    Piece& piece = pieces[i];
    piece.lines = forEachLineHolding(piece.text, word, 0, [&](std::string_view line, uint64_t n) {
      std::string_view chrom, pos;
      if (!parseSite(line, word, chrom, pos)) return;
      const bool same = !piece.sites.empty() && piece.sites.back().chrom == chrom;
      piece.sites.push_back(
          FoundSite{chrom, frame::readDecimal(pos), n, frame::isDecimal(pos), same});
    });
    if (piece.sites.empty()) tallyOtherCase(piece.otherCase, word, piece.text, 1);
  });
  // In VCF order; a run of sites on one name is interned once.
  size_t found = 0;
  for (const Piece& piece : pieces) found += piece.sites.size();
  list.sites.reserve(list.sites.size() + found);
  uint64_t line = firstLine;
  uint32_t id = frame::NameTable::kNone;
  for (const Piece& piece : pieces) {
    for (const FoundSite& f : piece.sites) {
      if (!f.sameName) id = list.names.intern(f.chrom);
      appendSite(list, id, f.pos, f.numeric, line + f.line);
    }
    line += piece.lines;
  }
  // As addSites() over the text whole: noted only when no site came.
  if (list.sites.empty()) {
    line = firstLine;
    for (const Piece& piece : pieces) {
      list.otherCase.add(piece.otherCase, line - 1);
      line += piece.lines;
    }
  }
  return line - firstLine;
}

void noteOtherCase(SiteList& list, std::string_view lines, uint64_t firstLine) {
  tallyOtherCase(list.otherCase, list.lowqual, lines, firstLine);
}

std::vector<SiteNote> siteNotes(const SiteList& list) {
  std::vector<SiteNote> notes;
  SiteNote unmatched{"low-quality sites on names that head no FASTA record", {}, {}};
  std::string vcfNames;
  size_t quoted = 0;
  for (const NameSites& n : list.byName) {
    if (n.headed || n.count == 0) continue;
    unmatched.lines.add(n.firstLine, n.count);
    if (quoted++ < kNamesQuoted) {
      if (!vcfNames.empty()) vcfNames += ", ";
      frame::appendExcerpt(vcfNames,
                           list.names.name(static_cast<uint32_t>(&n - list.byName.data())));
    }
  }
  if (unmatched.lines.count > 0) {
    if (quoted > kNamesQuoted) vcfNames += ", ...";
    std::string fastaNames;
    for (const std::string& name : list.recordNames) {
      if (!fastaNames.empty()) fastaNames += ", ";
      frame::appendExcerpt(fastaNames, name);
    }
    if (fastaNames.empty()) fastaNames = "no record";
    unmatched.hint =
        "names match byte for byte; the VCF has " + vcfNames + ", the FASTA file " + fastaNames;
    notes.push_back(std::move(unmatched));
  }
  if (list.sites.empty() && list.otherCase.count > 0) {
    std::string text;
    frame::appendExcerpt(text, list.lowqual);
    notes.push_back(SiteNote{"lines holding " + text + " in another letter case, no site marked",
                             list.otherCase,
                             "the low-quality text is matched byte for byte, case included; "
                             "give it with --lowqual as the VCF spells it"});
  }
  return notes;
}

void markSites(SiteList& list, uint32_t name, uint64_t length, std::vector<uint32_t>& outside) {
  outside.clear();
  NameSites& sites = list.byName[name];
  uint32_t prev = kNoSite;
  for (uint32_t i = sites.firstOutside; i != kNoSite;) {
    Site& s = list.sites[i];
    const uint32_t next = s.next;
    if (s.pos >= 1 && static_cast<uint64_t>(s.pos) <= length) {
      if (prev == kNoSite)
        sites.firstOutside = next;
      else
        list.sites[prev].next = next;
      if (sites.lastOutside == i) sites.lastOutside = prev;
      s.next = sites.firstMarked;
      sites.firstMarked = i;
    } else {
      outside.push_back(i);
      prev = i;
    }
    i = next;
  }
}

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

std::string outsideReason(const Site& s, std::string_view name, uint64_t length) {
  std::string r;
  char num[24];
  if (!s.numeric) {
    r = "POS is not a number; site on ";
    frame::appendExcerpt(r, name);
    r += "; site not marked";
    return r;
  }
  r = "POS ";
  r.append(num, frame::writeDecimal(num, s.pos));
  if (s.pos < 1) {
    r += " is before the first base of ";
    frame::appendExcerpt(r, name);
  } else {
    r += " is past the last base of ";
    frame::appendExcerpt(r, name);
    r += " (";
    r.append(num, frame::writeDecimal(num, static_cast<int64_t>(length)));
    r += length == 1 ? " byte)" : " bytes)";
  }
  r += "; site not marked";
  return r;
}

}  // namespace dimcase
