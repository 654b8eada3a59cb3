#include "detect.hpp"

#include <zlib.h>

#include <string>

#include "gzip.hpp"

namespace frame {

namespace {

bool isSamHeaderStart(std::string_view text) {
  for (std::string_view tag : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
    if (text.starts_with(tag)) return true;
  return false;
}

// The first inflated bytes of the gzip data in head (fewer when head ends
// first or the data is bad).
std::string inflatedStart(std::string_view head, size_t want) {
  std::string out(want, '\0');
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
  z.avail_in = static_cast<uInt>(head.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(want);
  while (z.avail_out > 0) {
    int st = inflate(&z, Z_NO_FLUSH);
    if (st == Z_STREAM_END) {
      // An empty first member (bgzip's end block, `gzip < /dev/null`):
      // look at the next one.
      if (z.total_out > 0 || z.avail_in == 0 || inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (st != Z_OK) break;
  }
  out.resize(want - z.avail_out);
  inflateEnd(&z);
  return out;
}

}  // namespace

Format detectFormat(std::string_view head) {
  if (head.starts_with("CRAM")) return {Packing::kPlain, Content::kCram};
  if (hasGzipMagic(head.data(), head.size())) {
    const Packing packing = isBgzf(head) ? Packing::kBgzf : Packing::kGzip;
    const std::string start = inflatedStart(head, 8);
    const std::string_view s(start);
    if (s.starts_with(std::string_view("BAM\1", 4))) return {packing, Content::kBam};
    if (s.starts_with(std::string_view("BCF\2", 4))) return {packing, Content::kBcf};
    if (isSamHeaderStart(s)) return {packing, Content::kSam};
    return {packing, Content::kText};
  }
  if (head.starts_with(std::string_view("BCF\2", 4))) return {Packing::kPlain, Content::kBcf};
  if (isSamHeaderStart(head)) return {Packing::kPlain, Content::kSam};
  return {};
}

}  // namespace frame
