// The name table against the library tables that could replace it: every
// read name of a table of N reads interned once, then every name looked up
// again in another order (as varpin's variant pass does). Reports names/s.
// absl::flat_hash_map is compared when CMake finds abseil (libabsl-dev).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/name_table.hpp"

#ifdef QUORVEL_BENCH_ABSL
#include <absl/container/flat_hash_map.h>
#endif

namespace {

// Kept between calls and rebuilt only when n changes, which replaces the names behind a reference
// returned earlier. The fixed seed gives each table the same names, and the index after the dot
// keeps them distinct even when the random number repeats: i = 7 gives a name ending in ".7".
const std::vector<std::string>& readNames(size_t n) {
  static std::vector<std::string> names;
  if (names.size() != n) {
    names.clear();
    std::mt19937_64 rng(5);
    for (size_t i = 0; i < n; ++i)
      names.push_back("SRR" + std::to_string(1000000 + rng() % 9000000) + "." + std::to_string(i));
  }
  return names;
}

// Each index is drawn on its own, so a name may be looked up several times or not at all; the
// remainder keeps every index below n, inside readNames(n).
const std::vector<uint32_t>& lookupOrder(size_t n) {
  static std::vector<uint32_t> order;
  if (order.size() != n) {
    order.resize(n);
    std::mt19937 rng(9);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(rng() % n);
  }
  return order;
}

template <class Intern, class Find>
void run(benchmark::State& state, Intern intern, Find find) {
  // Names and order are fetched before the timed loop, so making them is not measured.
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& names = readNames(n);
  const auto& order = lookupOrder(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    intern(names);
    for (uint32_t i : order) sum += find(names[i]);
    benchmark::DoNotOptimize(sum);
  }
  // One item per name interned and one per lookup: n = 100000 counts 200000 items an iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * n));
}

void BM_NameTable(benchmark::State& state) {
  frame::NameTable* table = nullptr;
  run(
      state,
      [&](const std::vector<std::string>& names) {
        // Freeing the last round's table is timed too; in the first round the pointer is null and
        // delete does nothing.
        delete table;
        table = new frame::NameTable;
        for (const std::string& s : names) table->intern(s);
      },
      [&](std::string_view s) { return table->find(s); });
  delete table;
}

void BM_StdUnorderedMap(benchmark::State& state) {
  // The keys are views into the strings readNames holds, which must stay unchanged while the table
  // is in use; the abseil table copies each name instead.
  std::unordered_map<std::string_view, uint32_t> table;
  run(
      state,
      [&](const std::vector<std::string>& names) {
        table = {};
        for (const std::string& s : names) table.emplace(s, static_cast<uint32_t>(table.size()));
      },
      [&](std::string_view s) { return table.find(s)->second; });
}

#ifdef QUORVEL_BENCH_ABSL
void BM_AbslFlatHashMap(benchmark::State& state) {
  absl::flat_hash_map<std::string, uint32_t> table;
  run(
      state,
      [&](const std::vector<std::string>& names) {
        table = {};
        for (const std::string& s : names) table.emplace(s, static_cast<uint32_t>(table.size()));
      },
      [&](std::string_view s) {
        // Passes the same bytes as abseil's own view type, so the lookup builds no temporary
        // std::string.
        return table.find(absl::string_view(s.data(), s.size()))->second;
      });
}
BENCHMARK(BM_AbslFlatHashMap)->Arg(100000)->Arg(3000000)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_NameTable)->Arg(100000)->Arg(3000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMap)->Arg(100000)->Arg(3000000)->Unit(benchmark::kMillisecond);

}  // namespace
