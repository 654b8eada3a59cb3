/*
 * Judges by shape alone whether a line is a SAM record, checking the field count before any
 * field's characters.
 */
#include "notes.hpp"

#include <span>

#include "text.hpp"

namespace frame {

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool isCigar(std::string_view s) {
  if (s == "*") return true;
  if (s.empty()) return false;
  // True while a number awaits its operation letter: "10MM" fails in the loop, "10M5" at the end.
  bool digits = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else {
      if (!digits || std::string_view("MIDNSHP=X").find(c) == std::string_view::npos) return false;
      digits = false;
    }
  }
  return !digits;
}

}  // namespace

bool looksLikeSamRecord(std::string_view line) {
  // Room for six, as CIGAR is the last one tested.
  std::string_view f[6];
  if (splitFields(line, '\t', std::span<std::string_view>(f)) < 11) return false;
  return allDigits(f[1]) && allDigits(f[3]) && isCigar(f[5]);
}

}  // namespace frame
