// Micro-benchmark of fragpull's region copy: cutRecord over coordinate lines
// of one to three blocks (the benchmark data's shape) on a store built from
// the in-memory genome, the record's bytes copied into an output buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "micro_data.hpp"
#include "fragpull.cpp"

namespace {

const fragpull::FastaStore& store() {
  static const fragpull::FastaStore* s = [] {
    auto* st = new fragpull::FastaStore;
    const std::string& text = quorvel_bench::fastaText();
    fragpull::reserveStore(*st, text.size());
    size_t p = 0;
    while (p < text.size()) {
      size_t q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      fragpull::storeLine(*st, frame::lfTrim(std::string_view(text).substr(p, q - p)));
      p = q + 1;
    }
    return st;
  }();
  return *s;
}

const std::vector<std::string>& coordLines() {
  static const std::vector<std::string> v = [] {
    quorvel_bench::Rng r{4};
    const uint64_t length = quorvel_bench::fastaText().size() / 61 * 60;
    std::vector<std::string> out;
    for (int i = 0; i < 1 << 16; ++i) {
      uint64_t blocks = 1 + r.below(3), s = 1 + r.below(length - 40000);
      std::string regions;
      for (uint64_t b = 0; b < blocks; ++b) {
        uint64_t len = 10 + r.below(120);
        if (b) regions += '|';
        regions += std::to_string(s) + "_" + std::to_string(s + len - 1);
        s += len + 80 + r.below(12000);
      }
      out.push_back("QV1." + std::to_string(i + 1) + "\tchr1\t1\t150M\t" + regions);
    }
    return out;
  }();
  return v;
}

void BM_RegionCopy(benchmark::State& state) {
  const auto& st = store();
  const auto& lines = coordLines();
  std::vector<fragpull::Cut> cuts;
  std::string why;
  std::vector<char> out(size_t{64} << 20);
  size_t written = 0;
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& line : lines) {
      bool ok = fragpull::cutRecord(st, line, cuts, why, [&](std::string_view s) {
        std::memcpy(out.data() + n, s.data(), s.size());
        n += s.size();
      });
      if (!ok) state.SkipWithError(why.c_str());
    }
    benchmark::DoNotOptimize(out.data());
    written = n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_RegionCopy);

}  // namespace
