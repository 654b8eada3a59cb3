// varpin's whole logic over an alignment table and a VCF file cut out of
// one fuzz input (fuzz_common.hpp): the same per-line functions and tables
// that main uses, the table written to a memory file, checked against a
// simple model built with standard containers straight from the rules.
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"
#include "tests/support/memory_source.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_common.hpp"

namespace {

using fuzz::modelReadDecimal;
using fuzz::splitAll;

struct ModelRead {
  std::string chr;
  int64_t start;
  std::string cigar;
};

int64_t modelProject(const std::string& cigar, int64_t start, int64_t pos) {
  static const std::string kOps = "MIDNSHP=X";
  int64_t m = 0, d = 0, n = 0;
  size_t from = 0;
  for (size_t j = 0; j < cigar.size(); ++j) {
    if (kOps.find(cigar[j]) == std::string::npos) continue;
    int64_t len = modelReadDecimal(std::string_view(cigar).substr(from, j - from));
    if (cigar[j] == 'M') m = frame::wrapAdd(m, len);
    if (cigar[j] == 'D') d = frame::wrapAdd(d, len);
    if (cigar[j] == 'N') n = frame::wrapAdd(n, len);
    from = j + 1;
    if (frame::wrapAdd(m, d) >= pos) return frame::wrapAdd(frame::wrapAdd(start, pos), n);
  }
  return 0;
}

void addAllele(std::string& list, std::string_view x) {
  for (std::string_view e : splitAll(list, ','))
    if (e == x) return;
  list += ',';
  list += x;
}

struct Model {
  std::map<std::string, ModelRead, std::less<>> reads;
  std::map<std::pair<std::string, int64_t>, std::string> sites;
  uint64_t warnings = 0;

  void alignmentLine(std::string_view line) {
    if (line.empty()) return;
    auto f = splitAll(line, '\t');
    if (f.size() < 4) {
      ++warnings;
      return;
    }
    reads[std::string(f[0])] =
        ModelRead{std::string(f[1]), frame::wrapSub(modelReadDecimal(f[2]), 1), std::string(f[3])};
  }

  void vcfLine(std::string_view line) {
    if (line.size() < 2) return;
    auto f = splitAll(line, '\t');
    auto has = [&](std::string_view s) { return line.find(s) != std::string_view::npos; };
    if (has("#") || f.size() < 2 || has("LOWQUAL") || has("AC=2")) return;
    bool refalt = has("AC=1;AN=2");
    if (!refalt && !has("AC=1,1")) return;
    if (f.size() < 5) {
      ++warnings;
      return;
    }
    std::string chr;
    int64_t pos = 0;
    auto it = reads.find(f[0]);
    if (it != reads.end()) {
      chr = it->second.chr;
      pos = modelProject(it->second.cigar, it->second.start, modelReadDecimal(f[1]));
    } else {
      pos = modelProject("", 0, modelReadDecimal(f[1]));
    }
    auto key = std::make_pair(chr, pos);
    auto s = sites.find(key);
    if (s == sites.end()) {
      sites[key] = refalt ? std::string(f[3]) + "," + std::string(f[4]) : std::string(f[4]);
      return;
    }
    if (refalt) {
      addAllele(s->second, f[3]);
      addAllele(s->second, f[4]);
    } else {
      auto alts = splitAll(f[4], ',');
      addAllele(s->second, alts[0]);
      if (alts.size() >= 2) addAllele(s->second, alts[1]);
    }
  }

  std::string table() const {
    std::string out;
    for (const auto& [key, list] : sites)
      out += key.first + "_" + std::to_string(key.second) + "\t" + list + "\n";
    return out;
  }
};

std::vector<std::string_view> modelLines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view l : splitAll(text, '\n')) out.push_back(frame::seqTrim(l));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemFile file;
  fuzz::TwoFiles in = fuzz::splitInput(data, size);

  varpin::AlignmentTable table;
  auto samIn = fuzz::memInput(in.a, in, "align.tsv");
  table.reserveFor(in.a.size());
  uint64_t warnings = 0;
  FUZZ_CHECK(frame::forEachLine(*samIn, frame::seqTrim, [&](std::string_view line) {
    if (!varpin::loadAlignmentLine(table, line).empty()) ++warnings;
  }));
  table.finishLoad();

  varpin::SiteTable sites;
  // Lists indexed from 0, 8 or the usual 256 bytes on: the index and the
  // scan give the same table.
  if (size > 1 && (data[1] & 12)) sites.setIndexFrom((data[1] & 4) ? 0 : 8);
  varpin::VariantPass pass(table, sites, table.internChromosome(""));
  auto vcfIn = fuzz::memInput(in.b, in, "calls.vcf");
  FUZZ_CHECK(frame::forEachLine(*vcfIn, frame::seqTrim, [&](std::string_view line) {
    if (!pass.line(line).empty()) ++warnings;
  }));
  pass.finish();

  file.reset();
  {
    frame::Output out(file.fd(), in.bufferSize < 64 ? 64 : in.bufferSize);
    FUZZ_CHECK(sites.write(out, table.chromosomes()));
    FUZZ_CHECK(out.flush());
  }
  std::string got = file.contents();

  Model model;
  for (std::string_view l : modelLines(in.a)) model.alignmentLine(l);
  FUZZ_CHECK(table.size() == model.reads.size());
  for (std::string_view l : modelLines(in.b)) model.vcfLine(l);
  FUZZ_CHECK(warnings == model.warnings);
  FUZZ_CHECK(got == model.table());
  return 0;
}
