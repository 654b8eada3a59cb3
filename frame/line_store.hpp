// The FASTA line store of fragpull and dimcase: the sequence lines of a
// FASTA input grouped by sequence name, each line addressed by its offset in
// the input's text, never joined.
//
// The text is the input's mapping when Run::openMapped mapped it; for any
// other input (a pipe, a gzip file) every line handed over is copied into
// an arena, which is then read as a mapping is. A sequence of one
// line right after its header costs 8 bytes, one of several lines of one
// width 16 more, one of up to 64 ragged lines 8 more and a byte or two a
// line; its name is read back from its header line in the text. Longer
// sequences of ragged lines, sequences without a header or continued under
// a repeated name keep their runs of lines in a side table. Names are found through a
// HashIndex whose keys are those header lines: no name is copied.
//
// The tools' own rules stay theirs: the trim their lines were cut with, and
// how a header line gives its name (NameOf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frame/arena.hpp"
#include "frame/input.hpp"
#include "frame/name_table.hpp"
#include "frame/text.hpp"

namespace frame {

// Lines of one width at a fixed pitch: `count` lines, the first at `offset`
// in the text and each next one `pitch` bytes further on, every one `width`
// bytes long but the last, which is `lastLength` long.
struct LineRun {
  uint64_t firstLine;   // index of the run's first line within its sequence
  uint64_t offset;      // of that line in the text
  uint64_t count;       // lines in the run, at least 1
  uint64_t width;       // length of every line but the last
  uint64_t lastLength;  // length of the last line
  uint64_t pitch;       // from one line's start to the next one's

  uint64_t endLine() const { return firstLine + count; }
  // i: a line index within [firstLine, endLine()).
  uint64_t lineOffset(uint64_t i) const { return offset + (i - firstLine) * pitch; }
  uint64_t lineLength(uint64_t i) const { return i + 1 == endLine() ? lastLength : width; }
};

// Lines of one width at a fixed pitch in a text: how many lines, from the
// one that starts at p, lie before q each `width` bytes long and ended by
// `ending` bytes ("\n", or "\r\n" when 2), at most `most`. Only the line
// ends are looked at, where the pitch puts them; a caller checks in its
// own way that no other line end lies in the lines' bytes.
uint64_t pitchedLines(const char* p, const char* q, uint64_t width, uint64_t ending, uint64_t most);

// The lines of one sequence, as runs in line order. A view: valid until
// the store changes.
class SequenceLines {
 public:
  SequenceLines() = default;
  SequenceLines(const LineRun* runs, size_t runCount, uint64_t lines, uint64_t width,
                uint64_t length)
      : runs_(runs), runCount_(runCount), lines_(lines), width_(width), length_(length) {}
  // A sequence of one run.
  explicit SequenceLines(const LineRun& only)
      : only_(only),
        runCount_(1),
        lines_(only.count),
        width_(only.count > 1 ? only.width : only.lastLength),
        length_((only.count - 1) * only.width + only.lastLength) {}
  // A sequence of `lines` short lines, each a run of its own, the first at
  // `offset` and each next one `gap` bytes after the end of the one before;
  // their lengths are LEB128 numbers at `lengths`.
  SequenceLines(const uint8_t* lengths, uint64_t lines, uint64_t offset, uint64_t gap);

  uint64_t lineCount() const { return lines_; }
  // The length of the first line: the sequence's line width.
  uint64_t width() const { return width_; }
  // Bytes in all lines.
  uint64_t length() const { return length_; }
  size_t runCount() const { return runCount_; }
  LineRun run(size_t r) const {
    return runs_ != nullptr ? runs_[r] : lengths_ != nullptr ? shortLine(r) : only_;
  }
  // Index of the run that holds line i (i < lineCount()).
  size_t runOf(uint64_t i) const {
    return runCount_ == 1 ? 0 : lengths_ != nullptr ? static_cast<size_t>(i) : searchRun(i);
  }

 private:
  size_t searchRun(uint64_t i) const;
  LineRun shortLine(size_t r) const;

  const LineRun* runs_ = nullptr;     // nullptr: the one run is only_, or lengths_ gives them
  const uint8_t* lengths_ = nullptr;  // short lines: their lengths; only_ has the first's offset
  uint64_t gap_ = 0;
  LineRun only_{};
  size_t runCount_ = 0;
  uint64_t lines_ = 0;
  uint64_t width_ = 0;
  uint64_t length_ = 0;
};

class LineStore {
 public:
  static constexpr uint32_t kNone = HashIndex::kNone;
  // The name that a trimmed header line gives; it may be built in scratch.
  using NameOf = std::string_view (*)(std::string_view header, std::string& scratch);

  // trim: the trim the tool's lines are cut with (applied again to header
  // lines read back from the text).
  LineStore(Trim trim, NameOf nameOf, uint64_t seed = runHashSeed());

  // Before the first line: every line handed over from now on comes from
  // `in`, in file order. A mapped input's lines stay where they are (the
  // input must outlive the store); any other's are copied, the arena sized
  // by the input's size hint.
  void readFrom(const Input& in);
  // Before the first line: the lines are substrings of `text`, which
  // outlives the store, handed over in order (an in-memory mapping).
  void readFromMapping(std::string_view text) {
    mapping_ = text.data();
    mappingEnd_ = text.data() + text.size();
  }

  // A header line: the lines stored from now on belong to its name.
  // Returns the sequence of that name, or kNone while it has none.
  uint32_t startSequence(std::string_view header);
  // A sequence line, not empty, under the last header's name (before the
  // first header: the empty name, with no header line).
  void addLine(std::string_view line) {
    const uint64_t offset = place(line);
    // The common case inline: the next line of a regular sequence's width.
    if (offset == nextOffset_ && line.size() <= growWidth_ &&
        growLength_ + line.size() <= UINT32_MAX) {
      growLength_ += line.size();
      items<Regular>(regular_)[growIndex_].length = static_cast<uint32_t>(growLength_);
      nextOffset_ = line.size() == growWidth_ ? offset + growPitch_ : kNoOffset;
      return;
    }
    addOtherLine(offset, line.size());
  }

  // `count` sequence lines of a mapped text (readFromMapping, readFrom of a
  // mapped input), the first at `offset`, each next one `pitch` bytes
  // further on, every one `width` bytes long but the last, `lastLength`
  // long (all at least 1). The store ends as addLine() for each of them in
  // turn would leave it, at a cost independent of `count` when they extend
  // a run of the same width and pitch.
  void addLines(uint64_t offset, uint64_t count, uint64_t width, uint64_t pitch,
                uint64_t lastLength);

  // The sequence of the last header's name, or kNone while it has no line.
  uint32_t current() const { return current_; }
  // The last header's name; valid until the next line is handed over.
  std::string_view currentName() { return nameAt(header_, scratch_); }

  uint64_t hash(std::string_view name) const { return hashBytes(name, seed_); }
  // The sequence of a name, or kNone.
  uint32_t find(std::string_view name) const { return find(name, hash(name)); }
  uint32_t find(std::string_view name, uint64_t h) const {
    return index_.find(h, [&](uint32_t id) { return nameIs(id, name); });
  }
  // Sequence ids are 0, 1, ... in order of their first line.
  uint32_t size() const { return static_cast<uint32_t>(records_.size() / sizeof(uint64_t)); }
  SequenceLines lines(uint32_t id) const;
  // The name of sequence id; valid until the next line is handed over.
  std::string_view name(uint32_t id, std::string& scratch) const;

  std::string_view bytes(uint64_t offset, uint64_t length) const {
    return {text() + offset, static_cast<size_t>(length)};
  }
  // True when the lines stay in a mapping, none copied.
  bool mapped() const { return mapping_ != nullptr; }
  // When copied: the text at `offset` in the copy, where its bytes may be
  // changed.
  char* copiedText(uint64_t offset) { return copy_.data() + offset; }
  // Bytes copied into the arena (0 when mapped).
  size_t copiedBytes() const { return copy_.size(); }
  // Sequences whose runs are in the side table.
  size_t irregularCount() const { return irregular_.size(); }

 private:
  static constexpr uint64_t kNoHeader = UINT64_MAX;
  // A sequence in 8 bytes; its kind in the top two bits.
  //  kOneLine: one line right after its header: the header line's offset
  //    (bits 0-39), the bytes between its end and the line (40-43), the
  //    line's length (44-61).
  //  kRegular, kIrregular: an index into regular_ or irregular_.
  //  kShortLines: an offset in shortLines_.
  enum Kind : uint64_t { kOneLine = 0, kRegular = 1, kIrregular = 2, kShortLines = 3 };
  static constexpr int kKindShift = 62;
  static constexpr uint64_t kMaxHeader = (uint64_t{1} << 40) - 1;
  static constexpr uint64_t kMaxLead = 15, kMaxGap = 15;
  static constexpr uint64_t kMaxOneLine = (uint64_t{1} << 18) - 1;
  static constexpr uint64_t kMaxWidth = (uint64_t{1} << 16) - 1;
  static Kind kindOf(uint64_t s) { return static_cast<Kind>(s >> kKindShift); }
  static uint64_t indexOf(uint64_t s) { return s & ((uint64_t{1} << kKindShift) - 1); }
  // `length` bytes in lines of `width` bytes, the last one 1 to `width`
  // long, the first `lead` bytes after the end of the header line, each
  // next one `width + gap` bytes further on.
  struct Regular {
    uint64_t header;
    uint32_t length;
    uint16_t width;
    uint8_t lead;
    uint8_t gap;  // 0 for lines back to back (copied)
  };
  static_assert(sizeof(Regular) == 16);
  struct Irregular {
    std::vector<LineRun> runs;
    uint64_t header = kNoHeader;  // offset of the trimmed header line, or kNoHeader
  };
  // A few lines of any lengths, one after the other at one gap from the
  // header on (tiny records of ragged lines): in shortLines_, a word of the
  // header line's offset (bits 0-39), the bytes between its end and the
  // first line (40-43), the gap (44-47) and the line count (48-63), then
  // the lines' lengths as LEB128 numbers. A few bytes a line, where a run
  // of its own would take 48 and more.
  static constexpr uint64_t kMaxShortLines = 64;
  static constexpr uint64_t kMaxShortLine = (uint64_t{1} << 18) - 1;
  uint64_t shortWord(uint64_t at) const;
  void setShortWord(uint64_t at, uint64_t word);
  void appendLength(uint64_t length);
  // Takes the line into current_ as a sequence of short lines, when it is
  // one or can become one; false when not.
  bool addShortLine(uint64_t offset, uint64_t length);
  // The sequences and the regular ones' layouts are arrays in arenas, which
  // grow in place, never holding two copies while they grow.
  template <class T>
  static T* items(ByteArena& a) {
    return reinterpret_cast<T*>(a.data());
  }
  template <class T>
  static const T* items(const ByteArena& a) {
    return reinterpret_cast<const T*>(a.data());
  }
  template <class T>
  static uint64_t push(ByteArena& a, const T& item) {
    const uint64_t at = a.allocate(sizeof(T));
    new (a.data() + at) T(item);
    return at / sizeof(T);
  }
  uint64_t& sequence(uint32_t id) { return items<uint64_t>(records_)[id]; }
  uint64_t sequence(uint32_t id) const { return items<uint64_t>(records_)[id]; }

  const char* text() const { return mapping_ != nullptr ? mapping_ : copy_.data(); }
  // The offset of a line in the text. Copied, a header line is followed by
  // a line feed, where rawLine() finds its end, and sequence lines by
  // nothing, so that the lines of a sequence lie back to back.
  uint64_t place(std::string_view line) {
    return mapping_ != nullptr ? static_cast<uint64_t>(line.data() - mapping_) : copy(line, false);
  }
  uint64_t placeHeader(std::string_view line) {
    return mapping_ != nullptr ? static_cast<uint64_t>(line.data() - mapping_) : copy(line, true);
  }
  uint64_t copy(std::string_view line, bool lineFeed);
  void addOtherLine(uint64_t offset, uint64_t length);
  // The raw line at offset: up to its line feed or the end of the text.
  std::string_view rawLine(uint64_t offset) const;
  uint64_t headerOf(uint32_t id) const;
  std::string_view nameAt(uint64_t header, std::string& scratch) const;
  bool nameIs(uint32_t id, std::string_view name) const;
  // The offset just past the line feed of the header line at `header`.
  uint64_t afterHeader(uint64_t header) const { return header + rawLine(header).size() + 1; }
  void appendIrregular(Irregular& s, uint64_t offset, uint64_t length);
  // Moves sequence id to the side table, to go on with lines of any kind.
  Irregular& makeIrregular(uint32_t id);

  Trim trim_;
  NameOf nameOf_;
  uint64_t seed_;
  const char* mapping_ = nullptr;  // the text, when mapped; else copy_
  const char* mappingEnd_ = nullptr;
  ByteArena copy_;                   // the placed lines, when copied
  ByteArena records_;                // the sequences, by id
  ByteArena regular_;                // Regular layouts
  std::deque<Irregular> irregular_;  // a deque: no doubling copy, nor twice the room
  ByteArena shortLines_;             // sequences of short lines
  HashIndex index_;
  mutable std::string eqScratch_;
  std::string scratch_;

  // The last header and its sequence, while lines come.
  uint64_t header_ = kNoHeader;
  uint64_t hash_ = 0;
  size_t slot_ = 0;  // where a new name goes in index_
  uint32_t current_ = kNone;
  uint64_t afterHeader_ = 0;  // afterHeader() of the last header
  // While current_ is regular and its lines are this header's: where its
  // next line must lie (kNoOffset once its last line is short), or, after
  // its first line, where that line ends (awaitingSecond_).
  static constexpr uint64_t kNoOffset = UINT64_MAX;
  uint64_t nextOffset_ = kNoOffset;
  bool awaitingSecond_ = false;
  uint64_t firstEnd_ = 0;
  uint64_t growIndex_ = 0;  // in regular_
  // While current_ is of short lines and last in shortLines_: its word's
  // offset there, and where its last line ends in the text.
  uint64_t shortAt_ = kNoOffset;
  uint64_t shortEnd_ = 0;
  uint64_t growWidth_ = 0, growPitch_ = 0, growLength_ = 0;
};

}  // namespace frame
