#include "tools/varpin/varpin.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/output_file.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/threaded.hpp"
#include "tools/varpin/variant_pass.hpp"
#include "tools/varpin/vcf_fields.hpp"

namespace varpin {

void runVarpin(frame::Run& run) {
  auto [tablePath, vcfPath] = run.requireInputs(kCommandLine);
  // The table is the product; the messages only report progress.
  run.keepGoingAfterStdoutFailure();

  // Created first, so that a run that cannot write its result reads nothing.
  // Static: the end of the run, which discards it unless committed, may come
  // after the stack has unwound (out of memory).
  static frame::OutputFile result;
  const char* resultPath = run.outputPath() != nullptr ? run.outputPath() : kResultName;
  run.openOutput(result, resultPath);
  // With the table on standard output, the progress lines go to standard
  // error.
  if (result.isStandardOutput()) run.messagesToStandardError();
  run.atEnd([] { result.discard(); });

  // The frame chooses each pass's loop (frame/line_loop.hpp): rounds on the
  // run's workers, or in turn on this thread at -@ 1 and for an input that
  // warns of its lines itself as it is read.
  const unsigned threads = run.threads();
  frame::Pool& pool = run.pool();
  const auto warnOf = [&](frame::Input& in) {
    return LineWarn(
        [&run, &in](uint64_t line, std::string_view what) { run.warn(in, line, what); });
  };

  frame::Input& tableInput = run.openInput(tablePath, frame::InputKind::kAlignmentTable);
  AlignmentTable table(indexPartsForThreads(threads, tableInput.sizeHint()));
  table.reserveFor(tableInput.sizeHint());
  frame::NoteTally samLike;
  if (!loadTable(tableInput, table, pool, warnOf(tableInput), samLike)) run.readFailed(tableInput);
  run.addNote(frame::kSamLikeNote, tableInput, samLike, frame::kSamLikeHint);
  run.addNote(kReplacedNote, tableInput, table.replacedAlignments(), kReplacedHint);
  run.write(kTableDone);
  run.out().writeDecimal(static_cast<int64_t>(table.size()));
  run.message("\n");

  frame::Input& vcfInput = run.openInput(vcfPath, frame::InputKind::kVariants);
  std::vector<SiteTable> sites(sitePartsForThreads(threads));
  for (SiteTable& part : sites) part.reserveFor(vcfInput.sizeHint() / sites.size());
  const uint32_t emptyChromosome = table.internChromosome("");

  // With --parse-vcf the header lines come first, read here, so that every
  // thread's parser has the whole header; the pass goes on from the first
  // data line (or has nothing left when the input ends first).
  LineRules rules{run.lowqual(), nullptr};
  VcfHeader header;
  frame::RoundStart start;
  bool rest = true;
  if (run.parseVcf()) {
    const HeaderRead h = readVcfHeader(vcfInput, header, start);
    if (h.failed) run.readFailed(vcfInput);
    if (!h.warning.empty()) run.warn(vcfInput, h.warningLine, h.warning);
    rest = h.data;
    rules.header = &header;
  }
  const frame::RoundStart* from = run.parseVcf() ? &start : nullptr;

  VariantNotes notes;
  if (rest && !variantPass(vcfInput, table, emptyChromosome, sites, pool, warnOf(vcfInput), notes,
                           {}, rules, from))
    run.readFailed(vcfInput);
  run.addNote(kUnknownReadNote, vcfInput, notes.unknownRead, kUnknownReadHint);
  run.addNote(kUnreadAc1Note, vcfInput, notes.unreadAc1, kUnreadAc1Hint);
  if (notes.kept == 0) run.addNote(kNoneKeptNote, vcfInput, notes.dataLines, kNoneKeptHint);
  run.message(kVcfDone);

  frame::Output out(result.fd());
  if ((result.compressed() && !out.compressBgzf(pool)) ||
      !SiteTable::write(out, table.chromosomes(), sites, &pool) || !out.finish() ||
      !result.commit()) {
    const int err = out.error();
    run.reportCause(resultPath,
                    out.failed() ? std::strerror(err != 0 ? err : EIO) : result.errorText());
    run.message(kWriteError);
    run.endRun(true);
  }
  run.endRun();  // here, so that the run exits without freeing the tables
}

}  // namespace varpin
