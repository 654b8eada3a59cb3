#include "sam_text.hpp"

#include <htslib/sam.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "decoding.hpp"
#include "text.hpp"

namespace frame {

namespace {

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

}  // namespace

std::unique_ptr<Source> samTextSource(std::unique_ptr<Source> text, const std::string& path,
                                      InputKind kind, LineWarning warn, std::string& failure) {
  quietHtslib();
  auto sam = std::make_unique<SamTextSource>(std::move(text), path, kind, std::move(warn));
  if (!sam->readHeader(failure)) return nullptr;
  return sam;
}

}  // namespace frame
