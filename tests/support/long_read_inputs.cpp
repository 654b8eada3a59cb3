// long_read_inputs READS OPERATIONS VARIANTS DIR [shuffled]
//
// Writes varpin inputs of long reads into DIR: long.tsv gives each of READS
// reads a CIGAR of OPERATIONS operations (soft clips at both ends, M runs
// between insertions and deletions, now and then an N skip), single.tsv the
// same reads with one M operation over the same footprint, and calls.vcf
// VARIANTS variants per read at random footprint positions, read by read
// and in position order as a sorted VCF has them, or all reads mixed when
// "shuffled" is given. The same arguments always write the same files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/output_files.hpp"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: long_read_inputs READS OPERATIONS VARIANTS DIR [shuffled]\n");
    return 2;
  }
  const size_t reads = std::strtoull(argv[1], nullptr, 10);
  const size_t operations = std::max<size_t>(std::strtoull(argv[2], nullptr, 10), 3);
  const size_t variants = std::strtoull(argv[3], nullptr, 10);
  const std::string dir = argv[4];
  const bool shuffled = argc == 6 && std::strcmp(argv[5], "shuffled") == 0;
  auto open = [&](const char* name) { return quorvel_test::createOrExit(dir, name); };
  FILE* longTable = open("long.tsv");
  FILE* singleTable = open("single.tsv");
  FILE* calls = open("calls.vcf");
  std::mt19937_64 rng(11);
  std::string cigar;
  std::vector<std::pair<size_t, uint64_t>> lines;  // (read, footprint position)
  for (size_t r = 0; r < reads; ++r) {
    cigar = std::to_string(1 + rng() % 500) + "S";
    uint64_t footprint = 0;
    for (size_t k = 1; k + 1 < operations; ++k) {
      uint64_t length;
      char op;
      if (k % 2 == 1) {
        length = 1 + rng() % 40;
        op = 'M';
      } else {
        const uint64_t pick = rng() % 100;
        length = 1 + rng() % (pick == 0 ? 5000 : 6);
        op = pick == 0 ? 'N' : pick < 50 ? 'I' : 'D';
      }
      cigar += std::to_string(length);
      cigar += op;
      if (op == 'M' || op == 'D') footprint += length;
    }
    cigar += std::to_string(1 + rng() % 500) + "S";
    const uint64_t start = 1 + rng() % 200000000;
    std::fprintf(longTable, "read%zu\tchr%zu\t%llu\t%s\t60\n", r, r % 22 + 1,
                 static_cast<unsigned long long>(start), cigar.c_str());
    std::fprintf(singleTable, "read%zu\tchr%zu\t%llu\t%lluM\t60\n", r, r % 22 + 1,
                 static_cast<unsigned long long>(start),
                 static_cast<unsigned long long>(footprint));
    std::vector<uint64_t> positions(variants);
    for (uint64_t& p : positions) p = 1 + rng() % footprint;
    std::sort(positions.begin(), positions.end());
    for (uint64_t p : positions) lines.emplace_back(r, p);
  }
  if (shuffled) std::shuffle(lines.begin(), lines.end(), rng);
  static const char* kBases[] = {"A", "C", "G", "T"};
  std::fprintf(calls, "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
  for (const auto& [r, p] : lines) {
    const uint64_t b = rng();
    if (b % 3 == 0)
      std::fprintf(calls, "read%zu\t%llu\t.\t%s\t%s,%s\t50\tPASS\tAC=1,1;AN=2\n", r,
                   static_cast<unsigned long long>(p), kBases[b % 4], kBases[(b >> 2) % 4],
                   kBases[(b >> 4) % 4]);
    else
      std::fprintf(calls, "read%zu\t%llu\t.\t%s\t%s\t50\tPASS\tAC=1;AN=2\n", r,
                   static_cast<unsigned long long>(p), kBases[b % 4], kBases[(b >> 2) % 4]);
  }
  for (FILE* f : {longTable, singleTable, calls})
    if (std::fclose(f) != 0) return 1;
  return 0;
}
