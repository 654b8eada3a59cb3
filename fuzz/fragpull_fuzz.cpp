// fragpull's whole logic over a FASTA file and a coordinate file cut out of
// one fuzz input (fuzz_common.hpp): the line store (its lines copied, or
// left in a mapping of the file and stored line by line or by its header
// lines) and cutRecord as main uses them, checked
// against the reference model (tests/support/models.hpp).
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "tests/support/models.hpp"
#include "tools/fragpull/fasta_store.hpp"
#include "tools/fragpull/regions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TwoFiles in = fuzz::splitInput(data, size);

  fragpull::FastaStore store;
  std::unique_ptr<frame::Input> fasta;
  if (size > 1 && (data[1] & 4) && !in.a.empty()) {
    // The FASTA file mapped, as Run::openMapped gives a plain file, and its
    // lines left there.
    fasta = frame::mappedCopy(in.a, "in.fa");
    FUZZ_CHECK(fasta != nullptr);
  } else {
    fasta = fuzz::memInput(in.a, in, "in.fa");
    // The first byte also decides whether the copy is sized beforehand (a
    // regular file) or grows (a pipe).
    if (size > 0 && (data[0] & 8)) fasta->setSizeHint(in.a.size());
  }
  fragpull::readFrom(store, *fasta);
  if (fasta->mapped() && (data[0] & 16)) {
    // As main stores a mapped file: by its header lines.
    fragpull::storeMapped(store, fasta->mapping());
  } else {
    FUZZ_CHECK(frame::forEachLine(*fasta, frame::lfTrim,
                                  [&](std::string_view l) { fragpull::storeLine(store, l); }));
  }

  // The short-run index as main builds it, for every sequence of more than
  // 0, 2 or 16 runs, or none: the checks with it and without agree.
  if (size > 1 && (data[1] & 3) != 0) {
    static constexpr size_t kMinRuns[] = {0, 0, 2, 16};
    fragpull::indexRuns(store, kMinRuns[data[1] & 3]);
  }

  const quorvel_test::FragpullModel model(in.a);
  auto coords = fuzz::memInput(in.b, in, "coords.tsv");
  std::vector<fragpull::Cut> cuts;
  std::string why, got, want;
  FUZZ_CHECK(frame::forEachLine(*coords, frame::lfTrim, [&](std::string_view line) {
    if (line.empty()) return;
    got.clear();
    const bool ok =
        fragpull::cutRecord(store, line, cuts, why, [&](std::string_view s) { got.append(s); });
    FUZZ_CHECK(ok == model.record(line, want));
    if (ok) {
      FUZZ_CHECK(got == want);
    } else {
      FUZZ_CHECK(got.empty());
      FUZZ_CHECK(!why.empty());
    }
  }));
  return 0;
}
