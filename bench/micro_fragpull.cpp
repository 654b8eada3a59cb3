// Micro-benchmark of fragpull's region copy: cutRecord over coordinate lines
// of one to three blocks (the benchmark data's shape) on a store built from
// the in-memory genome, the record's bytes copied into a reused 1 MiB
// output buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "micro_data.hpp"
#include "tools/fragpull/fasta_store.hpp"
#include "tools/fragpull/regions.hpp"

namespace {

// The store over the in-memory genome: its lines left where they are
// (mapped = true, what fragpull does with a plain FASTA file, which it maps) or
// copied into the store (what it does with a pipe or gzip input).
const fragpull::FastaStore& store(bool mapped) {
  static fragpull::FastaStore* made[2] = {nullptr, nullptr};
  fragpull::FastaStore*& st = made[mapped ? 1 : 0];
  if (st == nullptr) {
    st = new fragpull::FastaStore;
    const std::string& text = quorvel_bench::fastaText();
    if (mapped) st->lines.readFromMapping(text);
    size_t p = 0;
    while (p < text.size()) {
      size_t q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      fragpull::storeLine(*st, frame::lfTrim(std::string_view(text).substr(p, q - p)));
      p = q + 1;
    }
    fragpull::indexRuns(*st);
  }
  return *st;
}

// 65536 coordinate lines of one to three blocks whose starts lie, in
// increasing order, within the first `spanBytes` bases of the sequence.
std::vector<std::string> coordLines(uint64_t spanBytes) {
  quorvel_bench::Rng r{4};
  std::vector<uint64_t> starts(1 << 16);
  for (auto& s : starts) s = 1 + r.below(spanBytes);
  std::sort(starts.begin(), starts.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < starts.size(); ++i) {
    uint64_t blocks = 1 + r.below(3), s = starts[i];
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
}

// Args: the span of the starts in MiB, and 1 for the mapped store or
// 0 for the copied one. At 1 MiB the bytes cut stay in the caches and the
// figure is the cutting itself; at 30 MiB nearly every region is a fresh
// cache miss, as for coordinates spread over a genome.
void BM_RegionCopy(benchmark::State& state) {
  const auto& st = store(state.range(1) != 0);
  const uint64_t span = static_cast<uint64_t>(state.range(0)) << 20;
  const std::vector<std::string> lines = coordLines(span);
  std::vector<fragpull::Cut> cuts;
  fragpull::CheckedRecord record;
  std::string why;
  // A 1 MiB buffer that starts over when full, like the tool's output buffer.
  std::vector<char> out(size_t{1} << 20);
  size_t written = 0;
  for (auto _ : state) {
    size_t n = 0, at = 0;
    for (const auto& line : lines) {
      bool ok = fragpull::cutRecord(st, line, cuts, why, record, [&](std::string_view s) {
        if (s.size() > out.size() - at) at = 0;
        std::memcpy(out.data() + at, s.data(), s.size());
        at += s.size();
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
BENCHMARK(BM_RegionCopy)->ArgsProduct({{1, 30}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace
