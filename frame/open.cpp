#include "open.hpp"

#include <htslib/hfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "bgzf_reader.hpp"
#include "detect.hpp"
#include "gzip.hpp"
#include "htslib_files.hpp"
#include "sam_text.hpp"

namespace frame {

namespace {

// What the table looks at.
struct Facts {
  InputKind kind;
  bool partRead;  // standard input read part way already
  bool regular;   // a regular file (else a stream: a pipe, a terminal)
  bool threads;   // more than one thread reads
  bool mapped;    // the program keeps the input's lines
  Format format;  // plain text when the head was not read
};

bool isAlignmentKind(InputKind kind) {
  return kind == InputKind::kAlignmentTable || kind == InputKind::kFootprints;
}

// The table: the first row that matches decides. Two rows can fail at
// run time and then give the next row: kInflatedWhole (a file that is no
// clean run of BGZF blocks, a failed block) and kMappedFile (a file that
// cannot be mapped or watched).
//
//   standard input read part way         any kind            kSniffed
//   a stream                             kText               kSniffed
//   BAM or CRAM                          kVariants           kFailed
//   BCF                                  alignments          kFailed
//   BAM or CRAM                          alignments          kDecoded
//   BCF                                  kVariants           kDecoded
//   BGZF, threads, regular, mapped       kText               kInflatedWhole
//   BGZF, threads                        any kind            kBgzfThreads
//   a stream                             any kind            kPeeked
//   gzip or BGZF                         any kind            kGzip
//   mapped                               any kind            kMappedFile
//   otherwise                                                kPlain
//
// SAM text under an alignment kind is parsed on top of its row (samText),
// and is never mapped. The head is read only for the rows below the second.
Reading choose(const Facts& f) {
  const bool alignments = isAlignmentKind(f.kind);
  const bool variants = f.kind == InputKind::kVariants;
  const Content c = f.format.content;
  const bool bgzf = f.format.packing == Packing::kBgzf;
  if (f.partRead) return Reading::kSniffed;
  if (!f.regular && f.kind == InputKind::kText) return Reading::kSniffed;
  if (variants && (c == Content::kBam || c == Content::kCram)) return Reading::kFailed;
  if (alignments && c == Content::kBcf) return Reading::kFailed;
  if (alignments && (c == Content::kBam || c == Content::kCram)) return Reading::kDecoded;
  if (variants && c == Content::kBcf) return Reading::kDecoded;
  if (bgzf && f.threads && f.regular && f.mapped && f.kind == InputKind::kText)
    return Reading::kInflatedWhole;
  if (bgzf && f.threads) return Reading::kBgzfThreads;
  if (!f.regular) return Reading::kPeeked;
  if (f.format.packing != Packing::kPlain) return Reading::kGzip;
  if (f.mapped && !(alignments && c == Content::kSam)) return Reading::kMappedFile;
  return Reading::kPlain;
}

// Why an input of the other kind's binary format cannot be opened.
std::string wrongKind(InputKind kind, Content c) {
  if (kind == InputKind::kVariants)
    return std::string(c == Content::kBam ? "a BAM" : "a CRAM") + " file, not a VCF or BCF file";
  return kind == InputKind::kAlignmentTable
             ? "a BCF file, not an alignment table, SAM, BAM or CRAM file"
             : "a BCF file, not a coordinate file, SAM, BAM or CRAM file";
}

// The bytes of an hFILE whose start was peeked at (a pipe): read as they
// come, the gzip test then made by a SniffSource on top.
class HFileSource final : public Source {
 public:
  // byLine: each read() returns at the next line feed, so that a slow text
  // stream is handed on as its lines come instead of when a buffer is full.
  // fd: the descriptor under hf, for wouldWait(); -1 when unknown.
  explicit HFileSource(hFILE* hf, bool byLine = false, int fd = -1)
      : hf_(hf), byLine_(byLine), fd_(fd) {}
  bool wouldWait() const override {
    return fd_ >= 0 && hf_->begin == hf_->end && descriptorWouldWait(fd_);
  }
  ~HFileSource() override { hclose_abruptly(hf_); }
  HFileSource(const HFileSource&) = delete;
  HFileSource& operator=(const HFileSource&) = delete;
  long read(char* buf, size_t cap) override {
    // What the stream holds already goes out at once; with nothing held, a
    // read by line waits for one line only (hgetln stores a terminating NUL,
    // hence the byte of room kept for it). begin and end are the stream's
    // buffer, which hfile.h lays open for its inline readers.
    const size_t held = static_cast<size_t>(hf_->end - hf_->begin);
    ssize_t n;
    if (byLine_ && held > 0)
      n = hread(hf_, buf, std::min(cap, held));
    else if (byLine_ && cap > 1)
      n = hgetln(buf, cap, hf_);
    else
      n = hread(hf_, buf, cap);
    if (n < 0) errno_ = errno;
    return n < 0 ? -1 : static_cast<long>(n);
  }
  const char* error() const override { return errno_ ? std::strerror(errno_) : nullptr; }

 private:
  hFILE* hf_;
  bool byLine_;
  int fd_;
  int errno_ = 0;
};

// The first bytes of a regular file, up to n.
std::string readHead(int fd, size_t n) {
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, head.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  head.resize(got);
  return head;
}

// A stream peeked at as far as the formats need, so that a slow text
// stream is not held up (a peek waits for all it asks): the first byte
// tells text from the formats; only a start that may be gzip data waits
// for a whole first block, and one that may be "CRAM", "BCF\2" or a SAM
// header tag for four bytes.
std::string peekHead(hFILE* hf) {
  std::string head(kHeadSize, '\0');
  ssize_t n = hpeek(hf, head.data(), 1);
  if (n > 0 && head[0] == '\x1f')
    n = hpeek(hf, head.data(), head.size());
  else if (n > 0 && (head[0] == 'C' || head[0] == 'B' || head[0] == '@'))
    n = hpeek(hf, head.data(), 4);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

// The size hint of a regular gzip file: the larger of the last member's
// stored length (ISIZE, the last four bytes: the whole length, mod 2^32,
// of a single-member file) and four times the compressed size; a hint
// only, which a table must be able to outgrow.
uint64_t gzipSizeHint(int fd, uint64_t packed) {
  uint64_t estimate = packed > std::numeric_limits<uint64_t>::max() / 4 ? packed : packed * 4;
  unsigned char tail[4];
  if (packed >= 18 && ::pread(fd, tail, 4, static_cast<off_t>(packed - 4)) == 4) {
    const uint64_t isize = uint64_t{tail[0]} | uint64_t{tail[1]} << 8 | uint64_t{tail[2]} << 16 |
                           uint64_t{tail[3]} << 24;
    estimate = std::max(estimate, isize);
  }
  return estimate;
}

Opened failure(std::string why) {
  Opened r;
  r.failure = std::move(why);
  return r;
}

}  // namespace

std::unique_ptr<Input> Opened::input(const std::string& path) && {
  if (mapping) return std::move(mapping);
  auto in = std::make_unique<Input>(std::move(source), path);
  in->setSizeHint(sizeHint);
  if (samText) in->setWarnsItself();
  return in;
}

Opened openDescriptor(int fd, const std::string& path, InputKind kind, const ReadOptions& options,
                      bool mapped, LineWarning warn) {
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const uint64_t packed = regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const bool threads = options.threads > 1 && options.pool != nullptr;
  Facts facts{kind, ::lseek(fd, 0, SEEK_CUR) > 0, regular, threads, mapped, {}};
  hFILE* hf = nullptr;  // a stream peeked at, over fd
  if (!facts.partRead && (regular || kind != InputKind::kText)) {
    std::string head;
    if (regular) {
      // Text needs only the packing, which 18 bytes tell.
      head = readHead(fd, kind == InputKind::kText ? 18 : kHeadSize);
    } else {
      hf = hdopen(fd, "r");
      if (!hf) {
        const int err = errno;
        ::close(fd);
        return failure(std::strerror(err));
      }
      head = peekHead(hf);
    }
    facts.format = detectFormat(head);
  }
  Opened r;
  r.reading = choose(facts);
  r.samText = isAlignmentKind(kind) && facts.format.content == Content::kSam;
  // The stream of bytes from fd's start: the peeked hFILE, or fd itself.
  const auto raw = [&]() -> std::unique_ptr<Source> {
    if (hf) return std::make_unique<HFileSource>(hf);
    return std::make_unique<FdSource>(fd);
  };
  switch (r.reading) {
    case Reading::kFailed:
      if (hf)
        hclose_abruptly(hf);
      else
        ::close(fd);
      return failure(wrongKind(kind, facts.format.content));
    case Reading::kDecoded: {
      hFILE* h = hf ? hf : hdopen(fd, "r");
      if (!h) {
        const int err = errno;
        ::close(fd);
        return failure(std::strerror(err));
      }
      std::string why;
      r.source = openDecoded(h, path, kind, options, packed, why);
      if (!r.source) return failure(std::move(why));
      r.sizeHint = packed * 4;
      return r;
    }
    case Reading::kInflatedWhole: {
      std::string changed;
      size_t size = 0;
      if (const char* data =
              inflateWhole(fd, static_cast<size_t>(packed), *options.pool, size, changed)) {
        ::close(fd);
        r.mapping = std::make_unique<Input>(data, size, path);
        return r;
      }
      if (!changed.empty()) {
        ::close(fd);
        r.source = std::make_unique<BrokenSource>(changed);
        return r;
      }
      r.reading = Reading::kBgzfThreads;
      [[fallthrough]];
    }
    case Reading::kBgzfThreads:
      r.source = parallelBgzfSource(raw(), *options.pool);
      r.sizeHint = packed * 4;
      break;
    case Reading::kSniffed:
      r.source = std::make_unique<SniffSource>(std::make_unique<FdSource>(fd), options.inflater);
      return r;
    case Reading::kPeeked:
      r.source = std::make_unique<SniffSource>(std::make_unique<HFileSource>(hf, true, fd),
                                               options.inflater);
      break;
    case Reading::kGzip:
      r.sizeHint = gzipSizeHint(fd, packed);
      r.source = std::make_unique<GzipSource>(std::make_unique<FdSource>(fd), std::string_view(),
                                              options.inflater);
      break;
    case Reading::kMappedFile:
      if ((r.mapping = mapPlainFile(fd, path, options.populateMapping))) return r;
      r.reading = Reading::kPlain;
      [[fallthrough]];
    case Reading::kPlain:
      r.source = std::make_unique<FdSource>(fd);
      r.sizeHint = packed;
      break;
  }
  if (!r.samText) return r;
  std::string why;
  r.source = samTextSource(std::move(r.source), path, kind, std::move(warn), why);
  if (!r.source) return failure(std::move(why));
  return r;
}

}  // namespace frame
