// gzip and BGZF inputs made by zlib, for the unit tests and fuzz targets of
// the inflating sources.
#pragma once

#include <string>
#include <string_view>

namespace quorvel_test {

// Optional fields of a member's header.
struct GzipHeader {
  bool bgzf = false;  // the extra field bgzip writes ("BC", the block size)
  const char* name = nullptr;
  const char* comment = nullptr;
  bool hcrc = false;  // a CRC-16 of the header
};

// One gzip member holding `text`, deflated by zlib at `level` (0 stores),
// with the header fields asked for, so a decoder has to skip them. With
// `bgzf` and at most 64 KiB in all it is a BGZF block; the empty one is
// BGZF's end-of-file block. Aborts when zlib fails.
std::string gzipMember(std::string_view text, const GzipHeader& header = {}, int level = 6);

// One BGZF block holding data (at most 60000 bytes).
inline std::string bgzfBlock(std::string_view data, int level = 6) {
  return gzipMember(data, GzipHeader{.bgzf = true}, level);
}

}  // namespace quorvel_test
