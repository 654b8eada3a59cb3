// model_runs fragpull|dimcase|varpin SEED DIR
//
// Writes random inputs of one tool into DIR, large enough for many of the
// batches that the worker threads share out, and what the tool's reference
// model makes of them: want.out (fragpull's and dimcase's standard output)
// or want.table (varpin's result lines, sorted). The inputs have the shapes
// that the threads must keep in order: names repeated across the file,
// several line widths, CRLF and ragged lines, empty lines, lines the tool
// refuses, and sites or regions outside their sequence. The same arguments
// always write the same files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/text.hpp"
#include "tests/support/models.hpp"
#include "tests/support/output_files.hpp"
#include "tests/support/text_model.hpp"
#include "tests/support/varpin_model.hpp"

namespace {

struct Random {
  std::mt19937_64 engine;
  explicit Random(uint64_t seed) : engine(seed) {}
  int64_t in(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(engine);
  }
  bool chance(int percent) { return in(0, 99) < percent; }
  std::string bases(int64_t n) {
    std::string s(static_cast<size_t>(n), 'A');
    for (char& c : s) c = "ACGTNacgt"[in(0, 8)];
    return s;
  }
};

void save(const std::string& dir, const char* name, const std::string& text) {
  FILE* f = quorvel_test::createOrExit(dir, name);
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::perror(name);
    std::exit(1);
  }
}

// A FASTA text of `records` records over `names` names (repeated names
// continue a sequence), mostly fixed-width lines, some CRLF, ragged or
// empty. lengths[k] is a rough length of name k's sequence, for placing
// regions and sites.
std::string randomFasta(Random& rng, const std::vector<std::string>& names, int records,
                        std::vector<int64_t>& lengths) {
  std::string fa;
  lengths.assign(names.size(), 0);
  for (int r = 0; r < records; ++r) {
    // Mostly a name of its own; now and then one seen before, continued.
    const size_t k = rng.chance(10) || r >= static_cast<int>(names.size())
                         ? static_cast<size_t>(rng.in(0, static_cast<int64_t>(names.size()) - 1))
                         : static_cast<size_t>(r);
    fa += ">" + names[k] + (rng.chance(5) ? "\r\n" : "\n");
    const int64_t width = std::vector<int64_t>{60, 61, 80, 7, 1000}[rng.in(0, 4)];
    const int64_t lines = rng.in(0, 200);
    const bool crlf = rng.chance(10);
    for (int64_t i = 0; i < lines; ++i) {
      int64_t length = width;
      if ((rng.chance(1) && rng.chance(30)) || i + 1 == lines) {
        length = rng.in(0, width);  // a ragged line now and then, a short last line
      }
      fa += rng.bases(length);
      fa += crlf ? "\r\n" : "\n";
      if (rng.chance(1)) fa += "\n";
      lengths[k] += length;
    }
  }
  if (rng.chance(50) && !fa.empty()) fa.pop_back();  // no final line feed
  return fa;
}

std::vector<std::string> randomNames(Random& rng, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i)
    names.push_back("chr" + std::to_string(i) + (rng.chance(20) ? "_x" : ""));
  return names;
}

void writeFragpull(Random& rng, const std::string& dir) {
  const std::vector<std::string> names = randomNames(rng, 150);
  std::vector<int64_t> lengths;
  const std::string fa = randomFasta(rng, names, 150, lengths);
  std::string coords;
  for (int i = 0; i < 40000; ++i) {
    const size_t k = static_cast<size_t>(rng.in(0, static_cast<int64_t>(names.size()) - 1));
    const int64_t n = std::max<int64_t>(lengths[k], 1);
    if (rng.chance(1)) {
      coords += "\n";
      continue;
    }
    coords += "r" + std::to_string(i) + "\t" + (rng.chance(1) ? "nochr" : names[k]) + "\t.\t.\t";
    const int blocks = static_cast<int>(rng.in(1, 5));
    for (int b = 0; b < blocks; ++b) {
      const int64_t start = rng.in(1, n + (rng.chance(2) ? 500 : 0));
      coords += (b > 0 ? "|" : "") + std::to_string(start) + "_" +
                std::to_string(std::min(n + 3, start + rng.in(0, 400)));
    }
    coords += rng.chance(3) ? "\r\n" : "\n";
  }
  const quorvel_test::FragpullModel model(fa);
  std::string want;
  for (std::string_view line : quorvel_test::splitAll(coords, '\n')) {
    line = frame::lfTrim(line);
    std::string record;
    if (!line.empty() && model.record(line, record)) want += record;
  }
  save(dir, "genome.fa", fa);
  save(dir, "coords.tsv", coords);
  save(dir, "want.out", want);
}

void writeDimcase(Random& rng, const std::string& dir) {
  const std::vector<std::string> names = randomNames(rng, 300);
  std::vector<int64_t> lengths;
  std::string fa = randomFasta(rng, names, 300, lengths);
  fa = "ACGT\n" + fa;  // sequence lines under no name
  std::string vcf = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\n";
  for (int i = 0; i < 60000; ++i) {
    const size_t k = static_cast<size_t>(rng.in(0, static_cast<int64_t>(names.size()) - 1));
    const int64_t n = std::max<int64_t>(lengths[k], 1);
    const int64_t pos = rng.chance(1) ? rng.in(n, n + 100) : rng.in(1, n);
    vcf += names[k] + "\t" + std::to_string(pos) + "\t.\tA\tC\t.\t" +
           (rng.chance(70) ? "LOWQUAL" : "PASS") + "\n";
  }
  save(dir, "calls.vcf", vcf);
  save(dir, "genome.fa", fa);
  save(dir, "want.out", quorvel_test::dimcaseModel(vcf, fa).out);
}

void writeVarpin(Random& rng, const std::string& dir) {
  const std::vector<std::string> chromosomes = randomNames(rng, 25);
  const int reads = 40000;
  std::string table, vcf;
  for (int i = 0; i < reads; ++i) {
    // Some reads appear twice: the later line is the read's.
    const int read = rng.chance(3) ? static_cast<int>(rng.in(0, i)) : i;
    table += "read" + std::to_string(read) + "\t" + chromosomes[rng.in(0, 24)] + "\t" +
             std::to_string(rng.in(1, 5000)) + "\t" + std::to_string(rng.in(1, 60)) + "M" +
             std::to_string(rng.in(1, 900)) + "N" + std::to_string(rng.in(1, 60)) + "M\n";
    if (rng.chance(1)) table += "short" + std::to_string(i) + "\n";
  }
  const char* bases[] = {"A", "C", "G", "T"};
  for (int i = 0; i < 60000; ++i) {
    // Nearby footprint positions of few reads: many sites hit again.
    const int read = static_cast<int>(rng.in(0, reads + 100));
    vcf += "read" + std::to_string(read) + "\t" + std::to_string(rng.in(1, 120)) + "\t.\t" +
           bases[rng.in(0, 3)] + "\t" + bases[rng.in(0, 3)] + "\t.\t" +
           (rng.chance(3) ? "LOWQUAL" : "PASS") + "\t" +
           (rng.chance(50)   ? "AC=1;AN=2"
            : rng.chance(80) ? "AC=1,1"
                             : "AC=2") +
           "\n";
    if (rng.chance(1)) vcf += "read" + std::to_string(read) + "\tAC=1;AN=2\n";  // too few fields
  }
  quorvel_test::VarpinModel model;
  for (std::string_view line : quorvel_test::splitAll(table, '\n'))
    model.alignmentLine(frame::seqTrim(line));
  for (std::string_view line : quorvel_test::splitAll(vcf, '\n'))
    model.vcfLine(frame::seqTrim(line));
  std::string result = model.table();
  std::vector<std::string> sorted;
  for (std::string_view line : quorvel_test::splitAll(result, '\n'))
    if (!line.empty()) sorted.emplace_back(line);
  std::sort(sorted.begin(), sorted.end());
  std::string want;
  for (const std::string& line : sorted) want += line + "\n";
  save(dir, "align.tsv", table);
  save(dir, "footprint.vcf", vcf);
  save(dir, "want.table", want);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: model_runs fragpull|dimcase|varpin SEED DIR\n");
    return 2;
  }
  Random rng(std::strtoull(argv[2], nullptr, 10));
  const std::string tool = argv[1];
  if (tool == "fragpull") {
    writeFragpull(rng, argv[3]);
  } else if (tool == "dimcase") {
    writeDimcase(rng, argv[3]);
  } else if (tool == "varpin") {
    writeVarpin(rng, argv[3]);
  } else {
    std::fprintf(stderr, "model_runs: no tool %s\n", argv[1]);
    return 2;
  }
  return 0;
}
