// An input held in memory, for tests, fuzz targets and benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "frame/input.hpp"

namespace testing {

// Hands the text out in pieces of at most `chunk` bytes (so that a test can
// place line ends at every buffer edge), then the end of the input, or a
// read error when failAtEnd is set.
class MemorySource final : public frame::Source {
 public:
  MemorySource(std::string text, size_t chunk, bool failAtEnd = false)
      : text_(std::move(text)), chunk_(chunk == 0 ? 1 : chunk), fail_(failAtEnd) {}
  long read(char* buf, size_t cap) override {
    if (pos_ == text_.size()) return fail_ ? -1 : 0;
    const size_t n = std::min({cap, chunk_, text_.size() - pos_});
    text_.copy(buf, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  size_t chunk_;
  bool fail_;
  size_t pos_ = 0;
};

}  // namespace testing
