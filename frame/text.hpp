// Text helpers shared by the tools: the trims, substring and decimal rules,
// field splitting, wrapping arithmetic and the excerpt that warnings quote.
#pragma once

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
