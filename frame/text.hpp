// Text helpers shared by the tools: the trims, substring and decimal rules,
// field splitting, wrapping arithmetic and the excerpt that warnings quote.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace frame {

// Removes every '\r' and '\n' at both ends; those inside stay.
std::string_view seqTrim(std::string_view text);
// Removes every '\n' at both ends; carriage returns stay.
std::string_view lfTrim(std::string_view text);
using Trim = std::string_view (*)(std::string_view);

// Substring test on the whole text, byte for byte.
inline bool contains(std::string_view text, std::string_view needle) {
  if (needle.size() == 1) return std::memchr(text.data(), needle[0], text.size()) != nullptr;
  return text.find(needle) != std::string_view::npos;
}

// True when the text is an optional '+' or '-' followed by one or more
// decimal digits and nothing else.
bool isDecimal(std::string_view text);

// Reads a signed 64-bit integer by the decimal rule above. Any other text
// (the empty text included) reads as 0; a value outside the 64-bit range
// reads as the nearest limit. Never fails.
int64_t readDecimal(std::string_view text);
// The same for a caller that tells a bad text from zero: false, and value
// untouched, when the text is not decimal.
bool readDecimal(std::string_view text, int64_t& value);

// The fast path of the decimal rule, for parsers that read digits where
// they lie in a line: 8 bytes as one word, the first byte lowest.
inline uint64_t loadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}
// The number of decimal digits at the start of a word, 0 to 8.
[[gnu::always_inline]] inline unsigned leadingDigits(uint64_t word) {
  // Non-zero in each byte that is no digit (high nibble 3, and still 3 with
  // 6 added), and exact up to the first one: the carry out of a byte of
  // 0xFA or more reaches only bytes after it.
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
  const uint64_t notDigit =
      ((word & kHigh) ^ kThrees) | (((word + 0x0606060606060606ull) & kHigh) ^ kThrees);
  return static_cast<unsigned>(std::countr_zero(notDigit)) >> 3;
}
// The value of the first n (1 to 8) digits of a word.
[[gnu::always_inline]] inline uint64_t digitsValue(uint64_t word, unsigned n) {
  // The digits moved to the top of the word (leading zeros in front), then
  // combined in pairs, fours and eights.
  uint64_t v = (word << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0Full;
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}
// Reads the unsigned digits from p on (before end): returns how many there
// are, up to 19 counted, with the value of the first 18 at most in value.
// The bytes from `begin` (at or before p) to end may all be read: with 8 of
// them, 8 digits are read in one step.
[[gnu::always_inline]] inline unsigned readDigits(const char* p, const char* begin, const char* end,
                                                  uint64_t& value) {
  unsigned n = 0;
  uint64_t v = 0;
  if (end - begin >= 8 && p != end) {
    // The 8 bytes from p, or the last 8 shifted down to start at p (zeros,
    // which are no digits, after the end).
    const uint64_t word = end - p >= 8 ? loadWord(p) : loadWord(end - 8) >> (8 * (8 - (end - p)));
    n = leadingDigits(word);
    if (n == 0) return 0;
    v = digitsValue(word, n);
    if (n < 8) {
      value = v;
      return n;
    }
    p += 8;
  }
  for (; p != end && n < 19; ++p, ++n) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    v = v * 10 + d;
  }
  value = v;
  return n;
}

// Writes v in decimal (a '-' for negatives, no leading zeros) at p and
// returns the end. p must have room for 20 bytes.
char* writeDecimal(char* p, int64_t v);

// Two's-complement wrapping arithmetic: positions built from outside input
// may overflow, and that must not be undefined behaviour.
inline int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Splits text at every sep; empty fields count, so "a\t\tb" is three fields
// and "" is one empty field. Stores the first out.size() fields in out and
// returns the total number of fields.
size_t splitFields(std::string_view text, char sep, std::span<std::string_view> out);

// The first line start at or after `at` (0 included, a start being just
// past a line feed), or text.size(): where a piece of whole lines that
// should hold at least `at` bytes ends.
size_t lineStartFrom(std::string_view text, size_t at);

// The offset of the first `stop` byte in text (text.size() when there is
// none), adding to `count` the number of `counted` bytes before it: one
// pass over the bytes, 64 at a time.
size_t findCounting(std::string_view text, char stop, char counted, uint64_t& count);

// One step of cutting a run of whole lines (joined by line feeds, the last
// without one, as Input::nextLines gives them) into batches of about
// `limit` bytes: appends to batch the lines that fit, each with its line
// feed, or the first line whole when batch is empty. `all` says the whole
// run went in (its closing line feed added); else `taken` bytes of it did
// and the batch is full.
struct LinesTaken {
  size_t taken;
  bool all;
};
LinesTaken appendWholeLines(std::string& batch, std::string_view lines, size_t limit);
// The length of the first line of such a run when it is `atLeast` bytes
// or longer (a line to handle where it lies, not copied into a batch),
// else npos.
size_t longFirstLine(std::string_view lines, size_t atLeast);

// Appends text to out in double quotes as a warning quotes input: '"' and
// '\\' escaped, tab and carriage return as \t and \r, every other control or
// non-ASCII byte as \xHH, and a text longer than maxBytes cut there and
// followed by "...". The result is one line that cannot steer a terminal.
void appendExcerpt(std::string& out, std::string_view text, size_t maxBytes = 60);

// Appends a path as a message on standard error names it: as it is, but
// with every control byte (and '\\') escaped as appendExcerpt escapes it,
// so a path cannot steer a terminal either; bytes from 0x80 on (a UTF-8
// name) stay as they are.
void appendPath(std::string& out, std::string_view path);

}  // namespace frame
