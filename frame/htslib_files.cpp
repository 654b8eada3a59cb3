#include "htslib_files.hpp"

#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cram_reference.hpp"
#include "decoding.hpp"
#include "pool.hpp"
#include "threads.hpp"

namespace frame {

namespace {

size_t countLines(const char* text, size_t n) {
  return static_cast<size_t>(std::count(text, text + n, '\n'));
}

// An htslib file and the run's workers lent to its threads: closed at the
// end of its data, so that they go back to the run's pool for what the
// tool does next (Pool::giveBack).
class LibraryFile {
 public:
  LibraryFile(htsFile* fp, Pool* pool, unsigned lent) : fp_(fp), pool_(pool), lent_(lent) {}
  ~LibraryFile() { close(); }
  LibraryFile(const LibraryFile&) = delete;
  LibraryFile& operator=(const LibraryFile&) = delete;
  htsFile* operator->() const { return fp_; }
  htsFile* get() const { return fp_; }
  void close() {
    if (fp_ == nullptr) return;
    hts_close(fp_);
    fp_ = nullptr;
    if (lent_ > 0) pool_->giveBack(lent_);
  }

 private:
  htsFile* fp_;
  Pool* pool_;
  unsigned lent_;
};

// BAM and CRAM through htslib.
class AlignmentFileSource final : public DecodingSource {
 public:
  AlignmentFileSource(htsFile* fp, Pool* pool, unsigned lent, sam_hdr_t* h, InputKind kind,
                      std::string format, bool eofMarkerMissing)
      : fp_(fp, pool, lent),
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
  void finished() override { fp_.close(); }
  void fill() override {
    while (pending_.l < kPendingTarget) {
      int r = b_ ? sam_read1(fp_.get(), h_, b_) : -3;
      if (r >= 0) {
        appendRecord(pending_, h_, b_, kind_);
        ++records_;
        continue;
      }
      if (r == -1 && bgzfFailed(fp_.get())) {
        failWith();
        return;
      }
      if (r == -1) {
        if (eofMarkerMissing_ || bgzfEndMissing(fp_.get()))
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

  LibraryFile fp_;
  sam_hdr_t* h_;
  bam1_t* b_;
  InputKind kind_;
  std::string format_;
  bool eofMarkerMissing_;
  uint64_t records_ = 0;
  bool firstFailed_ = false;  // a CRAM's first records cannot be decoded
};

// BCF through htslib, printed as VCF text.
class BcfSource final : public DecodingSource {
 public:
  BcfSource(htsFile* fp, Pool* pool, unsigned lent, bcf_hdr_t* h, bool eofMarkerMissing)
      : fp_(fp, pool, lent), h_(h), v_(bcf_init()), eofMarkerMissing_(eofMarkerMissing) {
    if (bcf_hdr_format(h_, 0, &pending_) < 0) fail("BCF: the header cannot be printed");
  }
  ~BcfSource() override {
    if (v_) bcf_destroy(v_);
    bcf_hdr_destroy(h_);
  }
  BcfSource(const BcfSource&) = delete;
  BcfSource& operator=(const BcfSource&) = delete;

 protected:
  void finished() override { fp_.close(); }
  void fill() override {
    while (pending_.l < kPendingTarget) {
      int r = v_ ? bcf_read(fp_.get(), h_, v_) : -3;
      if (r == 0) {
        if (vcf_format(h_, v_, &pending_) < 0) {
          fail("BCF: record " + std::to_string(records_ + 1) + " cannot be printed as VCF");
          return;
        }
        ++records_;
        continue;
      }
      if (r == -1 && !bgzfFailed(fp_.get())) {
        if (eofMarkerMissing_ || bgzfEndMissing(fp_.get()))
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
  LibraryFile fp_;
  bcf_hdr_t* h_;
  bcf1_t* v_;
  bool eofMarkerMissing_;
  uint64_t records_ = 0;
};

}  // namespace

std::unique_ptr<Source> openDecoded(hFILE* hf, const std::string& path, InputKind kind,
                                    const ReadOptions& options, uint64_t packed,
                                    std::string& failure) {
  const auto failed = [&](std::string why) {
    failure = std::move(why);
    return nullptr;
  };
  quietHtslib();
  htsFile* fp = hts_hopen(hf, path.c_str(), "r");
  if (!fp) {
    hclose_abruptly(hf);
    return failed("htslib cannot open it");
  }
  const bool isCram = fp->format.format == cram;
  const std::string format = isCram ? "CRAM" : kind == InputKind::kVariants ? "BCF" : "BAM";
  if (isCram) {
    std::string why = setCramReference(fp, options);
    if (!why.empty()) {
      hts_close(fp);
      return failed(std::move(why));
    }
  }
  // 0: the marker should be there and is not (a cut file); 2: a pipe, not
  // checked here. Below 0 the end of the file cannot be read, which
  // htslib's header reader would report on standard error itself.
  errno = 0;
  const int eofState = hts_check_EOF(fp);
  const bool eofMissing = eofState == 0;
  if (eofState < 0 && fp->format.compression == bgzf) {
    const int err = errno ? errno : EIO;
    hts_close(fp);
    return std::make_unique<BrokenSource>(
        format + ": cannot read the end of the file: " + std::strerror(err));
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
  unsigned lent = 0;  // given back when the source closes the file
  const auto onThreads = [&] {
    lent = threaded ? options.pool->lendToLibrary() : 0;
    return lent == 0 ||
           startLibraryThreads(lent - 1,
                               [&](unsigned n) {
                                 return hts_set_threads(fp, static_cast<int>(n)) == 0;
                               }) != LibraryThreads::kBroken ||
           !threadsLimited();
  };
  const auto noThread = [&] {
    return failed(std::string("cannot start a thread: ") + std::strerror(EAGAIN));
  };
  if (kind == InputKind::kVariants) {
    bcf_hdr_t* h = bcf_hdr_read(fp);
    if (!h) {
      hts_close(fp);
      return std::make_unique<BrokenSource>(
          "BCF: the header cannot be read (truncated or corrupt file)");
    }
    if (!onThreads()) return noThread();
    return std::make_unique<BcfSource>(fp, options.pool, lent, h, eofMissing);
  }
  sam_hdr_t* h = sam_hdr_read(fp);
  if (!h) {
    hts_close(fp);
    return std::make_unique<BrokenSource>(
        format + ": the header cannot be read (truncated or corrupt file)");
  }
  if (!onThreads()) return noThread();
  auto records =
      std::make_unique<AlignmentFileSource>(fp, options.pool, lent, h, kind, format, eofMissing);
  if (isCram && !records->prefetch()) {
    return failed(std::string(records->error()) +
                  (options.reference.empty()
                       ? " (give the reference FASTA with -T, or its sequences through REF_PATH)"
                       : " (" + referenceLabel(options) + ")"));
  }
  return records;
}

}  // namespace frame
