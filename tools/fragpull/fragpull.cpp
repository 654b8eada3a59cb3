#include "tools/fragpull/fragpull.hpp"

#include <string>
#include <vector>

#include "tools/fragpull/fasta_store.hpp"
#include "tools/fragpull/regions.hpp"

namespace fragpull {

void runFragpull(frame::Run& run) {
  auto [fastaPath, coordinatesPath] = run.requireInputs(kUsage);

  FastaStore store;
  // A plain FASTA file is mapped and its lines stay where they are; a pipe
  // or a gzip file is copied into the store.
  frame::Input& fasta = run.openMapped(fastaPath);
  readFrom(store, fasta);
  run.readAll(fasta, frame::lfTrim, [&](std::string_view line) { storeLine(store, line); });
  indexRuns(store);

  frame::Input& coordinates = run.openInput(coordinatesPath);
  std::vector<Cut> cuts;
  std::string why;
  run.readAll(coordinates, frame::lfTrim, [&](std::string_view line) {
    if (line.empty()) return;
    if (!cutRecord(store, line, cuts, why, [&](std::string_view s) { run.write(s); }))
      run.warn(coordinates, why);
  });
  run.endRun();  // here, so that the run exits without freeing the store
}

}  // namespace fragpull
