// Micro-benchmark of varpin's CIGAR walk (varpin::project) over spliced
// CIGARs like the benchmark data's, positions spread over each footprint.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "micro_data.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"
#include "tests/support/memory_source.hpp"

namespace {

struct Projection {
  std::string cigar;
  int64_t start;
  int64_t pos;
};

const std::vector<Projection>& projections() {
  static const std::vector<Projection> v = [] {
    quorvel_bench::Rng r{3};
    std::vector<Projection> out;
    for (int i = 0; i < 1 << 16; ++i) {
      uint64_t foot = 0;
      std::string c = quorvel_bench::cigar(r, &foot);
      out.push_back({c, static_cast<int64_t>(r.below(200000000)),
                     static_cast<int64_t>(1 + r.below(foot))});
    }
    return out;
  }();
  return v;
}

void BM_CigarWalk(benchmark::State& state) {
  const auto& v = projections();
  size_t bytes = 0;
  for (const auto& p : v) bytes += p.cigar.size();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto& p : v) sum = frame::wrapAdd(sum, varpin::project(p.cigar, p.start, p.pos));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_CigarWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
