// Micro-benchmarks of the frame's hot paths over in-memory buffers: the line
// reader (frame::Input over a memory source, at several buffer sizes),
// forEachLine with the trims, frame::splitFields, and memchr over the same
// bytes as the floor. Every benchmark reports bytes/s of the buffer walked.
// The CIGAR walk and the region copy are in micro_varpin.cpp and
// micro_fragpull.cpp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "frame/input.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "micro_data.hpp"
#include "tests/support/memory_source.hpp"

namespace {

using quorvel_bench::fastaText;
using quorvel_bench::vcfText;

// The bytes in memory, each read() copying as much as the reader's buffer
// takes, as a read(2) from the page cache would; a view, not a copy.
std::unique_ptr<frame::Source> viewSource(std::string_view data) {
  return std::make_unique<quorvel_test::MemorySource>(data, quorvel_test::Reads{});
}

const std::string& dataFor(int which) { return which == 0 ? fastaText() : vcfText(); }
const char* nameFor(int which) { return which == 0 ? "fasta60" : "vcf"; }

// Input::next over the whole buffer; the buffer size is the second argument.
void BM_LineReader(benchmark::State& state) {
  const std::string& data = dataFor(static_cast<int>(state.range(0)));
  const size_t bufsize = static_cast<size_t>(state.range(1));
  uint64_t lines = 0;
  for (auto _ : state) {
    frame::Input in(viewSource(data), "mem", bufsize);
    std::string_view line;
    uint64_t n = 0, bytes = 0;
    while (in.next(line) == frame::ReadStatus::kLine) {
      ++n;
      bytes += line.size();
    }
    benchmark::DoNotOptimize(bytes);
    lines = n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["lines"] = static_cast<double>(lines);
  state.SetLabel(nameFor(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LineReader)
    ->ArgsProduct({{0, 1}, {4096, 16 << 10, 64 << 10, 128 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

// forEachLine with a trim, at the frame's own buffer size: what every tool's
// read loop costs before its body does anything.
template <frame::Trim trim>
void BM_ForEachLine(benchmark::State& state) {
  const std::string& data = dataFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    frame::Input in(viewSource(data), "mem");
    uint64_t bytes = 0;
    frame::forEachLine(in, trim, [&](std::string_view line) { bytes += line.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(nameFor(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ForEachLine<frame::seqTrim>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForEachLine<frame::lfTrim>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Line feeds from p to end, found by memchr: the floor of any line reader.
inline uint64_t countLineFeeds(const char* p, const char* end) {
  uint64_t n = 0;
  while (const void* q = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++n;
    p = static_cast<const char*>(q) + 1;
  }
  return n;
}

// memchr for every line feed of the buffer, no copy: the floor under any
// line reader over the same bytes.
void BM_Memchr(benchmark::State& state) {
  const std::string& data = dataFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uint64_t n = countLineFeeds(data.data(), data.data() + data.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(nameFor(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Memchr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// memchr-found lines plus the copy into a reader buffer that a read() does:
// the same work as the line reader without its bookkeeping.
void BM_MemcpyMemchr(benchmark::State& state) {
  const std::string& data = dataFor(static_cast<int>(state.range(0)));
  constexpr size_t kChunk = frame::kReadBufferSize;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (auto _ : state) {
    uint64_t n = 0;
    for (size_t off = 0; off < data.size(); off += kChunk) {
      size_t len = std::min(kChunk, data.size() - off);
      std::memcpy(buf.get(), data.data() + off, len);
      n += countLineFeeds(buf.get(), buf.get() + len);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetLabel(nameFor(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MemcpyMemchr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// splitFields at tabs on every line of the VCF-shaped buffer (lines found by
// memchr, so the figure is split + find); Arg is the number of fields kept.
void BM_SplitFields(benchmark::State& state) {
  const std::string& data = vcfText();
  const size_t keep = static_cast<size_t>(state.range(0));
  std::array<std::string_view, 16> fields;
  for (auto _ : state) {
    const char* p = data.data();
    const char* end = p + data.size();
    uint64_t total = 0;
    while (p < end) {
      const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!q) q = end;
      std::string_view line(p, static_cast<size_t>(q - p));
      total += frame::splitFields(line, '\t', std::span(fields.data(), keep));
      total += fields[keep - 1].size();
      p = q + 1;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SplitFields)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// For comparison: a split that stops once `keep` fields are found (the rest
// of the line is left as one tail), what a caller that needs only the
// first fields and "at least n fields" would pay.
void BM_SplitFirstFields(benchmark::State& state) {
  const std::string& data = vcfText();
  const size_t keep = static_cast<size_t>(state.range(0));
  std::array<std::string_view, 16> fields;
  for (auto _ : state) {
    const char* p = data.data();
    const char* end = p + data.size();
    uint64_t total = 0;
    while (p < end) {
      const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!q) q = end;
      const char* f = p;
      size_t n = 0;
      while (n + 1 < keep) {
        const char* t = static_cast<const char*>(std::memchr(f, '\t', static_cast<size_t>(q - f)));
        if (!t) break;
        fields[n++] = std::string_view(f, static_cast<size_t>(t - f));
        f = t + 1;
      }
      fields[n++] = std::string_view(f, static_cast<size_t>(q - f));
      total += n + fields[n - 1].size();
      p = q + 1;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SplitFirstFields)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// The substring tests of the VCF bodies, for scale: one whole-line search.
void BM_ContainsLowqual(benchmark::State& state) {
  const std::string& data = vcfText();
  for (auto _ : state) {
    const char* p = data.data();
    const char* end = p + data.size();
    uint64_t hits = 0;
    while (p < end) {
      const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!q) q = end;
      hits += frame::contains(std::string_view(p, static_cast<size_t>(q - p)), "LOWQUAL");
      p = q + 1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ContainsLowqual)->Unit(benchmark::kMillisecond);

}  // namespace
