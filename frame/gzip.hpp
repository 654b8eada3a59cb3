// Compressed inputs: a byte source that inflates gzip data, and one that
// tells gzip from plain bytes at its first read.
//
// An input whose first two bytes are the gzip magic (1f 8b) is inflated;
// every other input is read as it is, straight into the line reader's
// buffer (the opener, open.hpp, makes that choice). A gzip stream may
// hold several members one after another (as bgzip and `gzip -c a >> x.gz`
// write them); they are inflated in turn and their bytes joined; zero
// bytes after the last member are taken as its end, as gzip -d takes them.
// A stream that ends inside a member, fails a member's CRC or length
// check, has anything but another member or zero bytes to the end after
// one, or a member header whose file name or comment runs past 64 KiB is a
// read error, never a short end of input. So is a BGZF stream (its first
// member a BGZF block) whose last member is a BGZF block holding data:
// bgzip ends every file with an empty block, and a stream without it was
// cut at a block's end (an interrupted bgzip, a partial copy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "input.hpp"
#include "input_kind.hpp"

namespace frame {

// True when p holds at least two bytes and they are 1f 8b.
inline bool hasGzipMagic(const char* p, size_t n) {
  return n >= 2 && static_cast<unsigned char>(p[0]) == 0x1f &&
         static_cast<unsigned char>(p[1]) == 0x8b;
}

// A gzip member with the BGZF extra field ("BC"), as htslib tests it.
inline bool isBgzf(std::string_view h) {
  return h.size() >= 18 && static_cast<unsigned char>(h[0]) == 0x1f &&
         static_cast<unsigned char>(h[1]) == 0x8b && h[2] == 8 && (h[3] & 4) != 0 && h[12] == 'B' &&
         h[13] == 'C';
}

// The inflaters (input_kind.hpp) this build has.
bool inflaterAvailable(Inflater which);
// ISA-L when available, else zlib.
Inflater defaultInflater();

// Inflates the gzip stream that `inner` delivers. `prefix` holds bytes that
// were already taken from `inner` (the start of the stream); they are
// inflated first. An inflater this build lacks falls back to zlib.
class GzipSource final : public Source {
 public:
  explicit GzipSource(std::unique_ptr<Source> inner, std::string_view prefix = {},
                      Inflater which = defaultInflater());
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // The stream starts right after a whole member of the same stream (a
  // reader that inflated what came before elsewhere): its end and zero
  // bytes there are the clean end, as after any member.
  // bgzfStream: the stream began with a BGZF block; lastHeldData: the
  // member before was a BGZF block holding data, so the stream must still
  // bring its end-of-file block.
  void resumeAfterMember(bool bgzfStream = false, bool lastHeldData = false) {
    betweenMembers_ = true;
    begun_ = true;
    bgzfStream_ = bgzfStream;
    bgzfEndDue_ = bgzfStream && lastHeldData;
  }
  // The bytes are a run of whole members cut out of a longer stream (one
  // batch of another reader): they need not end with BGZF's end-of-file
  // block.
  void partOfStream() { wholeStream_ = false; }
  // True when the stream is BGZF and the last member ended was a BGZF block
  // holding data: the stream's end is not due there.
  bool endBlockDue() const { return bgzfEndDue_; }

  // Fills buf with inflated bytes; 0 only at the clean end of the last
  // member, -1 on a read error of `inner` or on bad compressed data.
  long read(char* buf, size_t cap) override;
  const char* error() const override { return error_; }

  class Decoder;

 private:
  long fail(const char* why);
  // Gathers the whole header of the member that starts at the next input
  // byte into the buffer; false (with error_ set) when it is cut short or
  // is no gzip header.
  bool wholeHeader();

  std::unique_ptr<Source> inner_;
  std::unique_ptr<Decoder> z_;
  size_t inCap_;
  std::unique_ptr<unsigned char[]> in_;
  bool innerEof_ = false;
  bool atMemberStart_ = true;    // the next input byte begins a member
  bool betweenMembers_ = false;  // the last member ended; none begun yet
  bool zeroTail_ = false;        // only zero bytes since the last member
  bool wholeStream_ = true;      // the stream's end is the input's end
  bool begun_ = false;           // a member of the stream was begun
  bool bgzfStream_ = false;      // the stream's first member is a BGZF block
  bool memberBgzf_ = false;      // the member begun last is a BGZF block
  uint64_t memberBytes_ = 0;     // bytes inflated from it so far
  bool bgzfEndDue_ = false;      // the last member ended was a BGZF block with data
  bool failed_ = false;
  const char* error_ = nullptr;
};

// Decides at its first read, by the first two bytes: a gzip stream is
// handed to a GzipSource; plain bytes are handed out as they are (the two
// first, then straight reads into the caller's buffer). For inputs that
// cannot be looked at before they are read (pipes, terminals).
class SniffSource final : public Source {
 public:
  explicit SniffSource(std::unique_ptr<Source> raw, Inflater which = defaultInflater())
      : raw_(std::move(raw)), which_(which) {}
  long read(char* buf, size_t cap) override;
  const char* error() const override { return gz_ ? gz_->error() : raw_ ? raw_->error() : nullptr; }
  bool wouldWait() const override {
    return !gz_ && raw_ && heldPos_ == heldLen_ && raw_->wouldWait();
  }

 private:
  std::unique_ptr<Source> raw_;
  Inflater which_;
  std::unique_ptr<GzipSource> gz_;
  bool decided_ = false;
  char held_[2] = {};
  size_t heldLen_ = 0;
  size_t heldPos_ = 0;
};

}  // namespace frame
