/*
 * Works on byte ranges of line-based input: trims them, reads decimals, splits fields, finds line
 * ends, counts bytes and writes escaped text. The views it hands back point into the caller's
 * text, so they last only as long as that text does. Both forms of readDecimal go through
 * readChecked, which handles up to 18 digits itself and leaves longer texts to readLong.
 * appendExcerpt and appendPath share appendEscapedByte and differ in its quoted flag. No state is
 * kept between calls.
 */
#include "text.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace frame {

namespace {
template <class Pred>
std::string_view trimIf(std::string_view t, Pred drop) {
  // Both loops stop where b meets e, so a text dropped entirely gives an empty view.
  size_t b = 0, e = t.size();
  while (b < e && drop(t[b])) ++b;
  while (e > b && drop(t[e - 1])) --e;
  return t.substr(b, e - b);
}
}  // namespace

std::string_view seqTrim(std::string_view text) {
  return trimIf(text, [](char c) { return c == '\r' || c == '\n'; });
}

std::string_view lfTrim(std::string_view text) {
  return trimIf(text, [](char c) { return c == '\n'; });
}

bool isDecimal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Rejects the empty text and a lone sign alike.
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

namespace {
// More than 18 digits, which may be past the 64-bit range.
[[gnu::noinline]] bool readLong(std::string_view t, size_t i0, bool neg, int64_t& value) {
  // The whole text is checked first because the loop below stops once it saturates and would not
  // see a bad byte after that point.
  if (!isDecimal(t)) return false;
  // Accumulate the magnitude, saturating at 2^63.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t v = 0;
  for (size_t i = i0; i < t.size(); ++i) {
    const uint64_t d = static_cast<uint64_t>(t[i] - '0');
    // True exactly when v * 10 + d would pass 2^63, tested without overflowing. For
    // 9223372036854775808 the last step has v = 922337203685477580 and d = 8, which is not over
    // and lands on 2^63 itself: the maximum, or the minimum after a '-'.
    if (v > (kLimit - d) / 10) {
      v = kLimit;
      break;
    }
    v = v * 10 + d;
  }
  if (neg)
    value = v >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  else
    value = v >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(v);
  return true;
}

// The decimal rule, for both forms of readDecimal.
[[gnu::always_inline]] inline bool readChecked(std::string_view t, int64_t& value) {
  const size_t i0 = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i0 == t.size()) return false;
  // t[0] exists here, since an empty text has returned above.
  const bool neg = t[0] == '-';
  if (t.size() - i0 <= 18) {
    // Up to 18 digits cannot overflow: the common case needs no range checks.
    int64_t v = 0;
    for (size_t i = i0; i < t.size(); ++i) {
      // A byte below '0' wraps to a large unsigned number, so one comparison rejects both sides of
      // the digit range. value is set only after the loop, so a bad text leaves it as it was.
      const unsigned d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
      if (d > 9) return false;
      v = v * 10 + static_cast<int64_t>(d);
    }
    value = neg ? -v : v;
    return true;
  }
  return readLong(t, i0, neg, value);
}

}  // namespace

bool readDecimal(std::string_view t, int64_t& value) { return readChecked(t, value); }

int64_t readDecimal(std::string_view t) {
  int64_t v = 0;
  // The result can be ignored: a bad text leaves v at 0.
  readChecked(t, v);
  return v;
}

char* writeDecimal(char* p, int64_t v) { return std::to_chars(p, p + 20, v).ptr; }

size_t splitFields(std::string_view text, char sep, std::span<std::string_view> out) {
  size_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(end - p)));
    const char* stop = q ? q : end;
    // Fields past the end of out are still counted, so a result above out.size() tells the caller
    // that some were not stored.
    if (n < out.size()) out[n] = std::string_view(p, static_cast<size_t>(stop - p));
    ++n;
    if (!q) return n;
    p = q + 1;
  }
}

size_t lineStartFrom(std::string_view text, size_t at) {
  if (at == 0 || at >= text.size() || text[at - 1] == '\n') return std::min(at, text.size());
  // Inside a line, the next start is one past its line feed: in "ab\ncd", at = 1 gives 3.
  const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
  return nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1
                       : text.size();
}

size_t findCounting(std::string_view text, char stop, char counted, uint64_t& count) {
  const char* const p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i stops = _mm_set1_epi8(stop);
  const __m128i counts = _mm_set1_epi8(counted);
  const __m128i zero = _mm_setzero_si128();
  bool found = false;
  while (!found && n - i >= 64) {
    // Each byte of sums counts at most 4 a block: 63 blocks fit in it.
    __m128i sums = zero;
    for (int block = 0; block < 63 && n - i >= 64; ++block, i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, stops), _mm_cmpeq_epi8(b, stops)),
                       _mm_or_si128(_mm_cmpeq_epi8(c, stops), _mm_cmpeq_epi8(d, stops)));
      if (_mm_movemask_epi8(hit) != 0) {
        found = true;  // the block is counted byte by byte below
        break;
      }
      // A matching byte compares as 0xFF, that is -1, so subtracting it adds one to that byte's
      // counter. After 63 blocks a counter holds at most 252, still below the 255 where it would
      // wrap.
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(a, counts));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(b, counts));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(c, counts));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(d, counts));
    }
    // Sums the byte counters into two 64-bit halves. This runs after a hit too, to keep the counts
    // of the blocks before it.
    const __m128i total = _mm_sad_epu8(sums, zero);
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  }
#endif
  uint64_t tail = 0;
  for (; i < n && p[i] != stop; ++i) tail += p[i] == counted;
  count += tail;
  return i;
}

namespace {

// One byte as appendExcerpt and appendPath write it; `quoted`: inside double
// quotes, where '"' is escaped and bytes from 0x80 on are too.
void appendEscapedByte(std::string& out, unsigned char c, bool quoted) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c == '\\' || (quoted && c == '"')) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c < 0x20 || c == 0x7f || (quoted && c > 0x7f)) {
    // A line feed ends up here as \x0a, so the output stays on one line.
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

void appendExcerpt(std::string& out, std::string_view text, size_t maxBytes) {
  out += '"';
  // maxBytes limits the input bytes, not the output: one byte can become four characters.
  const size_t n = text.size() < maxBytes ? text.size() : maxBytes;
  for (size_t i = 0; i < n; ++i) appendEscapedByte(out, static_cast<unsigned char>(text[i]), true);
  out += '"';
  if (text.size() > maxBytes) out += "...";
}

void appendPath(std::string& out, std::string_view path) {
  for (char c : path) appendEscapedByte(out, static_cast<unsigned char>(c), false);
}

LinesTaken appendWholeLines(std::string& batch, std::string_view lines, size_t limit) {
  const size_t room = limit - std::min(batch.size(), limit - 1);  // at least 1
  // Strictly less, to leave space for the closing line feed. With limit 10 and 4 bytes in batch,
  // room is 6: a run of 5 bytes goes in whole, while "ab\ncdef" is cut after its first line and 3
  // bytes are taken.
  if (lines.size() < room) {
    batch.append(lines);
    batch.push_back('\n');
    return {lines.size(), true};
  }
  // Up to the last line end that fits, or the first line whole.
  const char* cut = static_cast<const char*>(::memrchr(lines.data(), '\n', room));
  if (cut == nullptr && batch.empty())
    cut = static_cast<const char*>(std::memchr(lines.data(), '\n', lines.size()));
  if (cut == nullptr && batch.empty()) {
    batch.append(lines);
    batch.push_back('\n');
    return {lines.size(), true};
  }
  // Zero taken means that not even the first line fits behind what batch holds; the caller has to
  // empty batch before trying the rest again.
  const size_t taken = cut == nullptr ? 0 : static_cast<size_t>(cut - lines.data()) + 1;
  batch.append(lines.substr(0, taken));
  return {taken, false};
}

size_t longFirstLine(std::string_view lines, size_t atLeast) {
  if (lines.size() < atLeast || std::memchr(lines.data(), '\n', atLeast) != nullptr)
    return std::string_view::npos;
  // The first atLeast bytes hold no line feed, so the search resumes after them.
  const void* nl = std::memchr(lines.data() + atLeast, '\n', lines.size() - atLeast);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - lines.data()) : lines.size();
}

}  // namespace frame
