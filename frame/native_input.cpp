#include "native_input.hpp"

#include "gzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <htslib/bgzf.h>
#include <htslib/cram.h>
#include <htslib/faidx.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// A gzip member with the BGZF extra field ("BC"), as htslib tests it.
bool isBgzf(std::string_view h) {
  return h.size() >= 18 && static_cast<unsigned char>(h[0]) == 0x1f &&
         static_cast<unsigned char>(h[1]) == 0x8b && h[2] == 8 && (h[3] & 4) != 0 &&
         h[12] == 'B' && h[13] == 'C';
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
const char* bgzfReason(const BGZF* fp, const char* what) {
  static thread_local std::string text;
  const int code = fp ? fp->errcode : 0;
  const char* why = "truncated or corrupt data";
  if (code & BGZF_ERR_HEADER) why = "bad BGZF block header (corrupt or not BGZF data)";
  else if (code & BGZF_ERR_ZLIB) why = "truncated or corrupt compressed data";
  else if (code & BGZF_ERR_CRC) why = "a BGZF block fails its CRC check";
  else if (code & BGZF_ERR_IO) why = "the file ends inside a BGZF block (truncated) or cannot be read";
  text = std::string(what) + ": " + why;
  return text.c_str();
}

// ---- text inflated by htslib's threaded BGZF reader -------------------------

class BgzfTextSource final : public Source {
 public:
  explicit BgzfTextSource(BGZF* fp) : fp_(fp) {}
  ~BgzfTextSource() override { bgzf_close(fp_); }
  BgzfTextSource(const BgzfTextSource&) = delete;
  BgzfTextSource& operator=(const BgzfTextSource&) = delete;

  long read(char* buf, size_t cap) override {
    if (failed_) return -1;
    ssize_t n = bgzf_read(fp_, buf, std::min<size_t>(cap, INT_MAX));
    // The threaded reader may end a stream that is cut inside a block as if
    // it had ended; its error code still tells.
    if (n < 0 || (n == 0 && fp_->errcode != 0)) {
      failed_ = true;
      why_ = bgzfReason(fp_, "BGZF input");
      return -1;
    }
    return static_cast<long>(n);
  }
  const char* error() const override { return failed_ ? why_.c_str() : nullptr; }

 private:
  BGZF* fp_;
  bool failed_ = false;
  std::string why_;
};

// ---- a peeked stream read as text ---------------------------------------------

// The bytes of an hFILE whose start was peeked at (a pipe): read as they
// come, the gzip test then made by a SniffSource on top.
class HFileSource final : public Source {
 public:
  explicit HFileSource(hFILE* hf) : hf_(hf) {}
  ~HFileSource() override { hclose_abruptly(hf_); }
  HFileSource(const HFileSource&) = delete;
  HFileSource& operator=(const HFileSource&) = delete;
  long read(char* buf, size_t cap) override {
    ssize_t n = hread(hf_, buf, cap);
    return n < 0 ? -1 : static_cast<long>(n);
  }

 private:
  hFILE* hf_;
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
      if (pos_ < pending_.l) {
        size_t n = std::min(cap - done, pending_.l - pos_);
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

  kstring_t pending_ = KS_INITIALIZE;
  size_t pos_ = 0;
  bool ended_ = false;
  const char* error_ = nullptr;
  std::string why_;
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
    if (flag & BAM_FREAD1) kputs("/1", &out);
    else if (flag & BAM_FREAD2) kputs("/2", &out);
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
  AlignmentFileSource(htsFile* fp, sam_hdr_t* h, InputKind kind, std::string format, bool eofMarkerMissing)
      : fp_(fp), h_(h), b_(bam_init1()), kind_(kind), format_(std::move(format)),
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

  // Decodes the first record now (a CRAM without its reference fails here);
  // false with the reason in error().
  bool prefetch() {
    fill();
    return error_ == nullptr;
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
        failWith(r);
        return;
      }
      if (r == -1) {
        if (eofMarkerMissing_ || bgzfEndMissing(fp_))
          fail(format_ + " data ends without its end-of-file marker (truncated file)");
        else
          ended_ = true;
        return;
      }
      failWith(r);
      return;
    }
  }

 private:
  void failWith(int r) {
    std::string why = format_ + ": ";
    if (fp_->format.format == bam) {
      why = bgzfReason(fp_->fp.bgzf, format_.c_str());
    } else if (records_ == 0) {
      why += "cannot decode the first records: the reference is missing or does not match, or the data are corrupt";
    } else {
      why += "truncated or corrupt data, or a reference that is missing or does not match";
    }
    (void)r;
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
};

// SAM text: read as text by the frame, each record line parsed by htslib.
class SamTextSource final : public DecodingSource {
 public:
  SamTextSource(std::unique_ptr<Source> text, const std::string& path, InputKind kind, LineWarning warn)
      : in_(std::move(text), path), kind_(kind), warn_(std::move(warn)), b_(bam_init1()) {}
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
      std::string_view fields[11];
      size_t n = splitFields(text, '\t', fields);
      if (warn_) {
        if (n < 11)
          warn_(lineNumber, "not a SAM record (" + std::to_string(n) + " of its 11 fields); record skipped");
        else
          warn_(lineNumber, "htslib rejects this SAM record; record skipped");
      }
      kputc('\n', &pending_);
      return;
    }
    // htslib takes a record whose reference is not in the header for an
    // unmapped one.
    if (b_->core.tid < 0) {
      std::string_view fields[3];
      if (splitFields(text, '\t', fields) >= 3 && fields[2] != "*") {
        if (warn_) warn_(lineNumber, "reference name not in the SAM header; record skipped");
        kputc('\n', &pending_);
        return;
      }
    }
    appendRecord(pending_, h_, b_, kind_);
  }

  Input in_;
  InputKind kind_;
  LineWarning warn_;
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

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A temporary directory removed when the run's inputs are closed: it holds a
// link to a reference without an index, and the index htslib builds for it,
// so that nothing is written beside the user's file.
class ScratchIndex {
 public:
  ~ScratchIndex() {
    if (dir_.empty()) return;
    for (const char* suffix : {"", ".fai", ".gzi"}) ::unlink((link_ + suffix).c_str());
    ::rmdir(dir_.c_str());
  }
  // The path to hand htslib for the reference; empty with why set on failure.
  std::string prepare(const std::string& reference, std::string& why) {
    const bool compressed = [&] {
      BGZF* f = bgzf_open(reference.c_str(), "r");
      if (!f) return false;
      bool c = bgzf_compression(f) == bgzf;
      bgzf_close(f);
      return c;
    }();
    if (!exists(reference)) {
      why = "cannot open the reference " + reference + ": " + std::strerror(errno);
      return {};
    }
    if (exists(reference + ".fai") && (!compressed || exists(reference + ".gzi"))) return reference;
    char* real = ::realpath(reference.c_str(), nullptr);
    if (!real) {
      why = "cannot open the reference " + reference + ": " + std::strerror(errno);
      return {};
    }
    std::string target(real);
    std::free(real);
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-ref.XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
      why = std::string("cannot make a directory for the reference's index: ") + std::strerror(errno);
      return {};
    }
    dir_ = name.data();
    link_ = dir_ + "/reference";
    if (::symlink(target.c_str(), link_.c_str()) != 0) {
      why = std::string("cannot make a directory for the reference's index: ") + std::strerror(errno);
      return {};
    }
    if (fai_build3(link_.c_str(), nullptr, nullptr) != 0) {
      why = "cannot index the reference " + reference +
            " (a FASTA file, plain or bgzip-compressed, is needed)";
      return {};
    }
    return link_;
  }

 private:
  std::string dir_;
  std::string link_;
};

// A CRAM source that also owns the scratch index of its reference, removed
// after the file is closed.
class CramSource final : public Source {
 public:
  CramSource(std::unique_ptr<ScratchIndex> index, std::unique_ptr<AlignmentFileSource> records)
      : index_(std::move(index)), records_(std::move(records)) {}
  long read(char* buf, size_t cap) override { return records_->read(buf, cap); }
  const char* error() const override { return records_->error(); }

 private:
  std::unique_ptr<ScratchIndex> index_;  // destroyed after records_
  std::unique_ptr<AlignmentFileSource> records_;
};

void keepHtslibOffline() {
  static const bool once = [] {
    std::string value = localRefPath(std::getenv("REF_PATH"));
    ::setenv("REF_PATH", value.c_str(), 1);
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

NativeOpened openDecoded(hFILE* hf, const std::string& path, InputKind kind, const ReadOptions& options,
                         uint64_t packed) {
  quietHtslib();
  htsFile* fp = hts_hopen(hf, path.c_str(), "r");
  if (!fp) {
    hclose_abruptly(hf);
    return failed("htslib cannot open it");
  }
  const bool isCram = fp->format.format == cram;
  const std::string format = isCram ? "CRAM" : kind == InputKind::kVariants ? "BCF" : "BAM";
  std::unique_ptr<ScratchIndex> index;
  if (isCram) {
    keepHtslibOffline();
    // htslib would also load a reference named by an @SQ UR tag and, lacking
    // its index, write one beside it: the reference comes from the options,
    // REF_PATH or REF_CACHE only.
    if (sam_hdr_t* own = cram_fd_get_header(fp->fp.cram)) {
      const int count = sam_hdr_count_lines(own, "SQ");
      for (int i = 0; i < count; ++i) {
        const char* name = sam_hdr_line_name(own, "SQ", i);
        if (name) sam_hdr_remove_tag_id(own, "SQ", "SN", std::string(name).c_str(), "UR");
      }
    }
    if (!options.reference.empty()) {
      index = std::make_unique<ScratchIndex>();
      std::string why;
      std::string ref = index->prepare(options.reference, why);
      if (ref.empty() || hts_set_opt(fp, CRAM_OPT_REFERENCE, ref.c_str()) != 0) {
        hts_close(fp);
        return failed(why.empty() ? "cannot load the reference " + options.reference : why);
      }
    }
  }
  // 0: the marker should be there and is not (a cut file); a pipe (2) is
  // not checked here.
  const bool eofMissing = hts_check_EOF(fp) == 0;
  if (options.threads > 1) hts_set_threads(fp, options.threads);
  NativeOpened r;
  r.size_hint = packed * 4;
  if (kind == InputKind::kVariants) {
    bcf_hdr_t* h = bcf_hdr_read(fp);
    if (!h) {
      hts_close(fp);
      r.source = std::make_unique<BrokenSource>("BCF: the header cannot be read (truncated or corrupt file)");
      return r;
    }
    r.source = std::make_unique<BcfSource>(fp, h, eofMissing);
    return r;
  }
  sam_hdr_t* h = sam_hdr_read(fp);
  if (!h) {
    hts_close(fp);
    r.source = std::make_unique<BrokenSource>(format + ": the header cannot be read (truncated or corrupt file)");
    return r;
  }
  auto records = std::make_unique<AlignmentFileSource>(fp, h, kind, format, eofMissing);
  if (isCram) {
    if (!records->prefetch() && std::string_view(records->error()).find("first records") != std::string_view::npos) {
      return failed(std::string(records->error()) +
                    (options.reference.empty() ? " (give the reference FASTA, or set REF_PATH or REF_CACHE)"
                                               : " (reference " + options.reference + ")"));
    }
    r.source = std::make_unique<CramSource>(std::move(index), std::move(records));
    return r;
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
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') return false;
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

NativeOpened openNative(int& fd, const std::string& path, InputKind kind, const ReadOptions& options,
                        LineWarning warn) {
  NativeOpened none;
  if (kind == InputKind::kText && options.threads <= 1) return none;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string head(kHeadSize, '\0');
  hFILE* hf = nullptr;
  if (regular) {
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  } else {
    hf = hdopen(fd, "r");
    if (!hf) return failed(std::strerror(errno));
    fd = -1;
    ssize_t n = hpeek(hf, head.data(), head.size());
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  const Detected what = detectFormat(head);
  const bool alignments = kind == InputKind::kAlignmentTable || kind == InputKind::kFootprints;
  const bool decode = (alignments && (what == Detected::kBam || what == Detected::kCram)) ||
                      (kind == InputKind::kVariants && what == Detected::kBcf);
  const bool threaded = options.threads > 1 && isBgzf(head);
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
  if (threaded) {
    quietHtslib();
    hFILE* h = takeStream();
    BGZF* bg = h ? bgzf_hopen(h, "r") : nullptr;
    if (!bg) {
      if (h) hclose_abruptly(h);
      return failed("htslib cannot open it as BGZF");
    }
    if (bgzf_mt(bg, options.threads, 64) != 0) {
      bgzf_close(bg);
      return failed("cannot start the BGZF threads");
    }
    text = std::make_unique<BgzfTextSource>(bg);
    hint = packed * 4;
  } else if (hf) {
    text = std::make_unique<SniffSource>(std::make_unique<HFileSource>(hf));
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
  return r;
}

}  // namespace frame
