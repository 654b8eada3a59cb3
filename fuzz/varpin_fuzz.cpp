// varpin's whole logic over an alignment table and a VCF file cut out of
// one fuzz input (fuzz_common.hpp): the same per-line functions and tables
// that the tool uses, the table written to a memory file, checked against
// the reference model (tests/support/varpin_model.hpp). Every projection
// also goes through the plain walk and the model's.
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "tests/support/text_model.hpp"
#include "tests/support/varpin_model.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace {

std::vector<std::string_view> trimmedLines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view l : quorvel_test::splitAll(text, '\n')) out.push_back(frame::seqTrim(l));
  return out;
}

// The indexed projection (for every CIGAR, however short) against the
// plain walk and the model, for every read of the table and every VCF
// position, in file order; with a small budget, totals are forgotten and
// walked again.
void checkProjections(const varpin::AlignmentTable& table, std::string_view vcf, size_t budget) {
  varpin::Projector projector(budget, 0);
  for (std::string_view line : trimmedLines(vcf)) {
    const auto f = quorvel_test::splitAll(line, '\t');
    if (f.size() < 2) continue;
    varpin::AlignmentTable::Read read;
    if (!table.find(f[0], read)) continue;
    const int64_t pos = quorvel_test::modelReadDecimal(f[1]);
    const int64_t want = quorvel_test::modelProject(read.cigar, read.start, pos);
    FUZZ_CHECK(varpin::project(read.cigar, read.start, pos) == want);
    FUZZ_CHECK(projector.project(read.id, read.cigar, read.start, pos) == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemFile file;
  fuzz::TwoFiles in = fuzz::splitInput(data, size);

  varpin::AlignmentTable table;
  auto samIn = fuzz::memInput(in.a, in, "align.tsv");
  table.reserveFor(in.a.size());
  uint64_t warnings = 0;
  frame::NoteTally samLike;
  FUZZ_CHECK(frame::forEachLine(*samIn, frame::seqTrim, [&](std::string_view line) {
    if (!varpin::loadAlignmentLine(table, line, samIn->lineNumber(), samLike).empty()) ++warnings;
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

  quorvel_test::VarpinModel model;
  for (std::string_view l : trimmedLines(in.a)) model.alignmentLine(l);
  FUZZ_CHECK(table.size() == model.reads());
  for (std::string_view l : trimmedLines(in.b)) model.vcfLine(l);
  FUZZ_CHECK(warnings == model.warnings());
  FUZZ_CHECK(got == model.table());

  checkProjections(table, in.b, size > 1 && (data[1] & 16) ? 512 : 1 << 20);
  return 0;
}
