// What an input's first bytes show. Formats are told by content, never by
// the file name:
//   CRAM  the bytes "CRAM";
//   BAM   gzip data (BGZF) whose inflated bytes start with "BAM\1";
//   BCF   "BCF\2", inflated from BGZF or stored plain;
//   SAM   text (plain or compressed) whose first line starts with @HD, @SQ,
//         @RG, @PG or @CO and a tab.
// Everything else is text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace frame {

// Enough of an input's start to tell its format: the first BGZF block is at
// most 64 KiB.
inline constexpr size_t kHeadSize = 64 * 1024;

// How the bytes are stored: as they are, gzip members, or BGZF blocks (gzip
// members with the "BC" extra field, as htslib tests them).
enum class Packing : uint8_t { kPlain, kGzip, kBgzf };
// What the bytes hold, once inflated.
enum class Content : uint8_t { kText, kSam, kBam, kCram, kBcf };

struct Format {
  Packing packing = Packing::kPlain;
  Content content = Content::kText;
  bool operator==(const Format&) const = default;
};

// head: the input's first bytes as stored (up to kHeadSize is enough; a
// shorter head tells less: the first 18 bytes tell the packing).
Format detectFormat(std::string_view head);

}  // namespace frame
