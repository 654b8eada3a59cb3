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

  // With worker threads, both inputs go in rounds of batches (threaded.hpp),
  // unless an input warns of its lines itself as it is read: its warnings
  // then keep their place among the others only when it is read in turn.
  const unsigned threads = run.threads();
  frame::Pool& pool = run.pool();
  const auto warnOf = [&](frame::Input& in) {
    return LineWarn(
        [&run, &in](uint64_t line, std::string_view what) { run.warn(in, line, what); });
  };

  frame::Input& tableInput = run.openInput(tablePath, frame::InputKind::kAlignmentTable);
  const bool threadedLoad = threads > 1 && !tableInput.warnsItself();
  AlignmentTable table(threadedLoad ? indexPartsForThreads(threads, tableInput.sizeHint()) : 1);
  table.reserveFor(tableInput.sizeHint());
  frame::NoteTally samLike;
  if (threadedLoad) {
    if (!loadTableInRounds(tableInput, table, pool, warnOf(tableInput), samLike))
      run.readFailed(tableInput);
  } else {
    run.readAll(tableInput, frame::seqTrim, [&](std::string_view line) {
      const std::string_view why = loadAlignmentLine(table, line, tableInput.lineNumber(), samLike);
      if (!why.empty()) run.warn(tableInput, why);
    });
    table.finishLoad();
  }
  run.addNote(frame::kSamLikeNote, tableInput, samLike, frame::kSamLikeHint);
  run.addNote(kReplacedNote, tableInput, table.replacedAlignments(), kReplacedHint);
  run.write(kTableDone);
  run.out().writeDecimal(static_cast<int64_t>(table.size()));
  run.message("\n");

  frame::Input& vcfInput = run.openInput(vcfPath, frame::InputKind::kVariants);
  const bool threadedPass = threads > 1 && !vcfInput.warnsItself();
  std::vector<SiteTable> sites(threadedPass ? sitePartsForThreads(threads) : 1);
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
  if (rest && threadedPass) {
    if (!variantPassInRounds(vcfInput, table, emptyChromosome, sites, pool, warnOf(vcfInput), notes,
                             {}, rules, from))
      run.readFailed(vcfInput);
  } else if (rest) {
    VariantPass pass(table, sites[0], emptyChromosome, rules);
    const auto body = [&](std::string_view line) {
      const std::string_view why = pass.line(line);
      if (!why.empty()) run.warn(vcfInput, why);
    };
    if (from != nullptr) body(frame::seqTrim(from->line));
    if (from == nullptr || from->status == frame::ReadStatus::kLine)
      run.readAll(vcfInput, frame::seqTrim, body);
    pass.finish();
    // The pass numbers its lines from the first it was handed.
    notes.add(pass.takeNotes(), from != nullptr ? from->linesBefore : 0);
  }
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
