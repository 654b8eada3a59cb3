#include "tools/dimcase/dimcase.hpp"

#include "frame/text.hpp"

namespace dimcase {

void addSite(Tables& t, std::string_view line, uint64_t lineNumber) {
  if (line.find('#') != std::string_view::npos) return;
  // Only fields 1 and 2 are used; at least two fields means one tab or more.
  size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return;
  if (!frame::contains(line, "LOWQUAL")) return;
  std::string_view fields[2] = {line.substr(0, tab), line.substr(tab + 1)};
  fields[1] = fields[1].substr(0, fields[1].find('\t'));
  size_t id = t.intern(fields[0]);
  // POS is read now rather than at marking: the same reading, done once.
  size_t s = t.sites.size();
  t.sites.push_back(Site{frame::readDecimal(fields[1]), lineNumber, kNone,
                         frame::isDecimal(fields[1])});
  NameEntry& e = t.entries[id];
  appendLinked(t.sites, e.firstSite, e.lastSite, s);
}

std::string outsideReason(const Site& s, std::string_view name, size_t length) {
  std::string r;
  char num[24];
  if (!s.numeric) {
    r = "POS is not a number; site on ";
    frame::appendExcerpt(r, name);
    r += "; site not marked";
    return r;
  }
  r = "POS ";
  r.append(num, frame::writeDecimal(num, s.pos));
  if (s.pos < 1) {
    r += " is before the first base of ";
    frame::appendExcerpt(r, name);
  } else {
    r += " is past the last base of ";
    frame::appendExcerpt(r, name);
    r += " (";
    r.append(num, frame::writeDecimal(num, static_cast<int64_t>(length)));
    r += length == 1 ? " byte)" : " bytes)";
  }
  r += "; site not marked";
  return r;
}

std::string lostLinesReason(uint64_t n) {
  char num[24];
  std::string r(num, frame::writeDecimal(num, static_cast<int64_t>(n)));
  r += n == 1 ? " sequence line belongs" : " sequence lines belong";
  r += " to no named record (the first is here) and ";
  r += n == 1 ? "is" : "are";
  r += " not printed";
  return r;
}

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

}  // namespace

void runDimcase(frame::Run& run) {
  auto [vcfPath, fastaPath] = run.requireInputs(kCommandLine);
  Tables t;
  frame::Input& vcf = run.openInput(vcfPath, frame::InputKind::kVariants);
  run.readAll(vcf, frame::seqTrim,
              [&](std::string_view line) { addSite(t, line, vcf.lineNumber()); });

  frame::Input& fasta = run.openMapped(fastaPath);
  if (fasta.mapped())
    t.useMapping(fasta.mapping());
  else
    t.sequenceBytes.tryReserve(fasta.sizeHint());
  RunSink sink{run, vcf};
  run.readAll(fasta, frame::seqTrim, [&](std::string_view line) {
    addFastaLine(t, line, fasta.lineNumber(), sink);
  });
  finishFasta(t, sink);
  if (t.lostLines > 0) run.warn(fasta, t.firstLostLine, lostLinesReason(t.lostLines));
  run.endRun();  // here, so that the run exits without freeing the tables
}

}  // namespace dimcase
