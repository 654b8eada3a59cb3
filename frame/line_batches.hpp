// What the threaded line loops (ordered_batches.hpp, line_rounds.hpp) share:
// the cut of an input's lines into batches for the workers, and the
// warnings a batch's lines give, kept until the reading thread raises them
// in line order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace frame {

// One step of filling `batch` from `lines` (whole lines joined by line
// feeds, as Input::nextLines gives them), in batches of about `bytes`; a
// line of `lineBytes` or more goes into no batch. What went in is taken
// off the front of `lines`.
struct LineCut {
  bool all = false;     // every line went in
  bool full = false;    // the batch is full (always so when not all went in)
  size_t longLine = 0;  // else the first line's length: it is `lineBytes` or
  bool isLong = false;  // more (isLong), and nothing went in
};
inline LineCut cutLines(std::string& batch, std::string_view& lines, size_t bytes,
                        size_t lineBytes) {
  LineCut c;
  if (const size_t n = longFirstLine(lines, lineBytes); n != std::string_view::npos) {
    c.isLong = true;
    c.longLine = n;
    return c;
  }
  const LinesTaken t = appendWholeLines(batch, lines, bytes);
  c.all = t.all;
  c.full = !t.all || batch.size() >= bytes;
  lines.remove_prefix(t.all ? lines.size() : t.taken);
  return c;
}

// The warnings of a batch's lines, by the line's index in the batch. With
// `muted` only their place is kept, no text (Run::warningsMuted).
class DeferredWarnings {
 public:
  void add(uint64_t lineIndex, std::string_view what, bool muted = false) {
    list_.push_back(Warning{lineIndex, texts_.size(), muted ? 0 : what.size()});
    if (!muted) texts_.append(what);
  }
  size_t size() const { return list_.size(); }
  // Drops the warnings from the count-th on.
  void truncate(size_t count) {
    if (count < list_.size()) {
      texts_.resize(list_[count].offset);
      list_.resize(count);
    }
  }
  // f(line index, text) for each, in the order given.
  template <class F>
  void each(F&& f) const {
    for (const Warning& w : list_)
      f(w.lineIndex, std::string_view(texts_).substr(w.offset, w.length));
  }
  // Keeps the memory for the next batch, unless the texts grew past what
  // batches normally need.
  void clear() {
    constexpr size_t kKeep = 16 << 20;
    if (texts_.capacity() > kKeep) std::string().swap(texts_);
    texts_.clear();
    list_.clear();
  }

 private:
  struct Warning {
    uint64_t lineIndex;
    size_t offset, length;  // in texts_
  };
  std::vector<Warning> list_;
  std::string texts_;
};

}  // namespace frame
