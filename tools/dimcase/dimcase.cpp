#include "tools/dimcase/dimcase.hpp"

#include "tools/dimcase/chunks.hpp"
#include "tools/dimcase/records.hpp"
#include "tools/dimcase/site_list.hpp"

namespace dimcase {

namespace {

// Standard output and warnings of a run.
struct RunSink {
  frame::Run& run;
  const frame::Input& vcf;
  void write(std::string_view s) { run.write(s); }
  void warnSite(uint64_t line, std::string_view what) { run.warn(vcf, line, what); }
  // Warnings past the frame's limit are only counted, not shown.
  bool quiet() const { return run.warningsMuted(); }
};

// The same for the chunked path, whose writes report failure to the caller
// (the workers stop before the run ends).
struct ChunkSink {
  frame::Run& run;
  const frame::Input& vcf;
  bool write(std::string_view s) { return run.out().write(s); }
  bool writeLarge(std::string_view s) { return run.out().writeLarge(s); }
  [[noreturn]] void writeFailed() {
    run.recordsFailed();
    run.endRun(true);  // a run that keeps going after a failed standard output
  }
  void warnSite(uint64_t line, std::string_view what) { run.warn(vcf, line, what); }
  bool quiet() const { return run.warningsMuted(); }
};

void addNotes(frame::Run& run, const frame::Input& vcf, const SiteList& sites) {
  for (const SiteNote& n : siteNotes(sites)) run.addNote(n.what, vcf, n.lines, n.hint);
}

}  // namespace

void runDimcase(frame::Run& run) {
  auto [vcfPath, fastaPath] = run.requireInputs(kCommandLine);
  Tables t;
  t.sites.lowqual = run.lowqual();
  frame::Input& vcf = run.openInput(vcfPath, frame::InputKind::kVariants);
  if (vcf.warnsItself()) {
    run.readAll(vcf, frame::seqTrim, [&](std::string_view line) {
      addSite(t.sites, line, vcf.lineNumber());
      if (t.sites.sites.empty()) noteOtherCase(t.sites, line, vcf.lineNumber());
    });
  } else {
    // Whole buffers of lines at a time, only those holding the
    // low-quality text looked at.
    uint64_t lines = 0;
    std::string_view text;
    frame::ReadStatus st;
    do {
      st = vcf.nextLines(text);
      if (st == frame::ReadStatus::kFailure) run.readFailed(vcf);
      lines += addSites(t.sites, text, lines + 1);
    } while (st == frame::ReadStatus::kLine);
  }

  // A plain FASTA file is mapped and its lines stay where they are; a pipe
  // or a gzip file is copied into the line store.
  frame::Input& fasta = run.openMapped(fastaPath);
  if (fasta.mapped()) {
    // Records joined and marked in chunks, on worker threads unless -@ 1
    // (chunks.hpp).
    ChunkSink sink{run, vcf};
    markInChunks(t.sites, fasta.mapping(), run.pool(), kChunkBytes, sink, t.lostLines,
                 t.firstLostLine);
    if (t.lostLines > 0) run.warn(fasta, t.firstLostLine, lostLinesReason(t.lostLines));
    addNotes(run, vcf, t.sites);
    run.endRun();
  }
  t.fasta.readFrom(fasta);
  RunSink sink{run, vcf};
  run.readAll(fasta, frame::seqTrim,
              [&](std::string_view line) { addFastaLine(t, line, fasta.lineNumber(), sink); });
  finishFasta(t, sink);
  if (t.lostLines > 0) run.warn(fasta, t.firstLostLine, lostLinesReason(t.lostLines));
  addNotes(run, vcf, t.sites);
  run.endRun();  // here, so that the run exits without freeing the tables
}

}  // namespace dimcase
