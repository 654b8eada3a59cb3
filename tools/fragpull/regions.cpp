#include "tools/fragpull/regions.hpp"

#include <array>

#include "frame/text.hpp"

namespace fragpull {

bool readPosition(std::string_view t, int64_t& v) {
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

// Checks region k (1-based) of a coordinate line against its sequence and
// fills `cut`; on failure sets `why`. Costs one step per run of lines that
// the region covers.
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
  std::array<std::string_view, 5> lineblocks;
  const size_t nfields = frame::splitFields(line, '\t', lineblocks);
  if (nfields < lineblocks.size()) {
    why = std::to_string(nfields) + (nfields == 1 ? " field" : " fields") +
          ", a coordinate line needs at least 5";
    return false;
  }
  const std::string_view name = lineblocks[1];
  frame::SequenceLines seq;
  uint32_t id;
  if (!store.linesOf(name, seq, id)) {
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

  cuts.clear();
  const auto skip = store.shortRuns.find(id);
  const std::vector<uint64_t>* shortRuns = skip == store.shortRuns.end() ? nullptr : &skip->second;
  std::string_view rest = lineblocks[4];
  for (size_t k = 1;; ++k) {
    const size_t bar = findShort(rest, '|');
    Cut cut;
    if (!checkRegion(seq, name, rest.substr(0, bar), k, cut, why, shortRuns)) return false;
    cuts.push_back(cut);
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }

  record.name = lineblocks[0];
  record.seq = seq;
  return true;
}

}  // namespace fragpull
