#include "tools/fragpull/fragpull.hpp"

#include <string>
#include <vector>

#include "frame/ordered_batches.hpp"
#include "tools/fragpull/fasta_store.hpp"
#include "tools/fragpull/regions.hpp"

namespace fragpull {

namespace {
constexpr std::string_view kUnevenNote =
    "records cut past a line of another width than its sequence's first";
constexpr std::string_view kUnevenHint =
    "positions are counted in lines of the first line's width, so these bytes are not the "
    "sequence's; rewrap the FASTA to one line width (for example seqtk seq -l 60)";
}  // namespace

void runFragpull(frame::Run& run) {
  auto [fastaPath, coordinatesPath] = run.requireInputs(kCommandLine);

  FastaStore store;
  // A plain FASTA file is mapped and its lines stay where they are; a pipe
  // or a gzip file is copied into the store.
  frame::Input& fasta = run.openMapped(fastaPath);
  readFrom(store, fasta);
  if (fasta.mapped())
    storeMapped(store, fasta.mapping(), &run.pool());
  else
    run.readAll(fasta, frame::lfTrim, [&](std::string_view line) { storeLine(store, line); });
  indexRuns(store);

  // A CRAM coordinate input is decoded against the FASTA. The store is only
  // read from here on: the coordinate lines are cut by the worker threads,
  // in batches written in input order.
  run.readOptions().reference = fastaPath;
  run.readOptions().referenceIsInput = true;
  frame::Input& coordinates = run.openInput(coordinatesPath, frame::InputKind::kFootprints);
  struct Scratch {
    std::vector<Cut> cuts;
    std::string why;
    CheckedRecord record;
  };
  frame::forEachLineInBatches<Scratch>(run, coordinates, frame::lfTrim, run.pool(),
                                       [&](std::string_view line, auto& out, Scratch& s) {
                                         if (line.empty()) return;
                                         if (cutRecord(store, line, s.cuts, s.why, s.record,
                                                       [&](std::string_view b) { out.write(b); })) {
                                           if (s.record.offGrid) out.note(kUnevenNote, kUnevenHint);
                                           return;
                                         }
                                         out.warn(s.why);
                                         // A SAM record names no sequence in field 2 (its FLAG):
                                         // only a line that could not be cut is looked at.
                                         if (frame::looksLikeSamRecord(line))
                                           out.note(frame::kSamLikeNote, frame::kSamLikeHint);
                                       });
  run.endRun();  // here, so that the run exits without freeing the store
}

}  // namespace fragpull
