#include "native_input.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/cram.h>
#include <htslib/faidx.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <htslib/vcf.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bgzf_reader.hpp"
#include "gzip.hpp"
#include "pool.hpp"
#include "threads.hpp"

namespace frame {

namespace {

// Enough of an input's start to tell its format: the first BGZF block is at
// most 64 KiB.
constexpr size_t kHeadSize = 64 * 1024;
// A decoding source hands out its text in pieces of about this size.
constexpr size_t kPendingTarget = 64 * 1024;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool isSamHeaderStart(std::string_view text) {
  for (std::string_view tag : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
    if (startsWith(text, tag)) return true;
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

// htslib's own messages would give a second, differently made line per
// failure; the frame says what went wrong itself.
void quietHtslib() {
  static const bool once = [] {
    hts_set_log_level(HTS_LOG_OFF);
    return true;
  }();
  (void)once;
}

// The text of a BGZF failure of htslib.
std::string bgzfReason(const BGZF* fp, const std::string& what) {
  const int code = fp ? fp->errcode : 0;
  const char* why = "truncated or corrupt data";
  if (code & BGZF_ERR_HEADER)
    why = "bad BGZF block header (corrupt or not BGZF data)";
  else if (code & BGZF_ERR_ZLIB)
    why = "truncated or corrupt compressed data";
  else if (code & BGZF_ERR_CRC)
    why = "a BGZF block fails its CRC check";
  else if (code & BGZF_ERR_IO)
    why = "the file ends inside a BGZF block (truncated) or cannot be read";
  return what + ": " + why;
}

// ---- a peeked stream read as text ---------------------------------------------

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

// ---- decoded records ------------------------------------------------------------

// Hands out the text that fill() decodes, a piece at a time; a failure is
// delivered after the text decoded before it.
class DecodingSource : public Source {
 public:
  ~DecodingSource() override { ks_free(&pending_); }
  long read(char* buf, size_t cap) override {
    size_t done = 0;
    while (done < cap) {
      if (!warnings_.empty() && warnings_.front().at <= pos_) {
        // The program has taken every line before the record's: its own
        // warnings about them are out, this one comes next.
        if (done > 0) break;
        giveWarning(warnings_.front());
        warnings_.pop_front();
        continue;
      }
      if (pos_ < pending_.l) {
        size_t n = std::min(cap - done, pending_.l - pos_);
        if (!warnings_.empty()) n = std::min(n, warnings_.front().at - pos_);
        std::memcpy(buf + done, pending_.s + pos_, n);
        pos_ += n;
        done += n;
        continue;
      }
      if (ended_ || error_) break;
      pending_.l = 0;
      pos_ = 0;
      fill();
    }
    if (done > 0) return static_cast<long>(done);
    return error_ ? -1 : 0;
  }
  const char* error() const override { return error_; }

 protected:
  // Appends decoded text to pending_ (up to about kPendingTarget bytes);
  // sets ended_ at the clean end or error_ on a failure.
  virtual void fill() = 0;
  void fail(std::string why) {
    why_ = std::move(why);
    error_ = why_.c_str();
  }
  void fail(const char* why) { fail(std::string(why)); }

  // A warning about the record whose (empty) line is the next one in
  // pending_; it is given when the reader reaches that line, so that it
  // follows the program's warnings about the lines before it.
  enum class Fault : uint8_t {
    kFields,
    kFlag,
    kPos,
    kPosZero,
    kMapq,
    kCigar,
    kOther,
    kNoReference
  };
  struct HeldWarning {
    size_t at;
    uint64_t line;
    Fault fault;
    size_t fields;
  };
  void holdWarning(uint64_t line, Fault fault, size_t fields = 0) {
    if (warn_) warnings_.push_back({pending_.l, line, fault, fields});
  }

  LineWarning warn_;
  kstring_t pending_ = KS_INITIALIZE;
  size_t pos_ = 0;
  bool ended_ = false;
  const char* error_ = nullptr;
  std::string why_;

 private:
  void giveWarning(const HeldWarning& w) {
    char text[96];
    const char* what = "";
    switch (w.fault) {
      case Fault::kFields:
        std::snprintf(text, sizeof text, "not a SAM record (%zu of its 11 fields); record skipped",
                      w.fields);
        what = text;
        break;
      case Fault::kFlag:
        what = "FLAG is not a number; record skipped";
        break;
      case Fault::kPos:
        what = "POS is not a number; record skipped";
        break;
      case Fault::kPosZero:
        what = "POS is 0 (no position) on a mapped record; record skipped";
        break;
      case Fault::kMapq:
        what = "MAPQ is not a number; record skipped";
        break;
      case Fault::kCigar:
        what = "CIGAR is not valid; record skipped";
        break;
      case Fault::kOther:
        what = "htslib rejects this SAM record (SEQ, QUAL or a tag); record skipped";
        break;
      case Fault::kNoReference:
        what = "reference name not in the SAM header; record skipped";
        break;
    }
    warn_(w.line, what);
  }

  std::deque<HeldWarning> warnings_;
};

// Appends the table line (and, for kFootprints, the region list) of one
// record, or nothing for a record that gives none; then a line feed.
void appendRecord(kstring_t& out, const sam_hdr_t* h, const bam1_t* b, InputKind kind) {
  const uint16_t flag = b->core.flag;
  if ((flag & (BAM_FUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) != 0 || b->core.n_cigar == 0) {
    kputc('\n', &out);
    return;
  }
  kputs(bam_get_qname(b), &out);
  if (flag & BAM_FPAIRED) {
    if (flag & BAM_FREAD1)
      kputs("/1", &out);
    else if (flag & BAM_FREAD2)
      kputs("/2", &out);
  }
  kputc('\t', &out);
  const char* ref = b->core.tid >= 0 ? sam_hdr_tid2name(h, b->core.tid) : nullptr;
  kputs(ref ? ref : "*", &out);
  kputc('\t', &out);
  kputll(static_cast<long long>(b->core.pos) + 1, &out);
  kputc('\t', &out);
  const uint32_t* cigar = bam_get_cigar(b);
  const uint32_t n = b->core.n_cigar;
  uint64_t match = 0;  // length of the M, = and X run not yet written
  for (uint32_t i = 0; i < n; ++i) {
    const int op = bam_cigar_op(cigar[i]);
    const uint32_t len = bam_cigar_oplen(cigar[i]);
    if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) {
      match += len;
      continue;
    }
    if (match > 0) {
      kputll(static_cast<long long>(match), &out);
      kputc('M', &out);
      match = 0;
    }
    kputuw(len, &out);
    kputc(bam_cigar_opchr(cigar[i]), &out);
  }
  if (match > 0) {
    kputll(static_cast<long long>(match), &out);
    kputc('M', &out);
  }
  if (kind == InputKind::kFootprints) {
    kputc('\t', &out);
    int64_t pos = static_cast<int64_t>(b->core.pos) + 1;
    int64_t start = pos;
    bool first = true;
    auto region = [&] {
      if (pos <= start) return;
      if (!first) kputc('|', &out);
      first = false;
      kputll(start, &out);
      kputc('_', &out);
      kputll(pos - 1, &out);
    };
    for (uint32_t i = 0; i < n; ++i) {
      const int op = bam_cigar_op(cigar[i]);
      const int64_t len = bam_cigar_oplen(cigar[i]);
      if (op == BAM_CMATCH || op == BAM_CDEL || op == BAM_CEQUAL || op == BAM_CDIFF) {
        pos += len;
      } else if (op == BAM_CREF_SKIP) {
        region();
        pos += len;
        start = pos;
      }
    }
    region();
  }
  kputc('\n', &out);
}

// At the end of a BGZF stream that could not be checked at open (a pipe):
// true when its last block was not the empty end-of-file block.
bool bgzfEndMissing(htsFile* fp) {
  return fp->format.compression == bgzf && fp->fp.bgzf && fp->fp.bgzf->last_block_eof == 0;
}

// The threaded reader may report the end of a stream cut inside a block;
// the error code tells.
bool bgzfFailed(htsFile* fp) {
  return fp->format.compression == bgzf && fp->fp.bgzf && fp->fp.bgzf->errcode != 0;
}

size_t countLines(const char* text, size_t n) {
  return static_cast<size_t>(std::count(text, text + n, '\n'));
}

// BAM and CRAM through htslib.
class AlignmentFileSource final : public DecodingSource {
 public:
  AlignmentFileSource(htsFile* fp, sam_hdr_t* h, InputKind kind, std::string format,
                      bool eofMarkerMissing)
      : fp_(fp),
        h_(h),
        b_(bam_init1()),
        kind_(kind),
        format_(std::move(format)),
        eofMarkerMissing_(eofMarkerMissing) {
    // Header lines become empty lines, so that record lines keep their
    // numbers in the SAM text.
    const size_t lines = countLines(sam_hdr_str(h_), sam_hdr_length(h_));
    for (size_t i = 0; i < lines; ++i) kputc('\n', &pending_);
  }
  ~AlignmentFileSource() override {
    bam_destroy1(b_);
    sam_hdr_destroy(h_);
    hts_close(fp_);
  }
  AlignmentFileSource(const AlignmentFileSource&) = delete;
  AlignmentFileSource& operator=(const AlignmentFileSource&) = delete;

  // Decodes the first records now (a CRAM without its reference fails
  // here); false when none could be decoded, with the reason in error().
  bool prefetch() {
    fill();
    return !firstFailed_;
  }

 protected:
  void fill() override {
    while (pending_.l < kPendingTarget) {
      int r = b_ ? sam_read1(fp_, h_, b_) : -3;
      if (r >= 0) {
        appendRecord(pending_, h_, b_, kind_);
        ++records_;
        continue;
      }
      if (r == -1 && bgzfFailed(fp_)) {
        failWith();
        return;
      }
      if (r == -1) {
        if (eofMarkerMissing_ || bgzfEndMissing(fp_))
          fail(format_ + " data ends without its end-of-file marker (truncated file)");
        else
          ended_ = true;
        return;
      }
      failWith();
      return;
    }
  }

 private:
  void failWith() {
    std::string why = format_ + ": ";
    if (fp_->format.format == bam) {
      why = bgzfReason(fp_->fp.bgzf, format_);
    } else if (records_ == 0) {
      firstFailed_ = true;
      why +=
          "cannot decode the first records: the reference is missing or does not match, or the "
          "data are corrupt";
    } else {
      why += "truncated or corrupt data, or a reference that is missing or does not match";
    }
    if (records_ > 0) why += " after record " + std::to_string(records_);
    fail(why);
  }

  htsFile* fp_;
  sam_hdr_t* h_;
  bam1_t* b_;
  InputKind kind_;
  std::string format_;
  bool eofMarkerMissing_;
  uint64_t records_ = 0;
  bool firstFailed_ = false;  // a CRAM's first records cannot be decoded
};

// SAM text: read as text by the frame, each record line parsed by htslib.
class SamTextSource final : public DecodingSource {
 public:
  SamTextSource(std::unique_ptr<Source> text, const std::string& path, InputKind kind,
                LineWarning warn)
      : in_(std::move(text), path), kind_(kind), b_(bam_init1()) {
    warn_ = std::move(warn);
  }
  ~SamTextSource() override {
    bam_destroy1(b_);
    if (h_) sam_hdr_destroy(h_);
    ks_free(&line_);
  }
  SamTextSource(const SamTextSource&) = delete;
  SamTextSource& operator=(const SamTextSource&) = delete;

  // Reads the header (the lines that start with '@' before the first record);
  // false with the reason in failure when it cannot be parsed. A read
  // failure on the way is kept and delivered by the first read.
  bool readHeader(std::string& failure) {
    std::string text;
    std::string_view line;
    for (;;) {
      ReadStatus st = in_.next(line);
      if (st == ReadStatus::kFailure) {
        readFailed();
        break;
      }
      if (line.empty() || line[0] != '@') {
        held_ = std::string(line);
        heldLine_ = in_.lineNumber();
        heldEnd_ = st == ReadStatus::kEnd;
        holding_ = true;
        break;
      }
      text.append(line);
      text.push_back('\n');
      kputc('\n', &pending_);
      if (st == ReadStatus::kEnd) {
        ended_ = true;
        break;
      }
    }
    h_ = sam_hdr_parse(text.size(), text.c_str());
    if (!h_ || !b_) {
      failure = "the SAM header cannot be parsed";
      return false;
    }
    return true;
  }

 protected:
  void fill() override {
    if (holding_) {
      holding_ = false;
      record(held_, heldLine_);
      if (heldEnd_) {
        ended_ = true;
        return;
      }
    }
    std::string_view line;
    while (pending_.l < kPendingTarget) {
      ReadStatus st = in_.next(line);
      if (st == ReadStatus::kFailure) {
        readFailed();
        return;
      }
      // The empty text after the last line feed is no line of the file.
      if (!(st == ReadStatus::kEnd && line.empty())) record(line, in_.lineNumber());
      if (st == ReadStatus::kEnd) {
        ended_ = true;
        return;
      }
    }
  }

 private:
  void readFailed() {
    const char* why = in_.sourceError();
    fail(why ? why : std::strerror(errno ? errno : EIO));
  }

  void record(std::string_view text, uint64_t lineNumber) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) {
      kputc('\n', &pending_);
      return;
    }
    line_.l = 0;
    kputsn(text.data(), text.size(), &line_);
    if (sam_parse1(&line_, h_, b_) < 0) {
      size_t fields = 0;
      const Fault fault = rejectReason(text, fields);
      holdWarning(lineNumber, fault, fields);
      kputc('\n', &pending_);
      return;
    }
    // htslib takes a record whose reference is not in the header for an
    // unmapped one, and so a mapped one at POS 0 (no position).
    if (b_->core.tid < 0) {
      std::string_view fields[4];
      if (splitFields(text, '\t', fields) >= 4 && fields[2] != "*") {
        const bool known = sam_hdr_name2tid(h_, std::string(fields[2]).c_str()) >= 0;
        const bool unmapped = (readDecimal(fields[1]) & BAM_FUNMAP) != 0;
        if (!(known && unmapped))
          holdWarning(lineNumber, known ? Fault::kPosZero : Fault::kNoReference);
        kputc('\n', &pending_);
        return;
      }
    }
    appendRecord(pending_, h_, b_, kind_);
  }

  // Why htslib may have refused a record line: the common faults by name
  // (htslib's own message is not to be had without its log).
  static Fault rejectReason(std::string_view text, size_t& fields) {
    std::string_view f[11];
    const size_t n = splitFields(text, '\t', f);
    fields = n;
    if (n < 11) return Fault::kFields;
    auto digits = [](std::string_view v) {
      return !v.empty() &&
             std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(f[1])) return Fault::kFlag;
    if (!digits(f[3])) return Fault::kPos;
    if (!digits(f[4])) return Fault::kMapq;
    if (f[5] != "*") {
      size_t i = 0;
      while (i < f[5].size()) {
        const size_t start = i;
        while (i < f[5].size() && f[5][i] >= '0' && f[5][i] <= '9') ++i;
        if (i == start || i == f[5].size() || !std::memchr("MIDNSHP=X", f[5][i], 9))
          return Fault::kCigar;
        ++i;
      }
    }
    return Fault::kOther;
  }

  Input in_;
  InputKind kind_;
  bam1_t* b_;
  sam_hdr_t* h_ = nullptr;
  kstring_t line_ = KS_INITIALIZE;
  std::string held_;
  uint64_t heldLine_ = 0;
  bool heldEnd_ = false;
  bool holding_ = false;
};

// BCF through htslib, printed as VCF text.
class BcfSource final : public DecodingSource {
 public:
  BcfSource(htsFile* fp, bcf_hdr_t* h, bool eofMarkerMissing)
      : fp_(fp), h_(h), v_(bcf_init()), eofMarkerMissing_(eofMarkerMissing) {
    if (bcf_hdr_format(h_, 0, &pending_) < 0) fail("BCF: the header cannot be printed");
  }
  ~BcfSource() override {
    if (v_) bcf_destroy(v_);
    bcf_hdr_destroy(h_);
    hts_close(fp_);
  }
  BcfSource(const BcfSource&) = delete;
  BcfSource& operator=(const BcfSource&) = delete;

 protected:
  void fill() override {
    while (pending_.l < kPendingTarget) {
      int r = v_ ? bcf_read(fp_, h_, v_) : -3;
      if (r == 0) {
        if (vcf_format(h_, v_, &pending_) < 0) {
          fail("BCF: record " + std::to_string(records_ + 1) + " cannot be printed as VCF");
          return;
        }
        ++records_;
        continue;
      }
      if (r == -1 && !bgzfFailed(fp_)) {
        if (eofMarkerMissing_ || bgzfEndMissing(fp_))
          fail("BCF data ends without its end-of-file marker (truncated file)");
        else
          ended_ = true;
        return;
      }
      std::string why = (fp_->format.compression == bgzf && fp_->fp.bgzf->errcode)
                            ? bgzfReason(fp_->fp.bgzf, "BCF")
                            : "BCF: truncated or corrupt record";
      fail(why + " after record " + std::to_string(records_));
      return;
    }
  }

 private:
  htsFile* fp_;
  bcf_hdr_t* h_;
  bcf1_t* v_;
  bool eofMarkerMissing_;
  uint64_t records_ = 0;
};

// ---- CRAM references ------------------------------------------------------------

// A regular file (through links); false, with errno set, for anything else.
// Never opens the path, so a FIFO never blocks the run.
bool isRegularFile(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  errno = EINVAL;
  return false;
}

constexpr std::string_view kScratchPrefix = "quorvel-ref.";
constexpr const char* kScratchFiles[] = {"reference", "reference.fai", "reference.gzi"};

std::string tmpDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Removes the scratch directories ("quorvel-ref.<pid>.XXXXXX") that runs
// killed before they could remove them left in tmp: those of this user
// whose process is gone.
void removeStaleScratch(const std::string& tmp) {
  DIR* d = ::opendir(tmp.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!startsWith(name, kScratchPrefix)) continue;
    std::string_view rest = name.substr(kScratchPrefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 9) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dot)) {
      digits = digits && c >= '0' && c <= '9';
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const int dfd =
        ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) continue;
    struct stat st;
    if (::fstat(dfd, &st) == 0 && st.st_uid == ::geteuid()) {
      for (const char* f : kScratchFiles) ::unlinkat(dfd, f, 0);
      ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
    }
    ::close(dfd);
  }
  ::closedir(d);
}

// A temporary directory that holds a link to a reference without an index
// and the index htslib builds for it, so that nothing is written beside the
// user's file. It is removed as soon as htslib has opened both (htslib reads
// the index whole and keeps the reference open), at the latest when the
// opening ends; one that a killed run leaves is removed by the next run that opens
// a CRAM file (its name holds the process id).
class ScratchIndex {
 public:
  ~ScratchIndex() { remove(); }
  void remove() {
    if (dir_.empty()) return;
    for (const char* f : kScratchFiles) ::unlink((dir_ + "/" + f).c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }
  // The path to hand htslib for the reference; empty with why set on
  // failure. label names the reference in a cause ("-T reference x.fa").
  std::string prepare(const std::string& reference, const std::string& label, std::string& why) {
    if (!isRegularFile(reference)) {
      why = errno == EINVAL ? label + " is not a regular file (a FASTA file is needed)"
                            : "cannot open " + label + ": " + std::strerror(errno);
      return {};
    }
    const bool compressed = [&] {
      BGZF* f = bgzf_open(reference.c_str(), "r");
      if (!f) return false;
      bool c = bgzf_compression(f) == bgzf;
      bgzf_close(f);
      return c;
    }();
    if (isRegularFile(reference + ".fai") && (!compressed || isRegularFile(reference + ".gzi")))
      return reference;
    char* real = ::realpath(reference.c_str(), nullptr);
    if (!real) {
      why = "cannot open " + label + ": " + std::strerror(errno);
      return {};
    }
    std::string target(real);
    std::free(real);
    const std::string tmp = tmpDirectory();
    std::string templ =
        tmp + "/" + std::string(kScratchPrefix) + std::to_string(::getpid()) + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
      why =
          std::string("cannot make a directory for the reference's index: ") + std::strerror(errno);
      return {};
    }
    dir_ = name.data();
    const std::string link = dir_ + "/reference";
    if (::symlink(target.c_str(), link.c_str()) != 0) {
      why =
          std::string("cannot make a directory for the reference's index: ") + std::strerror(errno);
      return {};
    }
    if (fai_build3(link.c_str(), nullptr, nullptr) != 0) {
      why = "cannot index " + label + " (a FASTA file, plain or bgzip-compressed, is needed)";
      return {};
    }
    return link;
  }

 private:
  std::string dir_;
};

// REF_PATH as htslib is to search it: REF_CACHE's pattern first (htslib
// looks there first), then REF_PATH's local entries (localRefPath). REF_CACHE
// itself is unset: htslib would write every reference it finds into it, and
// report a failure to do so on standard error itself.
void keepHtslibOffline() {
  static const bool once = [] {
    const char* cache = std::getenv("REF_CACHE");
    const char* path = std::getenv("REF_PATH");
    std::string search = cache && *cache ? std::string(cache) + ":" : std::string();
    if (path) search += path;
    std::string value = localRefPath(search.c_str());
    ::setenv("REF_PATH", value.c_str(), 1);
    ::unsetenv("REF_CACHE");
    return true;
  }();
  (void)once;
}

// A file whose header cannot be decoded: it opened, so its damage is a read
// failure at the first read.
class BrokenSource final : public Source {
 public:
  explicit BrokenSource(std::string why) : why_(std::move(why)) {}
  long read(char*, size_t) override { return -1; }
  const char* error() const override { return why_.c_str(); }

 private:
  std::string why_;
};

// ---- opening ---------------------------------------------------------------------

NativeOpened failed(std::string why) {
  NativeOpened r;
  r.failure = std::move(why);
  return r;
}

uint64_t fileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
             ? static_cast<uint64_t>(st.st_size)
             : 0;
}

// How a CRAM failure's cause names the reference.
std::string referenceLabel(const ReadOptions& options) {
  return (options.referenceIsInput ? "the reference FASTA file " : "the -T reference ") +
         options.reference;
}

NativeOpened openDecoded(hFILE* hf, const std::string& path, InputKind kind,
                         const ReadOptions& options, uint64_t packed) {
  quietHtslib();
  htsFile* fp = hts_hopen(hf, path.c_str(), "r");
  if (!fp) {
    hclose_abruptly(hf);
    return failed("htslib cannot open it");
  }
  const bool isCram = fp->format.format == cram;
  const std::string format = isCram ? "CRAM" : kind == InputKind::kVariants ? "BCF" : "BAM";
  ScratchIndex index;
  if (isCram) {
    keepHtslibOffline();
    removeStaleScratch(tmpDirectory());
    // htslib would also load a reference named by an @SQ UR tag and, lacking
    // its index, write one beside it: the reference comes from the options or
    // REF_PATH only.
    if (sam_hdr_t* own = cram_fd_get_header(fp->fp.cram)) {
      const int count = sam_hdr_count_lines(own, "SQ");
      for (int i = 0; i < count; ++i) {
        const char* name = sam_hdr_line_name(own, "SQ", i);
        if (name) sam_hdr_remove_tag_id(own, "SQ", "SN", std::string(name).c_str(), "UR");
      }
    }
    if (!options.reference.empty()) {
      std::string why;
      std::string ref = index.prepare(options.reference, referenceLabel(options), why);
      if (ref.empty() || hts_set_opt(fp, CRAM_OPT_REFERENCE, ref.c_str()) != 0) {
        hts_close(fp);
        return failed(why.empty() ? "cannot load " + referenceLabel(options) : why);
      }
      index.remove();
    }
  }
  NativeOpened r;
  r.size_hint = packed * 4;
  // 0: the marker should be there and is not (a cut file); 2: a pipe, not
  // checked here. Below 0 the end of the file cannot be read, which
  // htslib's header reader would report on standard error itself.
  errno = 0;
  const int eofState = hts_check_EOF(fp);
  const bool eofMissing = eofState == 0;
  if (eofState < 0 && fp->format.compression == bgzf) {
    const int err = errno ? errno : EIO;
    hts_close(fp);
    r.source = std::make_unique<BrokenSource>(
        format + ": cannot read the end of the file: " + std::strerror(err));
    return r;
  }
  // htslib's threads read ahead: from a pipe they would take a stream cut
  // short for its end, and a CRAM cut in its first container would fail
  // the reference check below instead of reading up to the cut. htslib 1.16
  // also waits forever checking the end of a file on threads whose reader
  // stopped at a damaged first block, as its header reader does: the header
  // is read on this thread, and only whole BAM and BCF files on disk are
  // decoded on threads after it.
  // Its threads come out of the run's budget (Pool::lendToLibrary).
  const bool threaded = options.threads > 1 && options.pool != nullptr && packed > 0 && !isCram &&
                        !eofMissing && fp->format.compression == bgzf;
  // htslib's reader does not check that its threads started: it gets only
  // as many as can start, and is left alone (never closed: that would join
  // a thread that does not exist) should one fail all the same under a
  // limit. Without one, a thread missing is its reader, ended at damage.
  const auto onThreads = [&] {
    const unsigned lent = threaded ? options.pool->lendToLibrary() : 0;
    return lent == 0 ||
           startLibraryThreads(lent - 1,
                               [&](unsigned n) {
                                 return hts_set_threads(fp, static_cast<int>(n)) == 0;
                               }) != LibraryThreads::kBroken ||
           !threadsLimited();
  };
  const auto noThread = [] {
    return failed(std::string("cannot start a thread: ") + std::strerror(EAGAIN));
  };
  if (kind == InputKind::kVariants) {
    bcf_hdr_t* h = bcf_hdr_read(fp);
    if (!h) {
      hts_close(fp);
      r.source = std::make_unique<BrokenSource>(
          "BCF: the header cannot be read (truncated or corrupt file)");
      return r;
    }
    if (!onThreads()) return noThread();
    r.source = std::make_unique<BcfSource>(fp, h, eofMissing);
    return r;
  }
  sam_hdr_t* h = sam_hdr_read(fp);
  if (!h) {
    hts_close(fp);
    r.source = std::make_unique<BrokenSource>(
        format + ": the header cannot be read (truncated or corrupt file)");
    return r;
  }
  if (!onThreads()) return noThread();
  auto records = std::make_unique<AlignmentFileSource>(fp, h, kind, format, eofMissing);
  if (isCram && !records->prefetch()) {
    return failed(std::string(records->error()) +
                  (options.reference.empty()
                       ? " (give the reference FASTA with -T, or its sequences through REF_PATH)"
                       : " (" + referenceLabel(options) + ")"));
  }
  r.source = std::move(records);
  return r;
}

}  // namespace

Detected detectFormat(std::string_view head) {
  if (startsWith(head, "CRAM")) return Detected::kCram;
  if (hasGzipMagic(head.data(), head.size())) {
    std::string start = inflatedStart(head, 8);
    if (startsWith(start, std::string_view("BAM\1", 4))) return Detected::kBam;
    if (startsWith(start, std::string_view("BCF\2", 4))) return Detected::kBcf;
    if (isSamHeaderStart(start)) return Detected::kSam;
    return isBgzf(head) ? Detected::kBgzfText : Detected::kText;
  }
  if (startsWith(head, std::string_view("BCF\2", 4))) return Detected::kBcf;
  if (isSamHeaderStart(head)) return Detected::kSam;
  return Detected::kText;
}

std::string localRefPath(const char* refPath) {
  std::string_view text = refPath ? refPath : "";
  std::vector<std::string_view> parts;
  for (;;) {
    size_t c = text.find(':');
    parts.push_back(text.substr(0, c));
    if (c == std::string_view::npos) break;
    text.remove_prefix(c + 1);
  }
  auto isScheme = [](std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
        return false;
    return true;
  };
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (startsWith(p, "URL=")) p.remove_prefix(4);
    const bool url = i + 1 < parts.size() && isScheme(p) && startsWith(parts[i + 1], "//");
    if (url || startsWith(parts[i], "URL=")) {
      // The scheme and the rest of the address, up to the next entry.
      if (url) ++i;
      continue;
    }
    if (parts[i].empty()) continue;
    if (!out.empty()) out += ':';
    out += parts[i];
  }
  // Names no file: a path below a non-directory.
  return out.empty() ? "/dev/null/no-reference/%s" : out;
}

NativeOpened openNative(int& fd, const std::string& path, InputKind kind,
                        const ReadOptions& options, LineWarning warn, bool keep) {
  NativeOpened none;
  if (kind == InputKind::kText && options.threads <= 1) return none;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string head(kHeadSize, '\0');
  hFILE* hf = nullptr;
  int streamFd = -1;  // the descriptor under hf
  if (regular) {
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  } else {
    hf = hdopen(fd, "r");
    if (!hf) return failed(std::strerror(errno));
    streamFd = fd;
    fd = -1;
    // A pipe is peeked at as far as the formats need, so that a slow text
    // stream is not held up (a peek waits for all it asks): the first byte
    // tells text from the formats; only a start that may be gzip data
    // waits for a whole first block, and one that may be "CRAM", "BCF\2"
    // or a SAM header tag for four bytes.
    ssize_t n = hpeek(hf, head.data(), 1);
    if (n > 0 && head[0] == '\x1f')
      n = hpeek(hf, head.data(), head.size());
    else if (n > 0 && (head[0] == 'C' || head[0] == 'B' || head[0] == '@'))
      n = hpeek(hf, head.data(), 4);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  const Detected what = detectFormat(head);
  const bool alignments = kind == InputKind::kAlignmentTable || kind == InputKind::kFootprints;
  const bool decode = (alignments && (what == Detected::kBam || what == Detected::kCram)) ||
                      (kind == InputKind::kVariants && what == Detected::kBcf);
  // A binary file of the other kind would be read as text and give no line.
  auto closeInput = [&] {
    if (hf) hclose_abruptly(hf);
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  if (kind == InputKind::kVariants && (what == Detected::kBam || what == Detected::kCram)) {
    closeInput();
    return failed(std::string(what == Detected::kBam ? "a BAM" : "a CRAM") +
                  " file, not a VCF or BCF file");
  }
  if (alignments && what == Detected::kBcf) {
    closeInput();
    return failed(kind == InputKind::kAlignmentTable
                      ? "a BCF file, not an alignment table, SAM, BAM or CRAM file"
                      : "a BCF file, not a coordinate file, SAM, BAM or CRAM file");
  }
  const bool threaded = options.threads > 1 && options.pool != nullptr && isBgzf(head);
  const uint64_t packed = fileSize(hf ? -1 : fd);
  auto takeStream = [&]() -> hFILE* {
    if (hf) return hf;
    hFILE* h = hdopen(fd, "r");
    if (h) fd = -1;
    return h;
  };

  if (decode) {
    hFILE* h = takeStream();
    if (!h) return failed(std::strerror(errno));
    return openDecoded(h, path, kind, options, packed);
  }

  // Text from here on: the lines as stored, SAM text parsed after them.
  std::unique_ptr<Source> text;
  uint64_t hint = 0;
  if (threaded && keep && regular && kind == InputKind::kText) {
    NativeOpened r;
    std::string changed;
    r.mapped = inflateWhole(fd, static_cast<size_t>(packed), *options.pool, r.mapped_size, changed);
    if (r.mapped || !changed.empty()) {
      ::close(fd);
      fd = -1;
      if (!changed.empty()) r.source = std::make_unique<BrokenSource>(changed);
      return r;
    }
  }
  if (threaded) {
    std::unique_ptr<Source> raw;
    if (hf) {
      raw = std::make_unique<HFileSource>(hf);
    } else {
      raw = std::make_unique<FdSource>(fd);
      fd = -1;
    }
    text = parallelBgzfSource(std::move(raw), *options.pool);
    hint = packed * 4;
  } else if (hf) {
    text = std::make_unique<SniffSource>(std::make_unique<HFileSource>(hf, true, streamFd));
  } else if (alignments && what == Detected::kSam) {
    OpenedSource o = openSource(fd);
    fd = -1;
    text = std::move(o.source);
    hint = o.size_hint;
  } else {
    return none;  // today's reading of a regular file
  }
  if (!(alignments && what == Detected::kSam)) {
    NativeOpened r;
    r.source = std::move(text);
    r.size_hint = hint;
    return r;
  }
  quietHtslib();
  auto sam = std::make_unique<SamTextSource>(std::move(text), path, kind, std::move(warn));
  std::string why;
  if (!sam->readHeader(why)) return failed(why);
  NativeOpened r;
  r.source = std::move(sam);
  r.size_hint = hint;
  r.warnsItself = true;
  return r;
}

}  // namespace frame
