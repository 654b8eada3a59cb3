// What the sources that htslib decodes share: text handed out a piece at
// a time with the warnings about its records in step, the line one
// alignment record gives, and the reading of htslib's BGZF failures.
//
// Decoded alignments (kAlignmentTable and kFootprints): one line per primary
// mapped record with a CIGAR (flags 0x4, 0x100 and 0x800 clear). The name is
// QNAME, with "/1" or "/2" added by flag 0x40 or 0x80 when the record is
// paired (0x1); the position is 1-based; in the CIGAR, = and X count as M and
// neighbouring M, = and X operations are merged into one M. kFootprints adds
// as field 5 the reference stretches covered by M, D, = and X, one
// "start_end" region (1-based, inclusive) per stretch between N operations,
// joined by "|". Every other record, and every header line, gives an empty
// line (which the programs skip), so that line N of the decoded text is line
// N of the SAM text (for BAM and CRAM: as `samtools view -h --no-PG` prints
// it) and a warning names the record's line.
#pragma once

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "input.hpp"
#include "input_kind.hpp"

namespace frame {

// A decoding source hands out its text in pieces of about this size.
inline constexpr size_t kPendingTarget = 64 * 1024;

// htslib's own messages would give a second, differently made line per
// failure; the frame says what went wrong itself.
void quietHtslib();

// The text of a BGZF failure of htslib: what, then why.
std::string bgzfReason(const BGZF* fp, const std::string& what);

// At the end of a BGZF stream that could not be checked at open (a pipe):
// true when its last block was not the empty end-of-file block.
bool bgzfEndMissing(htsFile* fp);

// The threaded reader may report the end of a stream cut inside a block;
// the error code tells.
bool bgzfFailed(htsFile* fp);

// Appends the table line (and, for kFootprints, the region list) of one
// record, or nothing for a record that gives none; then a line feed.
void appendRecord(kstring_t& out, const sam_hdr_t* h, const bam1_t* b, InputKind kind);

// Hands out the text that fill() decodes, a piece at a time; a failure is
// delivered after the text decoded before it.
class DecodingSource : public Source {
 public:
  ~DecodingSource() override { ks_free(&pending_); }
  long read(char* buf, size_t cap) override;
  const char* error() const override { return error_; }

 protected:
  // Appends decoded text to pending_ (up to about kPendingTarget bytes);
  // sets ended_ at the clean end or error_ on a failure.
  virtual void fill() = 0;
  // Called once fill() has reached the end or failed: a source may let go
  // of what reading needed (its file, the threads lent to it).
  virtual void finished() {}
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
  void giveWarning(const HeldWarning& w);

  std::deque<HeldWarning> warnings_;
};

}  // namespace frame
