// dimcase's whole logic over a VCF file and a FASTA file cut out of one
// fuzz input (fuzz_common.hpp): addSite, addFastaLine and finishFasta as
// main uses them (the FASTA lines copied, or left in a mapping of the
// file), checked against the reference model (tests/support/models.hpp).
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "tests/support/models.hpp"
#include "tools/dimcase/records.hpp"
#include "tools/dimcase/site_list.hpp"

namespace {

struct Sink : dimcase::Sink {
  std::string out;
  std::vector<uint64_t> warnedLines;
  bool write(std::string_view s) override {
    out.append(s);
    return true;
  }
  [[noreturn]] void writeFailed() override { std::abort(); }
  void warnSite(uint64_t line, std::string_view what) override {
    FUZZ_CHECK(!what.empty());
    warnedLines.push_back(line);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TwoFiles in = fuzz::splitInput(data, size);

  dimcase::Tables t;
  auto vcf = fuzz::memInput(in.a, in, "calls.vcf");
  FUZZ_CHECK(frame::forEachLine(*vcf, frame::seqTrim, [&](std::string_view l) {
    dimcase::addSite(t.sites, l, vcf->lineNumber());
  }));
  std::unique_ptr<frame::Input> fasta;
  if (size > 1 && (data[1] & 16) && !in.b.empty()) {
    // The FASTA file mapped, as Run::openMapped gives a plain file, and its
    // sequence lines left there.
    fasta = frame::mappedCopy(in.b, "in.fa");
    FUZZ_CHECK(fasta != nullptr);
  } else {
    fasta = fuzz::memInput(in.b, in, "in.fa");
    if (size > 0 && (data[0] & 8)) fasta->setSizeHint(in.b.size());
  }
  t.fasta.readFrom(*fasta);
  Sink sink;
  FUZZ_CHECK(frame::forEachLine(*fasta, frame::seqTrim, [&](std::string_view l) {
    dimcase::addFastaLine(t, l, fasta->lineNumber(), sink);
  }));
  dimcase::finishFasta(t, sink);

  const quorvel_test::DimcaseOutcome want = quorvel_test::dimcaseModel(in.a, in.b);
  FUZZ_CHECK(sink.out == want.out);
  FUZZ_CHECK(sink.warnedLines == want.warnedLines);
  FUZZ_CHECK(t.lostLines == want.lostLines);
  return 0;
}
