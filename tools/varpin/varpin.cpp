#include "tools/varpin/varpin.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "frame/replaced_file.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace varpin {

void runVarpin(frame::Run& run) {
  auto [tablePath, vcfPath] = run.requireInputs(kCommandLine);
  // The table is the product; the messages only report progress.
  run.keepGoingAfterStdoutFailure();

  // Created first, so that a run that cannot write its result reads nothing.
  // Static: the end of the run, which discards it unless committed, may come
  // after the stack has unwound (out of memory).
  static frame::ReplacedFile result;
  const char* resultPath = run.outputPath() != nullptr ? run.outputPath() : kResultName;
  if (!result.create(resultPath)) {
    run.reportCause(resultPath, std::strerror(result.error()));
    run.message(frame::kOpenFailurePrefix, std::string(resultPath) + "\n");
    run.endRun(true);
  }
  run.atEnd([] { result.discard(); });

  AlignmentTable table;
  frame::Input& tableInput = run.openInput(tablePath, frame::InputKind::kAlignmentTable);
  table.reserveFor(tableInput.sizeHint());
  run.readAll(tableInput, frame::seqTrim, [&](std::string_view line) {
    const std::string_view why = loadAlignmentLine(table, line);
    if (!why.empty()) run.warn(tableInput, why);
  });
  table.finishLoad();
  run.write(kTableDone);
  run.out().writeDecimal(static_cast<int64_t>(table.size()));
  run.message("\n");

  frame::Input& vcfInput = run.openInput(vcfPath, frame::InputKind::kVariants);
  SiteTable sites;
  sites.reserveFor(vcfInput.sizeHint());
  VariantPass pass(table, sites, table.internChromosome(""));
  run.readAll(vcfInput, frame::seqTrim, [&](std::string_view line) {
    const std::string_view why = pass.line(line);
    if (!why.empty()) run.warn(vcfInput, why);
  });
  pass.finish();
  run.message(kVcfDone);

  frame::Output out(result.fd());
  if (!sites.write(out, table.chromosomes()) || !out.flush() || !result.commit()) {
    const int err = out.failed() ? out.error() : result.error();
    run.reportCause(resultPath, std::strerror(err != 0 ? err : EIO));
    run.message(kWriteError);
    run.endRun(true);
  }
  run.endRun();  // here, so that the run exits without freeing the tables
}

}  // namespace varpin
