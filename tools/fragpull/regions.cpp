#include "tools/fragpull/regions.hpp"

#include <cstring>

#include "frame/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fragpull {

namespace {

// The index of the first c in t, or npos. Regions and their positions are a
// few bytes long, where a plain loop beats a call of memchr.
size_t findShort(std::string_view t, char c) {
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == c) return i;
  return std::string_view::npos;
}

void regionPrefix(std::string& why, size_t k, std::string_view region) {
  why = "region " + std::to_string(k) + ' ';
  frame::appendExcerpt(why, region);
  why += ": ";
}

// The reason for a region whose first position without a byte is `missing`,
// found on line `line` (0-based) holding `have` bytes, or past the lines.
void noByte(std::string& why, size_t k, std::string_view region, std::string_view seqName,
            const frame::SequenceLines& seq, uint64_t missing, uint64_t line, uint64_t have) {
  regionPrefix(why, k, region);
  why += "position " + std::to_string(missing);
  if (line + 1 >= seq.lineCount()) {
    why += " is past the end of sequence ";
    frame::appendExcerpt(why, seqName);
  } else {
    why += " holds no byte: line " + std::to_string(line + 1) + " of sequence ";
    frame::appendExcerpt(why, seqName);
    why += " has " + std::to_string(have) + " bytes, fewer than its line width " +
           std::to_string(seq.width());
  }
}

bool notDecimal(std::string& why, size_t k, std::string_view region, const char* what,
                std::string_view text) {
  regionPrefix(why, k, region);
  why += what;
  why += ' ';
  frame::appendExcerpt(why, text);
  why += " is not a decimal integer";
  if (!text.empty() && text.back() == '\r')
    why += " (it ends in a carriage return: CRLF line ends?)";
  return false;
}

// Reads an optional sign and 1 to 18 digits from p on, leaving p after the
// digits; false when there is no digit or there are more (which the frame's
// rule, with its clamping, then reads). The line from `begin` may be read.
inline bool readShortPosition(const char*& p, const char* begin, const char* end, int64_t& v) {
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  uint64_t x;
  const unsigned n = frame::readDigits(p, begin, end, x);
  p += n;
  if (n == 0 || n > 18) return false;
  v = negative ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  return true;
}

bool checkPositions(const frame::SequenceLines& seq, std::string_view seqName,
                    std::string_view region, size_t k, int64_t s, int64_t e, Cut& cut,
                    std::string& why, const std::vector<uint64_t>* shortRuns);

// Checks region k (1-based) of a coordinate line, given as its text, against
// its sequence and fills `cut`; on failure sets `why`.
bool checkRegion(const frame::SequenceLines& seq, std::string_view seqName, std::string_view region,
                 size_t k, Cut& cut, std::string& why, const std::vector<uint64_t>* shortRuns) {
  size_t u = findShort(region, '_');
  if (u == std::string_view::npos) {
    why = "region " + std::to_string(k);
    if (region.empty()) {
      why += " is empty";
    } else {
      why += ' ';
      frame::appendExcerpt(why, region);
      why += " has no \"_\"";
    }
    return false;
  }
  std::string_view index0 = region.substr(0, u);
  std::string_view index1 = region.substr(u + 1);
  index1 = index1.substr(0, findShort(index1, '_'));
  int64_t s, e;
  if (!frame::readDecimal(index0, s)) return notDecimal(why, k, region, "start", index0);
  if (!frame::readDecimal(index1, e)) return notDecimal(why, k, region, "end", index1);
  return checkPositions(seq, seqName, region, k, s, e, cut, why, shortRuns);
}

// Checks the positions s and e of region k (its text `region`, for the
// reason) against the sequence and fills `cut`. Costs one step per run of
// lines that the region covers.
bool checkPositions(const frame::SequenceLines& seq, std::string_view seqName,
                    std::string_view region, size_t k, int64_t s, int64_t e, Cut& cut,
                    std::string& why, const std::vector<uint64_t>* shortRuns) {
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
  const uint64_t W = seq.width();
  const uint64_t us = static_cast<uint64_t>(s), ue = static_cast<uint64_t>(e);
  cut.lineStart = (us - 1) / W;
  cut.posStart = (us - 1) % W;
  cut.lineEnd = (ue - 1) / W;
  cut.posEnd = (ue - 1) % W + 1;

  // Every grid position from s to e must hold a byte: each covered line must
  // reach the last column the region takes from it (W, or posEnd on the
  // region's last line). The lines of a run but its last are all `width`
  // long, so one test covers them.
  const uint64_t n = seq.lineCount();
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
      const frame::LineRun& run = seq.run(r);
      const uint64_t runLast = run.endLine() - 1;
      const uint64_t b = last < runLast ? last : runLast;
      if (a < runLast && run.width < need(a)) {
        noByte(why, k, region, seqName, seq, firstMissing(a, run.width), a, run.width);
        return false;
      }
      // Lines a+1 .. min(b, runLast-1) need at most W, and line a held
      // need(a) = W unless it is the region's last line.
      if (b == runLast && run.lastLength < need(b)) {
        noByte(why, k, region, seqName, seq, firstMissing(b, run.lastLength), b, run.lastLength);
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

}  // namespace

bool checkRecord(const FastaStore& store, std::string_view line, std::vector<Cut>& cuts,
                 std::string& why, CheckedRecord& record) {
  // One pass over the line's bytes: the ends of fields 1 to 4, then the
  // regions of field 5 read as they come; the bytes after field 5 are not
  // looked at.
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* tabs[4];
  size_t ntabs = 0;
  const char* p = begin;
#if defined(__SSE2__)
  // 16 bytes a step while the line has them: no branch per byte.
  const __m128i tab = _mm_set1_epi8('\t');
  for (; ntabs < 4 && end - p >= 16; p += 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), tab)));
    for (; mask != 0 && ntabs < 4; mask &= mask - 1) tabs[ntabs++] = p + __builtin_ctz(mask);
  }
#endif
  for (; ntabs < 4 && p != end; ++p)
    if (*p == '\t') tabs[ntabs++] = p;
  if (ntabs < 4) {
    const size_t nfields = ntabs + 1;
    why = std::to_string(nfields) + (nfields == 1 ? " field" : " fields") +
          ", a coordinate line needs at least 5";
    return false;
  }
  const std::string_view name(tabs[0] + 1, static_cast<size_t>(tabs[1] - tabs[0] - 1));
  uint32_t id;
  const frame::SequenceLines* found = store.find(name, id, record.last);
  if (found == nullptr) {
    why = "no sequence named ";
    frame::appendExcerpt(why, name);
    why += " in the FASTA file";
    std::string crlf(name);
    crlf += '\r';
    frame::SequenceLines withCr;
    if (store.linesOf(crlf, withCr)) {
      why += " (it has ";
      frame::appendExcerpt(why, crlf);
      why += ": CRLF line ends?)";
    }
    return false;
  }

  record.name = std::string_view(begin, static_cast<size_t>(tabs[0] - begin));
  record.seq = found;
  record.seqName = name;
  record.line = line;
  record.unevenFrom = id < store.unevenFrom.size() ? store.unevenFrom[id] : FastaStore::kEven;
  record.shortRuns = store.shortRuns.empty() ? nullptr : store.shortRunsOf(id);
  record.restAt = static_cast<size_t>(tabs[3] + 1 - begin);
  record.restRegion = 1;
  cuts.clear();
  if (!scanRegions(record, record.restAt, record.restRegion, &cuts, why)) return false;
  // More regions than cuts may hold: the others are checked now, and cut
  // later (nextCuts).
  size_t at = record.restAt, k = record.restRegion;
  return at == std::string_view::npos || scanRegions(record, at, k, nullptr, why);
}

bool scanRegions(const CheckedRecord& record, size_t& at, size_t& k, std::vector<Cut>* cuts,
                 std::string& why) {
  const frame::SequenceLines& seq = *record.seq;
  const std::string_view name = record.seqName;
  const char* const begin = record.line.data();
  const char* const end = begin + record.line.size();
  // A region is "s_e", "s_e_..." up to the next '|', tab or the line's end.
  // The common shape is read here; any other goes to checkRegion, which
  // gives the reason or reads it by the frame's rules.
  const char* p = begin + at;
  for (;; ++k) {
    if (cuts != nullptr && cuts->size() == kMaxHeldCuts) {
      at = static_cast<size_t>(p - begin);
      return true;
    }
    const char* const regionStart = p;
    int64_t s, e;
    Cut cut;
    bool fast = readShortPosition(p, begin, end, s) && p != end && *p == '_' &&
                readShortPosition(++p, begin, end, e) &&
                (p == end || *p == '|' || *p == '\t' || *p == '_');
    if (fast && p != end && *p == '_')
      while (p != end && *p != '|' && *p != '\t') ++p;
    if (!fast) {
      while (p != end && *p != '|' && *p != '\t') ++p;
    }
    const std::string_view region(regionStart, static_cast<size_t>(p - regionStart));
    if (fast ? !checkPositions(seq, name, region, k, s, e, cut, why, record.shortRuns)
             : !checkRegion(seq, name, region, k, cut, why, record.shortRuns))
      return false;
    if (cuts != nullptr) cuts->push_back(cut);
    if (p == end || *p == '\t') {
      at = std::string_view::npos;
      return true;
    }
    ++p;  // the '|'
  }
}

void nextCuts(CheckedRecord& record, std::vector<Cut>& cuts) {
  cuts.clear();
  std::string why;  // the regions were checked: no reason is made
  scanRegions(record, record.restAt, record.restRegion, &cuts, why);
}

}  // namespace fragpull
