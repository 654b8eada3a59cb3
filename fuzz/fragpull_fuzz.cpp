// fragpull's whole logic over a FASTA file and a coordinate file cut out of
// one fuzz input (fuzz_common.hpp): the line store (its lines copied, or
// kept in a mapping of the file) and cutRecord as main uses them, checked
// against a model that keeps each line as a string and takes every region
// byte by byte from the grid rule.
#include "tools/fragpull/fasta_store.hpp"
#include "tools/fragpull/regions.hpp"
#include "tests/support/memory_source.hpp"

#include <map>
#include <string>
#include <vector>

#include "fuzz_common.hpp"

namespace {

using fuzz::splitAll;

struct Model {
  std::map<std::string, std::vector<std::string>, std::less<>> seqs;
  std::string chr;

  void fastaLine(std::string_view line) {
    if (line.find('>') != std::string_view::npos) {
      chr.clear();
      for (char c : line)
        if (c != '>') chr += c;
      return;
    }
    if (!line.empty()) seqs[chr].emplace_back(line);
  }

  // The record for a coordinate line, or false when nothing may be written.
  bool record(std::string_view line, std::string& out) const {
    auto f = splitAll(line, '\t');
    if (f.size() < 5) return false;
    auto it = seqs.find(f[1]);
    if (it == seqs.end()) return false;
    const std::vector<std::string>& lines = it->second;
    const uint64_t W = lines[0].size();
    std::string bytes;
    for (std::string_view region : splitAll(f[4], '|')) {
      auto p = splitAll(region, '_');
      if (p.size() < 2) return false;
      if (!fuzz::modelIsDecimal(p[0]) || !fuzz::modelIsDecimal(p[1])) return false;
      int64_t s = fuzz::modelReadDecimal(p[0]), e = fuzz::modelReadDecimal(p[1]);
      if (s < 1 || e < s) return false;
      // Every position must hold a byte; a position past the bytes there
      // are ends the walk, so it is never longer than the store.
      for (uint64_t q = static_cast<uint64_t>(s);; ++q) {
        uint64_t li = (q - 1) / W, off = (q - 1) % W;
        if (li >= lines.size() || off >= lines[li].size()) return false;
        bytes += lines[li][off];
        if (q == static_cast<uint64_t>(e)) break;
      }
    }
    out = ">" + std::string(f[0]) + "\n" + bytes + "\n";
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TwoFiles in = fuzz::splitInput(data, size);

  fragpull::FastaStore seqmaps;
  std::unique_ptr<frame::Input> fasta;
  if (size > 1 && (data[1] & 4) && !in.a.empty()) {
    // The FASTA file mapped, as Run::openMapped gives a plain file, and its
    // lines kept in place (the Input unmaps the copy).
    void* p = ::mmap(nullptr, in.a.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    FUZZ_CHECK(p != MAP_FAILED);
    std::memcpy(p, in.a.data(), in.a.size());
    fasta = std::make_unique<frame::Input>(static_cast<const char*>(p), in.a.size(), "in.fa");
    seqmaps.useMapping(fasta->mapping());
  } else {
    fasta = fuzz::memInput(in.a, in, "in.fa");
    // The first byte also decides whether the arena is sized beforehand (a
    // regular file) or grows (a pipe).
    if (size > 0 && (data[0] & 8)) fragpull::reserveStore(seqmaps, in.a.size());
  }
  FUZZ_CHECK(frame::forEachLine(*fasta, frame::lfTrim,
                                [&](std::string_view l) { fragpull::storeLine(seqmaps, l); }));

  // The short-run index as main builds it, for every sequence of more than
  // 0, 2 or 16 runs, or none: the checks with it and without agree.
  if (size > 1 && (data[1] & 3) != 0) {
    static constexpr size_t kMinRuns[] = {0, 0, 2, 16};
    fragpull::indexRuns(seqmaps, kMinRuns[data[1] & 3]);
  }

  Model model;
  for (std::string_view l : splitAll(in.a, '\n')) model.fastaLine(frame::lfTrim(l));

  auto coords = fuzz::memInput(in.b, in, "coords.tsv");
  std::vector<fragpull::Cut> cuts;
  std::string why, got, want;
  FUZZ_CHECK(frame::forEachLine(*coords, frame::lfTrim, [&](std::string_view line) {
    if (line.empty()) return;
    got.clear();
    bool ok = fragpull::cutRecord(seqmaps, line, cuts, why,
                                  [&](std::string_view s) { got.append(s); });
    bool wantOk = model.record(line, want);
    FUZZ_CHECK(ok == wantOk);
    if (ok) {
      FUZZ_CHECK(got == want);
    } else {
      FUZZ_CHECK(got.empty());
      FUZZ_CHECK(!why.empty());
    }
  }));
  return 0;
}
