#include "gzip.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace frame {

namespace {

// Compressed bytes taken from the file per read. Inflating turns them into
// three to eight times as many, so one read feeds several line-buffer fills.
constexpr size_t kCompressedChunk = 256 * 1024;

// zlib counts in uInt; never hand it more than that at once.
constexpr size_t kMaxZChunk = std::numeric_limits<uInt>::max();

ssize_t preadAll(int fd, unsigned char* p, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, at + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

struct GzipSource::Stream {
  z_stream s{};
  bool live = false;
};

GzipSource::GzipSource(std::unique_ptr<Source> inner, std::string_view prefix)
    : inner_(std::move(inner)),
      z_(std::make_unique<Stream>()),
      in_(new unsigned char[std::max(kCompressedChunk, prefix.size())]) {
  // 16 + 15: a gzip wrapper (header, CRC-32 and length checked) around a
  // stream with a window of up to 32 KiB.
  if (inflateInit2(&z_->s, 16 + 15) != Z_OK) {
    fail("cannot start the gzip decoder");
    return;
  }
  z_->live = true;
  if (!prefix.empty()) {
    std::memcpy(in_.get(), prefix.data(), prefix.size());
    z_->s.next_in = in_.get();
    z_->s.avail_in = static_cast<uInt>(prefix.size());
  }
}

GzipSource::~GzipSource() {
  if (z_ && z_->live) inflateEnd(&z_->s);
}

long GzipSource::fail(const char* why) {
  failed_ = true;
  if (!error_) error_ = why;
  return -1;
}

long GzipSource::read(char* buf, size_t cap) {
  if (failed_) return -1;
  z_stream& s = z_->s;
  cap = std::min({cap, kMaxZChunk, static_cast<size_t>(std::numeric_limits<long>::max())});
  s.next_out = reinterpret_cast<Bytef*>(buf);
  s.avail_out = static_cast<uInt>(cap);
  while (s.avail_out > 0) {
    if (s.avail_in == 0) {
      if (!inner_eof_) {
        long n = inner_->read(reinterpret_cast<char*>(in_.get()), kCompressedChunk);
        if (n < 0) return fail(inner_->error() ? inner_->error() : "read error");
        if (n == 0) {
          inner_eof_ = true;
        } else {
          s.next_in = in_.get();
          s.avail_in = static_cast<uInt>(n);
        }
      }
      if (s.avail_in == 0) {
        // No compressed byte is left. That is the clean end only right
        // after a member ended; inside a member the stream was cut short.
        // Bytes inflated in this call are handed out first; the error comes
        // with the next call.
        if (!between_members_) {
          if (s.avail_out < cap) {
            failed_ = true;
            error_ = "compressed data ends inside a gzip member";
            return static_cast<long>(cap - s.avail_out);
          }
          return fail("compressed data ends inside a gzip member");
        }
        break;
      }
    }
    if (between_members_) {
      // Whatever follows a member must be another member; inflate checks
      // its header, so anything else is reported as bad data.
      if (inflateReset(&s) != Z_OK) return fail("cannot restart the gzip decoder");
      between_members_ = false;
    }
    int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      between_members_ = true;
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && s.avail_in == 0) continue;  // wants more input
    const char* why = rc == Z_MEM_ERROR ? "out of memory in the gzip decoder"
                      : s.msg          ? s.msg
                                       : "bad gzip data";
    if (s.avail_out < cap) {
      // Hand out what was inflated before the fault; fail on the next call.
      failed_ = true;
      error_ = why;
      return static_cast<long>(cap - s.avail_out);
    }
    return fail(why);
  }
  return static_cast<long>(cap - s.avail_out);
}

long SniffSource::read(char* buf, size_t cap) {
  if (gz_) return gz_->read(buf, cap);
  if (!decided_) {
    // Two bytes tell; a pipe may deliver them one at a time.
    decided_ = true;
    while (held_len_ < 2) {
      long n = raw_->read(held_ + held_len_, 2 - held_len_);
      if (n < 0) return -1;
      if (n == 0) break;
      held_len_ += static_cast<size_t>(n);
    }
    if (hasGzipMagic(held_, held_len_)) {
      gz_ = std::make_unique<GzipSource>(std::move(raw_), std::string_view(held_, held_len_));
      held_len_ = 0;
      return gz_->read(buf, cap);
    }
  }
  if (held_pos_ < held_len_) {
    size_t n = std::min(cap, held_len_ - held_pos_);
    std::memcpy(buf, held_ + held_pos_, n);
    held_pos_ += n;
    return static_cast<long>(n);
  }
  return raw_->read(buf, cap);
}

OpenedSource openSource(int fd) {
  OpenedSource r;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned char head[2];
    if (st.st_size >= 2 && preadAll(fd, head, 2, 0) == 2 &&
        hasGzipMagic(reinterpret_cast<const char*>(head), 2)) {
      r.source = std::make_unique<GzipSource>(std::make_unique<FdSource>(fd));
      uint64_t packed = static_cast<uint64_t>(st.st_size);
      uint64_t estimate =
          packed > std::numeric_limits<uint64_t>::max() / 4 ? packed : packed * 4;
      // ISIZE, the last four bytes: the length of the last member (mod
      // 2^32), which is the whole length for a single-member file < 4 GiB.
      unsigned char tail[4];
      if (st.st_size >= 18 && preadAll(fd, tail, 4, st.st_size - 4) == 4) {
        uint64_t isize = uint64_t{tail[0]} | uint64_t{tail[1]} << 8 |
                         uint64_t{tail[2]} << 16 | uint64_t{tail[3]} << 24;
        estimate = std::max(estimate, isize);
      }
      r.size_hint = estimate;
      return r;
    }
    r.source = std::make_unique<FdSource>(fd);
    r.size_hint = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return r;
  }
  r.source = std::make_unique<SniffSource>(std::make_unique<FdSource>(fd));
  return r;
}

}  // namespace frame
