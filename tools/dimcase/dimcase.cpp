#include "tools/dimcase/dimcase.hpp"

#include "tools/dimcase/chunks.hpp"
#include "tools/dimcase/records.hpp"
#include "tools/dimcase/site_list.hpp"

namespace dimcase {

namespace {

// The VCF text that a worker scans for sites at a time.
constexpr size_t kPieceBytes = 1 << 20;

// The run's records and its warnings on the VCF file's lines.
class RunSink final : public Sink {
 public:
  RunSink(frame::Run& run, const frame::Input& vcf) : run_(run), vcf_(vcf) {}
  bool write(std::string_view s) override { return run_.out().write(s); }
  bool writeLarge(std::string_view s) override { return run_.out().writeLarge(s); }
  [[noreturn]] void writeFailed() override {
    run_.recordsFailed();
    run_.endRun(true);  // a run that keeps going after a failed standard output
  }
  void warnSite(uint64_t line, std::string_view what) override { run_.warn(vcf_, line, what); }
  // Warnings past the frame's limit are only counted, not shown.
  bool quiet() const override { return run_.warningsMuted(); }

 private:
  frame::Run& run_;
  const frame::Input& vcf_;
};

// The first phase: the site list from the VCF file.
void readSites(frame::Run& run, frame::Input& vcf, SiteList& sites) {
  if (vcf.warnsItself()) {
    // Decoded lines (BCF), one at a time.
    run.readAll(vcf, frame::seqTrim, [&](std::string_view line) {
      addSite(sites, line, vcf.lineNumber());
      if (sites.sites.empty()) noteOtherCase(sites, line, vcf.lineNumber());
    });
    return;
  }
  // Whole buffers of lines at a time, only those holding the low-quality
  // text looked at; a mapped file's lines, handed out at once, in pieces on
  // the workers.
  uint64_t lines = 0;
  std::string_view text;
  frame::ReadStatus st;
  do {
    st = vcf.nextLines(text);
    if (st == frame::ReadStatus::kFailure) run.readFailed(vcf);
    if (run.pool().workers() > 0 && text.size() > 2 * kPieceBytes)
      lines += addSitesInPieces(sites, text, lines + 1, run.pool(), kPieceBytes);
    else
      lines += addSites(sites, text, lines + 1);
  } while (st == frame::ReadStatus::kLine);
}

// The second phase: the records of the FASTA file, marked and printed. A
// plain file is mapped and goes in chunks, on the worker threads unless
// -@ 1 (chunks.hpp); a pipe or a gzip file line by line, its lines copied
// into the line store.
void readRecords(frame::Run& run, frame::Input& fasta, Tables& t, Sink& sink) {
  if (fasta.mapped()) return markInChunks(t, fasta.mapping(), run.pool(), kChunkBytes, sink);
  t.fasta.readFrom(fasta);
  run.readAll(fasta, frame::seqTrim,
              [&](std::string_view line) { addFastaLine(t, line, fasta.lineNumber(), sink); });
  finishFasta(t, sink);
}

}  // namespace

void runDimcase(frame::Run& run) {
  auto [vcfPath, fastaPath] = run.requireInputs(kCommandLine);
  Tables t;
  t.sites.lowqual = run.lowqual();
  frame::Input& vcf = run.openMapped(vcfPath, frame::InputKind::kVariants);
  readSites(run, vcf, t.sites);
  // The site list holds what it needs of the VCF text: a change to the
  // file from here on does not concern the run.
  if (!vcf.stopWatching()) run.readFailed(vcf);
  frame::Input& fasta = run.openMapped(fastaPath);
  RunSink sink(run, vcf);
  readRecords(run, fasta, t, sink);
  // The mappings' pages go on the workers, not at the exit on one thread.
  if (run.pool().workers() > 0)
    for (const frame::Input* in : {&vcf, &fasta}) in->releasePages(run.pool());
  if (t.lostLines > 0) run.warn(fasta, t.firstLostLine, lostLinesReason(t.lostLines));
  for (const SiteNote& n : siteNotes(t.sites)) run.addNote(n.what, vcf, n.lines, n.hint);
  run.endRun();  // here, so that the run exits without freeing the tables
}

}  // namespace dimcase
