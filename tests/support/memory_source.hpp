// An input held in memory, for tests, fuzz targets and benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "frame/input.hpp"

namespace quorvel_test {

// A small deterministic generator: the same seed always gives the same
// numbers (a fuzz input its same reads).
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// How a MemorySource hands its bytes out.
struct Reads {
  size_t chunk = SIZE_MAX;  // the most bytes one read gives
  bool drawn = false;       // each read's size drawn from 1 to chunk by `seed`
  uint64_t seed = 0;
  size_t failAt = std::string_view::npos;  // a read error once this many bytes are out
};

class MemorySource final : public frame::Source {
 public:
  // A copy of text handed out in reads of at most `chunk` bytes (so that a
  // test can place line ends at every buffer edge), then the end of the
  // input, or a read error when failAtEnd is set.
  MemorySource(std::string text, size_t chunk, bool failAtEnd = false)
      : owned_(std::move(text)), data_(owned_), how_{.chunk = chunk} {
    if (failAtEnd) how_.failAt = data_.size();
    start();
  }
  // Bytes that the caller keeps (no copy, so that a benchmark times the
  // reading alone), handed out as `how` says; a read error may come before
  // the end.
  MemorySource(std::string_view data, const Reads& how) : data_(data), how_(how) { start(); }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  long read(char* buf, size_t cap) override {
    if (pos_ >= how_.failAt) return -1;
    if (pos_ == data_.size()) return 0;
    size_t n = how_.drawn ? 1 + static_cast<size_t>(rng_.next() % how_.chunk) : how_.chunk;
    n = std::min({n, cap, data_.size() - pos_});
    if (how_.failAt != std::string_view::npos) n = std::min(n, how_.failAt - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  void start() {
    if (how_.chunk == 0) how_.chunk = 1;
    rng_ = Rng(how_.seed);
  }

  std::string owned_;
  std::string_view data_;
  Reads how_;
  Rng rng_{0};
  size_t pos_ = 0;
};

}  // namespace quorvel_test
