/*
 * Groups sequence lines under the names of their headers and hands them back as runs of offsets,
 * changing a sequence's storage form as its lines arrive. startSequence() looks up a name and
 * keeps its hash and slot; the record is made when the first line reaches addOtherLine(). Later
 * lines turn that record into a regular layout, then into short lines or a side table entry when
 * they no longer fit. These steps share fields that describe the current sequence alone, so lines
 * must follow their own header's call. lines() and name() decode whichever form a record has
 * reached.
 */
#include "frame/line_store.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace frame {

uint64_t pitchedLines(const char* p, const char* q, uint64_t width, uint64_t ending,
                      uint64_t most) {
  const uint64_t pitch = width + ending;
  // Dividing by the pitch counts only lines whose ending also lies before q, which keeps the reads
  // below in range: 150 bytes at width 60 and a one-byte ending give 150 / 61 = 2 lines. The pitch
  // must not be 0, nor q lie before p.
  const uint64_t n = std::min(most, static_cast<uint64_t>(q - p) / pitch);
  const char* end = p + width;  // the first line's end
  if (ending == 1) {
    for (uint64_t i = 0; i < n; ++i, end += pitch)
      if (*end != '\n') return i;
  } else {
    for (uint64_t i = 0; i < n; ++i, end += pitch)
      if (end[0] != '\r' || end[1] != '\n') return i;
  }
  return n;
}

size_t SequenceLines::searchRun(uint64_t i) const {
  size_t lo = 0, hi = runCount_;  // run(lo).firstLine <= i < run(hi).firstLine
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (run(mid).firstLine <= i)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

namespace {

// Reads a LEB128 number at p and moves p past it.
uint64_t readLength(const uint8_t*& p) {
  // The low seven bits come first, and a set top bit means that another byte follows: 0xAC 0x02
  // gives 44 + (2 << 7) = 300. Nothing bounds the loop, so p must be at a complete number, as
  // appendLength() writes it.
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

}  // namespace

SequenceLines::SequenceLines(const uint8_t* lengths, uint64_t lines, uint64_t offset, uint64_t gap)
    : lengths_(lengths), gap_(gap), runCount_(lines), lines_(lines) {
  const uint8_t* p = lengths;
  for (uint64_t i = 0; i < lines; ++i) {
    const uint64_t n = readLength(p);
    if (i == 0) width_ = n;
    length_ += n;
  }
  // run() tests lengths_ before it falls back to only_, so here only_ serves to keep the first
  // line's offset for shortLine().
  only_ = LineRun{0, offset, 1, width_, width_, 0};
}

LineRun SequenceLines::shortLine(size_t r) const {
  const uint8_t* p = lengths_;
  uint64_t offset = only_.offset;
  for (size_t i = 0; i < r; ++i) offset += readLength(p) + gap_;
  const uint64_t n = readLength(p);
  return LineRun{r, offset, 1, n, n, 0};
}

LineStore::LineStore(Trim trim, NameOf nameOf, uint64_t seed)
    : trim_(trim), nameOf_(nameOf), seed_(seed) {
  // Looks up the empty name in advance, so that lines that come before the first header have a
  // hash and a slot to be indexed under. No name is stored yet, so the comparison can say no.
  hash_ = hash(std::string_view());
  index_.probe(
      hash_, [](uint32_t) { return false; }, slot_);
}

void LineStore::readFrom(const Input& in) {
  if (in.mapped()) {
    readFromMapping(in.mapping());
    return;
  }
  const uint64_t hint = in.sizeHint();
  // The bound keeps the cast to size_t from cutting the hint. The result of the reservation is not
  // looked at, as the hint only sizes the arena and lines are placed by allocate() either way.
  if (hint > 0 && hint < SIZE_MAX / 2) copy_.tryReserve(static_cast<size_t>(hint));
}

uint64_t LineStore::copy(std::string_view line, bool lineFeed) {
  const uint64_t offset = copy_.allocate(line.size() + (lineFeed ? 1 : 0));
  char* p = copy_.data() + offset;
  // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (!line.empty()) std::memcpy(p, line.data(), line.size());
  if (lineFeed) p[line.size()] = '\n';
  return offset;
}

std::string_view LineStore::rawLine(uint64_t offset) const {
  const char* p = text() + offset;
  if (mapping_ != nullptr) {
    const char* end =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(mappingEnd_ - p)));
    // The last line of a mapped text may have no line feed; it then ends with the text.
    return {p, static_cast<size_t>((end != nullptr ? end : mappingEnd_) - p)};
  }
  // No null check here: offset must be that of a header line, which copy() has ended with a line
  // feed. A sequence line's offset would run on into whatever was copied after it.
  const char* end = static_cast<const char*>(std::memchr(p, '\n', copy_.size() - offset));
  return {p, static_cast<size_t>(end - p)};
}

std::string_view LineStore::nameAt(uint64_t header, std::string& scratch) const {
  if (header == kNoHeader) return {};
  return nameOf_(trim_(rawLine(header)), scratch);
}

// Compares through a scratch of its own: startSequence() probes with a name that may lie in
// scratch_, and building a stored name there would overwrite it.
bool LineStore::nameIs(uint32_t id, std::string_view name) const {
  return nameAt(headerOf(id), eqScratch_) == name;
}

std::string_view LineStore::name(uint32_t id, std::string& scratch) const {
  return nameAt(headerOf(id), scratch);
}

uint32_t LineStore::startSequence(std::string_view header) {
  header_ = placeHeader(header);
  const std::string_view name = nameOf_(header, scratch_);
  hash_ = hash(name);
  current_ = index_.probe(
      hash_, [&](uint32_t id) { return nameIs(id, name); }, slot_);
  nextOffset_ = kNoOffset;
  awaitingSecond_ = false;
  // Without this, a name that comes back could go on appending to its old short lines. Cleared, it
  // makes addShortLine() see a count of 0 and refuse, and the sequence moves to the side table.
  shortAt_ = kNoOffset;
  afterHeader_ = afterHeader(header_);
  return current_;
}

uint64_t LineStore::shortWord(uint64_t at) const {
  uint64_t word;
  // Words follow byte-sized lengths in this arena and so may be unaligned; memcpy reads them where
  // a cast pointer could not.
  std::memcpy(&word, shortLines_.data() + at, sizeof word);
  return word;
}

void LineStore::setShortWord(uint64_t at, uint64_t word) {
  std::memcpy(shortLines_.data() + at, &word, sizeof word);
}

void LineStore::appendLength(uint64_t length) {
  char bytes[3];  // a length of at most 18 bits
  size_t n = 0;
  // The loop runs at least once, so a length of 0 would still take a byte. 300 is written as 0xAC,
  // 0x02.
  do {
    const unsigned low = length & 0x7f;
    length >>= 7;
    bytes[n++] = static_cast<char>(length != 0 ? low | 0x80 : low);
  } while (length != 0);
  const uint64_t at = shortLines_.allocate(n);
  std::memcpy(shortLines_.data() + at, bytes, n);
}

bool LineStore::addShortLine(uint64_t offset, uint64_t length) {
  uint64_t& s = sequence(current_);
  const Kind kind = kindOf(s);
  if (length > kMaxShortLine || kind == kIrregular) return false;
  if (kind == kShortLines) {
    // Lengths must stay contiguous after their word, so only the sequence that is last in the
    // arena can grow. For another one the word stays 0, and so does the count, which is refused
    // below.
    const uint64_t word = indexOf(s) == shortAt_ ? shortWord(shortAt_) : 0;
    const uint64_t count = word >> 48;
    if (count == 0 || count == kMaxShortLines || offset != shortEnd_ + (word >> 44 & kMaxGap))
      return false;
    appendLength(length);
    // Clears the top 16 bits, which hold the count, and puts the new count there; header, lead and
    // gap stay as they were.
    setShortWord(shortAt_, (word & ((uint64_t{1} << 48) - 1)) | (count + 1) << 48);
    shortEnd_ = offset + length;
    return true;
  }
  // A sequence of one run, with its header: its lines and this one.
  const LineRun r = lines(current_).run(0);
  const uint64_t header = headerOf(current_);
  if (header > kMaxHeader || r.count >= kMaxShortLines || r.width > kMaxShortLine) return false;
  const uint64_t end = r.lineOffset(r.endLine() - 1) + r.lastLength;
  // Several lines already fix the gap; after a single line this one sets it. A line that starts
  // before the previous end gets kMaxGap + 1, so the next check refuses it instead of the
  // subtraction wrapping.
  const uint64_t gap = r.count > 1 ? r.pitch - r.width : offset >= end ? offset - end : kMaxGap + 1;
  if (gap > kMaxGap || offset != end + gap) return false;
  // The layout's room can be given back only when it is the last one. Its run and header were read
  // above, and every refusal comes before this point, so a false return leaves the sequence
  // unchanged.
  if (kind == kRegular && (indexOf(s) + 1) * sizeof(Regular) == regular_.size())
    regular_.shrink(sizeof(Regular));
  const uint64_t at = shortLines_.allocate(sizeof(uint64_t));
  // The lead fits its four bits because the one-line and regular forms hold no more than kMaxLead.
  // Regular lines of 60, 60 and 20 joined by one of 45 become a word with count 4 and the lengths
  // 60, 60, 20, 45: 12 bytes.
  setShortWord(at,
               header | (r.offset - afterHeader(header)) << 40 | gap << 44 | (r.count + 1) << 48);
  for (uint64_t i = 0; i + 1 < r.count; ++i) appendLength(r.width);
  appendLength(r.lastLength);
  appendLength(length);
  s = uint64_t{kShortLines} << kKindShift | at;
  shortAt_ = at;
  shortEnd_ = offset + length;
  return true;
}

// Lines of 60 at 0, 60 at 61 and 20 at 122 make one run of pitch 61. A line at 143 then starts a
// second run with firstLine 3, since the 20 has closed the first.
void LineStore::appendIrregular(Irregular& s, uint64_t offset, uint64_t length) {
  if (!s.runs.empty()) {
    LineRun& r = s.runs.back();
    const uint64_t lastOffset = r.lineOffset(r.endLine() - 1);
    // A second line sets the run's width and pitch; later ones must keep them.
    const bool continues = r.count == 1 ? offset >= lastOffset + r.lastLength
                                        : r.lastLength == r.width && offset == lastOffset + r.pitch;
    if (continues) {
      if (r.count == 1) {
        r.width = r.lastLength;
        r.pitch = offset - lastOffset;
      }
      ++r.count;
      // This may differ from the width in either direction; a run whose last line differs takes no
      // more lines.
      r.lastLength = length;
      return;
    }
  } else {
    s.runs.reserve(2);
  }
  // Numbering on from the previous run keeps firstLine rising, as searchRun() needs.
  const uint64_t line = s.runs.empty() ? 0 : s.runs.back().endLine();
  s.runs.push_back(LineRun{line, offset, 1, length, length, 0});
}

uint64_t LineStore::headerOf(uint32_t id) const {
  const uint64_t s = sequence(id);
  switch (kindOf(s)) {
    case kOneLine:
      return s & kMaxHeader;
    case kRegular:
      return items<Regular>(regular_)[indexOf(s)].header;
    case kShortLines:
      return shortWord(indexOf(s)) & kMaxHeader;
    default:
      return irregular_[indexOf(s)].header;
  }
}

LineStore::Irregular& LineStore::makeIrregular(uint32_t id) {
  uint64_t& s = sequence(id);
  if (kindOf(s) == kIrregular) return irregular_[indexOf(s)];
  // A view into the old form, so its runs must be copied before that form is shrunk or the record
  // is overwritten.
  const SequenceLines lines = this->lines(id);
  Irregular moved;
  moved.header = headerOf(id);
  moved.runs.reserve(2);
  if (kindOf(s) == kShortLines) {
    for (size_t r = 0; r < lines.runCount(); ++r) {
      const LineRun line = lines.run(r);
      // Replaying the lines one by one lets neighbours of equal width and pitch merge into one
      // run.
      appendIrregular(moved, line.offset, line.lastLength);
    }
    if (indexOf(s) == shortAt_) {
      shortLines_.shrink(shortLines_.size() - shortAt_);
      shortAt_ = kNoOffset;
    }
  } else {
    moved.runs.push_back(lines.run(0));
  }
  s = uint64_t{kIrregular} << kKindShift | irregular_.size();
  irregular_.push_back(std::move(moved));
  return irregular_.back();
}

void LineStore::addOtherLine(uint64_t offset, uint64_t length) {
  if (current_ == kNone) {
    // The id is the record count before the push below, so exactly one record must be pushed on
    // either path that follows.
    current_ = size();
    index_.set(slot_, hash_, current_);
    if (header_ <= kMaxHeader && offset >= afterHeader_ && offset - afterHeader_ <= kMaxLead &&
        length <= kMaxOneLine) {
      // kOneLine is 0, so the word needs no kind bits. The checks above keep each value within its
      // bits; a line before any header fails them, as kNoHeader exceeds kMaxHeader.
      push(records_, header_ | (offset - afterHeader_) << 40 | length << 44);
      awaitingSecond_ = true;
      firstEnd_ = offset + length;
      growWidth_ = growLength_ = length;
      return;
    }
    Irregular first;
    first.header = header_;
    appendIrregular(first, offset, length);
    push(records_, uint64_t{kIrregular} << kKindShift | irregular_.size());
    irregular_.push_back(std::move(first));
    return;
  }
  if (awaitingSecond_) {
    awaitingSecond_ = false;
    // The second line sets the gap between lines.
    if (offset >= firstEnd_ && offset - firstEnd_ <= kMaxGap && growWidth_ <= kMaxWidth &&
        length <= growWidth_ && growLength_ + length <= UINT32_MAX) {
      uint64_t& s = sequence(current_);
      // The lead is taken from the old one-line word, so this must come before s is overwritten.
      const Regular r{header_, static_cast<uint32_t>(growLength_ + length),
                      static_cast<uint16_t>(growWidth_), static_cast<uint8_t>(s >> 40 & kMaxLead),
                      static_cast<uint8_t>(offset - firstEnd_)};
      growIndex_ = push(regular_, r);
      s = uint64_t{kRegular} << kKindShift | growIndex_;
      growPitch_ = growWidth_ + r.gap;
      growLength_ = r.length;
      // A second line shorter than the first ends the regular layout: with kNoOffset, the next
      // line cannot take the inline path in addLine().
      nextOffset_ = length == growWidth_ ? offset + growPitch_ : kNoOffset;
      return;
    }
  }
  // The sequence is about to leave its regular form, so addLine() must no longer write through
  // growIndex_, whose layout may be dropped below.
  nextOffset_ = kNoOffset;
  if (addShortLine(offset, length)) return;
  appendIrregular(makeIrregular(current_), offset, length);
}

void LineStore::addLines(uint64_t offset, uint64_t count, uint64_t width, uint64_t pitch,
                         uint64_t lastLength) {
  auto lineAt = [&](uint64_t i) {
    return std::string_view(mapping_ + offset + i * pitch,
                            static_cast<size_t>(i + 1 == count ? lastLength : width));
  };
  // Lines from i on at once, as many as go on at the width and pitch of
  // the sequence's kind as addLine() would take them one by one: returns
  // how many.
  auto extend = [&](uint64_t i) -> uint64_t {
    if (current_ == kNone) return 0;
    const uint64_t at = offset + i * pitch;
    const Kind kind = kindOf(sequence(current_));
    if (kind == kRegular && nextOffset_ == at && growWidth_ == width && growPitch_ == pitch) {
      // For 5 lines of width 60 with a last one of 20, i = 2 leaves (5 - 1 - 2) * 60 + 20 = 140
      // bytes.
      const uint64_t rest = (count - 1 - i) * width + lastLength;  // bytes of lines i to count - 1
      if (growLength_ + rest <= UINT32_MAX) {
        growLength_ += rest;
        nextOffset_ = lastLength == width ? offset + count * pitch : kNoOffset;
        items<Regular>(regular_)[growIndex_].length = static_cast<uint32_t>(growLength_);
        return count - i;
      }
      // As many whole lines as its length holds; addLine() takes the next.
      const uint64_t fit = std::min((UINT32_MAX - growLength_) / width, count - 1 - i);
      growLength_ += fit * width;
      nextOffset_ = at + fit * pitch;
      items<Regular>(regular_)[growIndex_].length = static_cast<uint32_t>(growLength_);
      return fit;
    }
    if (kind == kIrregular && nextOffset_ == kNoOffset && !awaitingSecond_) {
      LineRun& r = irregular_[indexOf(sequence(current_))].runs.back();
      // Two lines are needed before a run's width and pitch are fixed, and a last line of another
      // length has closed it.
      if (r.count >= 2 && r.width == width && r.pitch == pitch && r.lastLength == width &&
          r.lineOffset(r.endLine() - 1) + pitch == at) {
        r.count += count - i;
        r.lastLength = lastLength;
        return count - i;
      }
    }
    return 0;
  };
  // The first two lines set the sequence's kind, width and pitch as they
  // would one by one; a line that changes its kind (past the length a
  // regular sequence holds) starts a run that the line after it sets.
  for (uint64_t i = 0; i < count;) {
    if (i >= 2) {
      i += extend(i);
      if (i == count) return;
    }
    addLine(lineAt(i));
    ++i;
  }
}

SequenceLines LineStore::lines(uint32_t id) const {
  const uint64_t s = sequence(id);
  switch (kindOf(s)) {
    case kOneLine: {
      const uint64_t length = s >> 44 & kMaxOneLine;
      return SequenceLines(
          LineRun{0, afterHeader(s & kMaxHeader) + (s >> 40 & kMaxLead), 1, length, length, 0});
    }
    case kRegular: {
      const Regular& r = items<Regular>(regular_)[indexOf(s)];
      const uint64_t width = r.width;
      // Rounds up, as the last line may be short: 140 bytes at width 60 give (140 + 59) / 60 = 3
      // lines, the last of 140 - 120 = 20. The width is not 0 because stored lines are not empty.
      const uint64_t count = (uint64_t{r.length} + width - 1) / width;
      return SequenceLines(LineRun{0, afterHeader(r.header) + r.lead, count, width,
                                   r.length - (count - 1) * width, width + r.gap});
    }
    case kShortLines: {
      const uint64_t word = shortWord(indexOf(s));
      const auto* lengths =
          reinterpret_cast<const uint8_t*>(shortLines_.data() + indexOf(s) + sizeof word);
      return SequenceLines(lengths, word >> 48,
                           afterHeader(word & kMaxHeader) + (word >> 40 & kMaxLead),
                           word >> 44 & kMaxGap);
    }
    default: {
      const Irregular& r = irregular_[indexOf(s)];
      uint64_t length = 0;
      // Sums by run, not by line, so the cost depends on how ragged the sequence is.
      for (const LineRun& run : r.runs) length += (run.count - 1) * run.width + run.lastLength;
      const LineRun& first = r.runs.front();
      return SequenceLines(r.runs.data(), r.runs.size(), r.runs.back().endLine(),
                           first.count > 1 ? first.width : first.lastLength, length);
    }
  }
}

}  // namespace frame
