// Micro-benchmark of varpin's CIGAR walk (varpin::project) over spliced
// CIGARs like the benchmark data's, positions spread over each footprint.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "micro_data.hpp"
#include "tests/support/memory_source.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace {

struct Projection {
  std::string cigar;
  int64_t start;
  int64_t pos;
};

// Builds 65536 cases on the first call and hands out the same ones afterwards. cigar() has to run
// before the position is drawn, because it fills in foot, the bound for pos.
const std::vector<Projection>& projections() {
  static const std::vector<Projection> v = [] {
    quorvel_bench::Rng r{3};
    std::vector<Projection> out;
    for (int i = 0; i < 1 << 16; ++i) {
      uint64_t foot = 0;
      std::string c = quorvel_bench::cigar(r, &foot);
      out.push_back(
          {c, static_cast<int64_t>(r.below(200000000)), static_cast<int64_t>(1 + r.below(foot))});
    }
    return out;
  }();
  return v;
}

void BM_CigarWalk(benchmark::State& state) {
  const auto& v = projections();
  size_t bytes = 0;
  // The CIGAR bytes are added up before timing starts, so the run can report bytes per second
  // beside projections per second.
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

// Long reads: CIGARs of 10,000 operations (M runs between insertions and
// deletions, now and then an N skip), 200 variants per read in footprint
// order, as a sorted VCF gives them; Projector against the walk from the
// start for every variant, and against the same reads written as one M.
struct LongReads {
  // All three vectors are indexed by read: single[i] is one M operation as long as the footprint
  // of cigars[i], so positions[i] fits both.
  std::vector<std::string> cigars, single;
  std::vector<std::vector<int64_t>> positions;
};

const LongReads& longReads() {
  static const LongReads v = [] {
    quorvel_bench::Rng r{5};
    LongReads out;
    for (int i = 0; i < 64; ++i) {
      std::string c = "100S";
      uint64_t foot = 0;
      // k runs from 1 to 9998, which with the two 100S clips makes 10,000 operations. Odd k gives
      // an M and even k one of the others, so two M runs never touch.
      for (int k = 1; k < 9999; ++k) {
        uint64_t n = 1 + r.below(k % 2 ? 40 : 6);
        const uint64_t pick = r.below(100);
        const char op = k % 2 ? 'M' : pick == 0 ? 'N' : pick < 50 ? 'I' : 'D';
        // A skip draws its length again, from a far wider range than the other operations.
        if (op == 'N') n = 1 + r.below(5000);
        // Only M and D lengthen the footprint that positions count along: 30M5D20M3I10M400N5M
        // gives 30 + 5 + 20 + 10 + 5 = 70.
        if (op == 'M' || op == 'D') foot += n;
        c += std::to_string(n) + op;
      }
      c += "100S";
      std::vector<int64_t> pos(200);
      for (auto& p : pos) p = static_cast<int64_t>(1 + r.below(foot));
      std::sort(pos.begin(), pos.end());
      out.cigars.push_back(c);
      out.single.push_back(std::to_string(foot) + "M");
      out.positions.push_back(pos);
    }
    return out;
  }();
  return v;
}

// Calls project read by read from read 0, each read's positions ascending. BM_LongReadsProjector
// relies on this order to notice a new round. The cigars must not outnumber the reads of
// longReads(), whose positions are indexed alongside. With 64 reads of 200 positions a round
// counts 12800 items.
template <class Project>
void runLongReads(benchmark::State& state, const std::vector<std::string>& cigars,
                  Project&& project) {
  const auto& v = longReads();
  size_t variants = 0;
  for (const auto& p : v.positions) variants += p.size();
  for (auto _ : state) {
    int64_t sum = 0;
    for (size_t i = 0; i < cigars.size(); ++i)
      for (int64_t pos : v.positions[i])
        sum = frame::wrapAdd(sum, project(static_cast<uint32_t>(i), cigars[i], pos));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * variants));
}

// Ignores the read index and carries nothing from one variant to the next, which makes it the
// baseline for the Projector.
void BM_LongReadsWalkEach(benchmark::State& state) {
  runLongReads(state, longReads().cigars, [](uint32_t, const std::string& c, int64_t pos) {
    return varpin::project(c, 99, pos);
  });
}
BENCHMARK(BM_LongReadsWalkEach)->Unit(benchmark::kMillisecond);

void BM_LongReadsProjector(benchmark::State& state) {
  // A new projector each round: every CIGAR is walked once per round.
  runLongReads(state, longReads().cigars,
               [&, p = std::unique_ptr<varpin::Projector>()](uint32_t read, const std::string& c,
                                                             int64_t pos) mutable {
                 // Read 0 with its smallest position marks the start of a round. This also holds
                 // on the very first call, so p is set before it is first used.
                 if (read == 0 && pos == longReads().positions[0][0])
                   p = std::make_unique<varpin::Projector>(size_t{16} << 20);
                 return p->project(read, c, 99, pos);
               });
}
BENCHMARK(BM_LongReadsProjector)->Unit(benchmark::kMillisecond);

// Same reads, positions and start as BM_LongReadsWalkEach, so the two differ only in the number of
// CIGAR operations.
void BM_LongReadsOneOperation(benchmark::State& state) {
  runLongReads(state, longReads().single, [](uint32_t, const std::string& c, int64_t pos) {
    return varpin::project(c, 99, pos);
  });
}
BENCHMARK(BM_LongReadsOneOperation)->Unit(benchmark::kMillisecond);

}  // namespace
