/*
 * Turns each piece of output, on a pool worker, into a run of complete BGZF blocks. The header's
 * write and finish queue the pieces and pass the finished bytes to the sink in order. deflate
 * therefore touches only its own piece and its worker's compressor, which is kept from one piece
 * to the next.
 */
#include "bgzf_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace frame {

const char BgzfWriter::kEndBlock[28] = {'\x1f', '\x8b', '\x08', '\x04', '\0',   '\0', '\0',
                                        '\0',   '\0',   '\xff', '\x06', '\0',   'B',  'C',
                                        '\x02', '\0',   '\x1b', '\0',   '\x03', '\0', '\0',
                                        '\0',   '\0',   '\0',   '\0',   '\0',   '\0', '\0'};

BgzfWriter::BgzfWriter(Pool& pool)
    : compressors_(pool.slots(), nullptr), jobs_(pool, 2 * size_t{pool.slots()}, deflate_) {}

BgzfWriter::~BgzfWriter() {
  // Jobs still running use the compressors, so they must end before the loop frees them.
  jobs_.stop();
  for (libdeflate_compressor* c : compressors_)
    if (c != nullptr) libdeflate_free_compressor(c);
}

namespace {

void put16(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8 & 0xff);
}
void put32(char* p, uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

}  // namespace

void BgzfWriter::deflate(Piece& piece, unsigned worker) {
  libdeflate_compressor*& c = compressors_[worker];
  // Level 1: on sequence text the default level deflates tens of times
  // slower for about a tenth less size.
  if (c == nullptr && (c = libdeflate_alloc_compressor(1)) == nullptr) throw std::bad_alloc();
  constexpr size_t kHeader = 18, kTrailer = 8, kMaxBlock = 65536;
  const char* in = piece.in.data();
  size_t left = piece.in.size();
  std::string& out = piece.out;
  // Makes room for one maximal block more than the full ones: a piece of 16 full blocks gets 17,
  // and the last resize cuts what is unused.
  out.resize((left / kBlockData + 1) * kMaxBlock);
  size_t at = 0;
  while (left > 0) {
    const size_t n = std::min(left, kBlockData);
    char* block = out.data() + at;
    const size_t packed =
        libdeflate_deflate_compress(c, in, n, block + kHeader, kMaxBlock - kHeader - kTrailer);
    // Never 0: 65280 bytes fit the room stored if nothing else
    // (libdeflate_deflate_compress_bound).
    if (packed == 0) throw std::bad_alloc();
    // The end block's first 18 bytes serve as the header here; only the size at offset 16 differs,
    // the whole block's length less one. With 2 packed bytes that is 18 + 2 + 8 - 1 = 27, the 0x1b
    // in kEndBlock.
    std::memcpy(block, kEndBlock, kHeader);
    put16(block + 16, static_cast<uint32_t>(kHeader + packed + kTrailer - 1));
    put32(block + kHeader + packed, libdeflate_crc32(0, in, n));
    put32(block + kHeader + packed + 4, static_cast<uint32_t>(n));
    at += kHeader + packed + kTrailer;
    in += n;
    left -= n;
  }
  out.resize(at);
}

}  // namespace frame
