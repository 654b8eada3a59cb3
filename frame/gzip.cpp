#include "gzip.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#ifdef QUORVEL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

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

}  // namespace

// One inflater behind a small interface, so that the member logic of
// GzipSource is written once. Each inflates one gzip member at a time and
// checks its header, CRC-32 and length.
class GzipSource::Decoder {
 public:
  enum class Step { kOk, kMemberEnd, kError };
  virtual ~Decoder() = default;
  virtual void setInput(const unsigned char* p, size_t n) = 0;
  virtual const unsigned char* nextIn() const = 0;
  virtual size_t availIn() const = 0;
  // Inflates into out[0, cap); `made` is the number of bytes stored.
  virtual Step inflate(unsigned char* out, size_t cap, size_t& made) = 0;
  // Ready for the next member; the input left over stays.
  virtual bool reset() = 0;
  virtual const char* why() const = 0;
};

namespace {

class ZlibDecoder final : public GzipSource::Decoder {
 public:
  ZlibDecoder() {
    // 16 + 15: a gzip wrapper around a stream with a window of up to 32 KiB.
    live_ = inflateInit2(&s_, 16 + 15) == Z_OK;
  }
  ~ZlibDecoder() override {
    if (live_) inflateEnd(&s_);
  }
  bool live() const { return live_; }
  void setInput(const unsigned char* p, size_t n) override {
    s_.next_in = const_cast<Bytef*>(p);
    s_.avail_in = static_cast<uInt>(n);
  }
  const unsigned char* nextIn() const override { return s_.next_in; }
  size_t availIn() const override { return s_.avail_in; }
  Step inflate(unsigned char* out, size_t cap, size_t& made) override {
    s_.next_out = out;
    s_.avail_out = static_cast<uInt>(cap);
    int rc = ::inflate(&s_, Z_NO_FLUSH);
    made = cap - s_.avail_out;
    if (rc == Z_STREAM_END) return Step::kMemberEnd;
    if (rc == Z_OK || (rc == Z_BUF_ERROR && (s_.avail_in == 0 || s_.avail_out == 0)))
      return Step::kOk;
    why_ = rc == Z_MEM_ERROR ? "out of memory in the gzip decoder"
           : s_.msg          ? s_.msg
                             : "bad gzip data";
    return Step::kError;
  }
  bool reset() override { return inflateReset(&s_) == Z_OK; }
  const char* why() const override { return why_; }

 private:
  z_stream s_{};
  bool live_ = false;
  const char* why_ = "bad gzip data";
};

#ifdef QUORVEL_HAVE_ISAL
// ISA-L's inflater: the same checks as zlib's. It must be handed each member's header
// whole (it forgets a header's flags when the header is split over two
// calls); GzipSource sees to that.
class IsalDecoder final : public GzipSource::Decoder {
 public:
  IsalDecoder() : s_(std::make_unique<inflate_state>()) { start(); }
  void setInput(const unsigned char* p, size_t n) override {
    s_->next_in = const_cast<uint8_t*>(p);
    s_->avail_in = static_cast<uint32_t>(n);
  }
  const unsigned char* nextIn() const override { return s_->next_in; }
  size_t availIn() const override { return s_->avail_in; }
  Step inflate(unsigned char* out, size_t cap, size_t& made) override {
    s_->next_out = out;
    s_->avail_out = static_cast<uint32_t>(cap);
    int rc = isal_inflate(s_.get());
    made = cap - s_->avail_out;
    if (rc != ISAL_DECOMP_OK) {
      why_ = rc == ISAL_INCORRECT_CHECKSUM   ? "gzip data fail their CRC or length check"
             : rc == ISAL_INVALID_WRAPPER    ? "not a gzip member header"
             : rc == ISAL_UNSUPPORTED_METHOD ? "gzip member of an unknown compression method"
                                             : "bad gzip data";
      return Step::kError;
    }
    return s_->block_state == ISAL_BLOCK_FINISH ? Step::kMemberEnd : Step::kOk;
  }
  bool reset() override {
    uint8_t* in = s_->next_in;
    uint32_t n = s_->avail_in;
    start();
    s_->next_in = in;
    s_->avail_in = n;
    return true;
  }
  const char* why() const override { return why_; }

 private:
  void start() {
    isal_inflate_init(s_.get());
    s_->crc_flag = ISAL_GZIP;  // parse the gzip header, verify CRC-32 and length
  }
  std::unique_ptr<inflate_state> s_;
  const char* why_ = "bad gzip data";
};
#endif

}  // namespace

bool inflaterAvailable(Inflater which) {
#ifdef QUORVEL_HAVE_ISAL
  return which == Inflater::kZlib || which == Inflater::kIsal;
#else
  return which == Inflater::kZlib;
#endif
}

Inflater defaultInflater() {
#ifdef QUORVEL_HAVE_ISAL
  return Inflater::kIsal;
#else
  return Inflater::kZlib;
#endif
}

namespace {

// The longest file name or comment a member header may carry, its zero
// terminator included. gzip writes the name of the file; nothing needs
// more, and an unterminated field must not be gathered whole.
constexpr size_t kMaxHeaderText = 64 * 1024;

// What headerLength returns for a header that is no gzip member header, and
// for one whose file name or comment runs past kMaxHeaderText.
constexpr long kNotAHeader = -1;
constexpr long kHeaderTextTooLong = -2;

// Length of the gzip member header at p[0, n): > 0 when the header is
// complete, 0 when more bytes are needed to tell, kNotAHeader when the
// bytes are no gzip member header (wrong magic or method, reserved flags
// set), kHeaderTextTooLong past the limit on its name or comment.
long headerLength(const unsigned char* p, size_t n) {
  if (n >= 1 && p[0] != 0x1f) return kNotAHeader;
  if (n >= 2 && p[1] != 0x8b) return kNotAHeader;
  if (n >= 3 && p[2] != 8) return kNotAHeader;
  if (n >= 4 && (p[3] & 0xe0) != 0) return kNotAHeader;
  if (n < 10) return 0;
  const unsigned flags = p[3];
  size_t at = 10;
  if (flags & 4) {  // FEXTRA: a 2-byte length and that many bytes
    if (n < at + 2) return 0;
    at += 2 + (size_t{p[at]} | size_t{p[at + 1]} << 8);
  }
  for (unsigned text : {8u, 16u}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flags & text)) continue;
    if (n <= at) return 0;
    const size_t field = std::min(n - at, kMaxHeaderText);
    const void* z = std::memchr(p + at, 0, field);
    if (!z) return field == kMaxHeaderText ? kHeaderTextTooLong : 0;
    at = static_cast<size_t>(static_cast<const unsigned char*>(z) - p) + 1;
  }
  if (flags & 2) at += 2;  // FHCRC
  if (n < at) return 0;
  return static_cast<long>(at);
}

// True when the whole member header p[0, n) carries BGZF's extra subfield
// ("BC", two bytes of block size).
bool isBgzfHeader(const unsigned char* p, size_t n) {
  if (n < 12 || !(p[3] & 4)) return false;
  const size_t end = std::min(n, 12 + (size_t{p[10]} | size_t{p[11]} << 8));
  for (size_t at = 12; at + 4 <= end;) {
    const size_t len = size_t{p[at + 2]} | size_t{p[at + 3]} << 8;
    if (p[at] == 'B' && p[at + 1] == 'C' && len == 2) return true;
    at += 4 + len;
  }
  return false;
}

}  // namespace

GzipSource::GzipSource(std::unique_ptr<Source> inner, std::string_view prefix,
                       [[maybe_unused]] Inflater which)
    : inner_(std::move(inner)),
      inCap_(std::max(kCompressedChunk, prefix.size())),
      in_(new unsigned char[inCap_]) {
#ifdef QUORVEL_HAVE_ISAL
  if (which == Inflater::kIsal) z_ = std::make_unique<IsalDecoder>();
#endif
  if (!z_) {
    auto z = std::make_unique<ZlibDecoder>();
    if (!z->live()) {
      fail("cannot start the gzip decoder");
      return;
    }
    z_ = std::move(z);
  }
  if (!prefix.empty()) {
    std::memcpy(in_.get(), prefix.data(), prefix.size());
    z_->setInput(in_.get(), prefix.size());
  }
}

GzipSource::~GzipSource() = default;

long GzipSource::fail(const char* why) {
  failed_ = true;
  if (!error_) error_ = why;
  return -1;
}

bool GzipSource::wholeHeader() {
  for (;;) {
    const unsigned char* p = z_->nextIn();
    const size_t n = z_->availIn();
    const long need = headerLength(p, n);
    if (need == kHeaderTextTooLong) {
      error_ = "gzip member header with a file name or comment longer than 64 KiB";
      return false;
    }
    if (need < 0) {
      error_ = "not a gzip member header";
      return false;
    }
    if (need > 0) {
      memberBgzf_ = isBgzfHeader(p, static_cast<size_t>(need));
      memberBytes_ = 0;
      if (!begun_) bgzfStream_ = memberBgzf_;
      begun_ = true;
      return true;
    }
    if (innerEof_) {
      error_ = "compressed data ends inside a gzip member";
      return false;
    }
    // Move the partial header to the front. The limits on its fields keep
    // it shorter than the buffer (10 + 2 + 65535 + 2 * 64 KiB + 2 bytes).
    static_assert(kCompressedChunk > 10 + 2 + 65535 + 2 * kMaxHeaderText + 2);
    if (n == inCap_) {
      error_ = "gzip member header longer than the input buffer";
      return false;
    }
    if (n > 0 && p != in_.get()) std::memmove(in_.get(), p, n);
    long r = inner_->read(reinterpret_cast<char*>(in_.get() + n), inCap_ - n);
    if (r < 0) {
      error_ = inner_->error() ? inner_->error() : "read error";
      return false;
    }
    if (r == 0) innerEof_ = true;
    z_->setInput(in_.get(), n + static_cast<size_t>(r));
  }
}

long GzipSource::read(char* buf, size_t cap) {
  if (failed_) return -1;
  cap = std::min({cap, kMaxZChunk, static_cast<size_t>(std::numeric_limits<long>::max())});
  unsigned char* out = reinterpret_cast<unsigned char*>(buf);
  size_t done = 0;
  // Bytes inflated before a fault are handed out first; the fault is
  // reported by the next call.
  auto failAfter = [&](const char* why) -> long {
    if (done == 0) return fail(why);
    failed_ = true;
    if (!error_) error_ = why;
    return static_cast<long>(done);
  };
  while (done < cap) {
    if (z_->availIn() == 0) {
      if (!innerEof_) {
        long n = inner_->read(reinterpret_cast<char*>(in_.get()), inCap_);
        if (n < 0) return failAfter(inner_->error() ? inner_->error() : "read error");
        if (n == 0)
          innerEof_ = true;
        else
          z_->setInput(in_.get(), static_cast<size_t>(n));
      }
      if (z_->availIn() == 0) {
        // No compressed byte is left. That is the clean end only right
        // after a member ended; inside a member the stream was cut short.
        if (!betweenMembers_) return failAfter("compressed data ends inside a gzip member");
        if (bgzfEndDue_ && wholeStream_)
          return failAfter("BGZF data ends without its end-of-file block (truncated file)");
        break;
      }
    }
    if (atMemberStart_ && betweenMembers_ && (zeroTail_ || *z_->nextIn() == 0)) {
      // Zero bytes after the last member end the stream, as gzip -d takes
      // them (tape blocks, preallocated files); nothing may follow them.
      zeroTail_ = true;
      const unsigned char* p = z_->nextIn();
      const size_t n = z_->availIn();
      size_t zeros = 0;
      while (zeros < n && p[zeros] == 0) ++zeros;
      if (zeros < n) return failAfter("not a gzip member header");
      z_->setInput(p + n, 0);
      continue;
    }
    if (atMemberStart_) {
      // Whatever follows a member must be another member.
      if (betweenMembers_ && !z_->reset()) return failAfter("cannot restart the gzip decoder");
      betweenMembers_ = false;
      if (!wholeHeader()) return failAfter(error_);
      atMemberStart_ = false;
    }
    size_t made = 0;
    const size_t before = z_->availIn();
    Decoder::Step st = z_->inflate(out + done, cap - done, made);
    done += made;
    memberBytes_ += made;
    if (st == Decoder::Step::kError) return failAfter(z_->why());
    if (st == Decoder::Step::kMemberEnd) {
      bgzfEndDue_ = bgzfStream_ && memberBgzf_ && memberBytes_ > 0;
      betweenMembers_ = true;
      atMemberStart_ = true;
    } else if (made == 0 && z_->availIn() == before) {
      // Room for output and input to take, yet nothing moved: a decoder
      // that stalls must not make the reader spin.
      return failAfter("the gzip decoder makes no progress");
    }
  }
  return static_cast<long>(done);
}

long SniffSource::read(char* buf, size_t cap) {
  if (gz_) return gz_->read(buf, cap);
  if (!decided_) {
    // Two bytes tell; a pipe may deliver them one at a time.
    decided_ = true;
    while (heldLen_ < 2) {
      long n = raw_->read(held_ + heldLen_, 2 - heldLen_);
      if (n < 0) return -1;
      if (n == 0) break;
      heldLen_ += static_cast<size_t>(n);
    }
    if (hasGzipMagic(held_, heldLen_)) {
      gz_ =
          std::make_unique<GzipSource>(std::move(raw_), std::string_view(held_, heldLen_), which_);
      heldLen_ = 0;
      return gz_->read(buf, cap);
    }
  }
  if (heldPos_ < heldLen_) {
    size_t n = std::min(cap, heldLen_ - heldPos_);
    std::memcpy(buf, held_ + heldPos_, n);
    heldPos_ += n;
    return static_cast<long>(n);
  }
  return raw_->read(buf, cap);
}

}  // namespace frame
