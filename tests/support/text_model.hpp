// Models of the frame's text rules written straight from their statement,
// for the tools' reference models: slow and obviously right.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel_test {

// Every field between separators, empty ones included: "" is one field.
inline std::vector<std::string_view> splitAll(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t b = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      out.push_back(text.substr(b, i - b));
      b = i + 1;
    }
  }
  return out;
}

// The text without the line feeds at both ends, and without the carriage
// returns there too when `cr`.
inline std::string_view modelTrim(std::string_view t, bool cr) {
  auto drop = [cr](char c) { return c == '\n' || (cr && c == '\r'); };
  while (!t.empty() && drop(t.front())) t.remove_prefix(1);
  while (!t.empty() && drop(t.back())) t.remove_suffix(1);
  return t;
}

// An optional sign and one or more decimal digits, nothing else.
inline bool modelIsDecimal(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal text's value, out of range saturating at the 64-bit limits;
// any other text is 0.
inline int64_t modelReadDecimal(std::string_view text) {
  if (!modelIsDecimal(text)) return 0;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  const __int128 limit = __int128{1} << 63;
  __int128 v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    if (v > limit) v = limit;
  }
  if (negative) return static_cast<int64_t>(-v);
  return v >= limit ? INT64_MAX : static_cast<int64_t>(v);
}

}  // namespace quorvel_test
