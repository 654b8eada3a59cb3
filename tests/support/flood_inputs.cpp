// flood_inputs crafted|random N DIR
//
// Writes the inputs of all three tools over N names into DIR: crafted names
// collide in the name hash under the fixed collision seed; random names are
// of the same length and count. align.tsv and footprint.vcf for varpin,
// genome.fa and coords.tsv for fragpull, calls.vcf and genome.fa for
// dimcase.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/collisions.hpp"
#include "tests/support/output_files.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: flood_inputs crafted|random N DIR\n");
    return 2;
  }
  const bool crafted = std::strcmp(argv[1], "crafted") == 0;
  const size_t n = std::strtoull(argv[2], nullptr, 10);
  const std::string dir = argv[3];
  std::vector<std::string> names;
  if (crafted) {
    names = quorvel_test::collidingNames(n, quorvel_test::collisionSeed());
  } else {
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < n; ++i) {
      std::string name(16, 'x');
      for (char& c : name) c = static_cast<char>('A' + rng() % 26);
      names.push_back(std::move(name));
    }
  }
  auto open = [&](const char* name) { return quorvel_test::createOrExit(dir, name); };
  FILE* table = open("align.tsv");
  FILE* footprints = open("footprint.vcf");
  FILE* fasta = open("genome.fa");
  FILE* coords = open("coords.tsv");
  FILE* calls = open("calls.vcf");
  for (size_t i = 0; i < n; ++i) {
    const char* s = names[i].c_str();
    std::fprintf(table, "%s\tchr%zu\t%zu\t20M\n", s, i % 7, i + 1);
    std::fprintf(footprints, "%s\t%zu\t.\tA\tC\t50\tPASS\tAC=1;AN=2\n", s, i % 20 + 1);
    std::fprintf(fasta, ">%s\nACGTACGTAC\nGTACG\n", s);
    std::fprintf(coords, "r%zu\t%s\t.\t.\t2_4|9_12\n", i, s);
    std::fprintf(calls, "%s\t%zu\t.\tA\tC\t5\tLOWQUAL\n", s, i % 15 + 1);
  }
  for (FILE* f : {table, footprints, fasta, coords, calls})
    if (std::fclose(f) != 0) return 1;
  return 0;
}
