/*
 * Builds a gzip member in memory with one deflate call, then patches the finished bytes when a
 * BGZF block size is wanted, since that size is known only after compression. A zlib failure
 * aborts the process.
 */
#include "tests/support/gzip_fixtures.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel_test {

namespace {
[[noreturn]] void zlibFailed(const char* what) {
  std::fprintf(stderr, "gzip fixture: zlib's %s failed\n", what);
  std::abort();
}
}  // namespace

std::string gzipMember(std::string_view text, const GzipHeader& header, int level) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    zlibFailed("deflateInit2");
  gz_header h{};
  // zlib keeps pointers to h and this array, so both must live until deflate has written the
  // header. The last two bytes hold the block size's place.
  unsigned char extra[6] = {'B', 'C', 2, 0, 0, 0};
  if (header.bgzf || header.name || header.comment || header.hcrc) {
    if (header.bgzf) {
      h.extra = extra;
      h.extra_len = sizeof extra;
    }
    h.name = reinterpret_cast<Bytef*>(const_cast<char*>(header.name));
    h.comment = reinterpret_cast<Bytef*>(const_cast<char*>(header.comment));
    h.hcrc = header.hcrc ? 1 : 0;
    h.os = 255;
    if (deflateSetHeader(&s, &h) != Z_OK) zlibFailed("deflateSetHeader");
  }
  // Sized after the header is set, so the bound counts its fields: the single Z_FINISH call needs
  // room for the whole member.
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) zlibFailed("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  // The block size (less one) goes in the extra field, which follows the
  // fixed 10 bytes and its length; a member past 64 KiB keeps 0 there.
  if (header.bgzf && out.size() <= 65536) {
    // Low byte first: a 300-byte member stores 299 as 0x2b, 0x01.
    out[16] = static_cast<char>((out.size() - 1) & 0xff);
    out[17] = static_cast<char>((out.size() - 1) >> 8);
    if (header.hcrc) {
      // The header's CRC-16 covers the field: made again.
      size_t end = 18;
      // Each string is followed by its zero byte: a name "ab" alone moves end from 18 to 21, where
      // the CRC starts.
      for (const char* field : {header.name, header.comment})
        if (field != nullptr) end += std::strlen(field) + 1;
      const uLong crc =
          crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(end));
      out[end] = static_cast<char>(crc & 0xff);
      out[end + 1] = static_cast<char>((crc >> 8) & 0xff);
    }
  }
  return out;
}

}  // namespace quorvel_test
