#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/memory_source.hpp"
#include "tests/support/models.hpp"
#include "tools/dimcase/chunks.hpp"
#include "tools/dimcase/records.hpp"
#include "tools/dimcase/site_list.hpp"

namespace {

using dimcase::Tables;

// Standard output and site warnings of a run, kept in memory.
struct Collect : dimcase::Sink {
  std::string out;
  std::vector<uint64_t> warnedLines;
  std::vector<std::string> warnings;
  bool write(std::string_view s) override {
    out += s;
    return true;
  }
  [[noreturn]] void writeFailed() override { std::abort(); }
  void warnSite(uint64_t line, std::string_view what) override {
    warnedLines.push_back(line);
    warnings.emplace_back(what);
  }
};

using Result = quorvel_test::DimcaseOutcome;

// A FASTA input as Run::openMapped gives it for a plain file: the text in a
// private mapping, read in place (the Input unmaps it).
std::unique_ptr<frame::Input> mappedInput(const std::string& text) {
  return frame::mappedCopy(text, "f");
}

enum class Mode { kCopied, kMapped };

// Both phases over in-memory files, through the frame's line reader; the
// FASTA file read into the arena or, mapped, left in the mapping
// (an empty file is never mapped, as by openMapped).
Result runDimcase(const std::string& vcf, const std::string& fasta, size_t buffer = 7,
                  Mode mode = Mode::kCopied, Tables* keep = nullptr,
                  std::unique_ptr<frame::Input>* keepFasta = nullptr) {
  Tables local;
  Tables& t = keep ? *keep : local;
  frame::Input vin(std::make_unique<quorvel_test::MemorySource>(vcf, 5), "v", buffer);
  EXPECT_TRUE(frame::forEachLine(vin, frame::seqTrim, [&](std::string_view l) {
    dimcase::addSite(t.sites, l, vin.lineNumber());
  }));
  Collect sink;
  std::unique_ptr<frame::Input> fin;
  if (mode == Mode::kMapped && !fasta.empty()) {
    fin = mappedInput(fasta);
    EXPECT_TRUE(fin && fin->mapped());
    if (!fin) return {};
  } else {
    fin = std::make_unique<frame::Input>(std::make_unique<quorvel_test::MemorySource>(fasta, 3),
                                         "f", buffer);
  }
  t.fasta.readFrom(*fin);
  EXPECT_TRUE(frame::forEachLine(*fin, frame::seqTrim, [&](std::string_view l) {
    dimcase::addFastaLine(t, l, fin->lineNumber(), sink);
  }));
  dimcase::finishFasta(t, sink);
  const uint64_t lost = t.lostLines;
  if (keepFasta != nullptr)
    *keepFasta = std::move(fin);  // the text that the caller's tables refer to
  return {sink.out, sink.warnedLines, lost};
}

// Everything a run reports: its output, its site warnings (VCF line and
// text), and the sequence lines under no named record with the line
// number of the first.
struct Report {
  std::string out;
  std::vector<uint64_t> warnedLines;
  std::vector<std::string> warnings;
  uint64_t lostLines = 0, firstLostLine = 0;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Report& r) {
  o << "out:\n" << r.out << "warnings:\n";
  for (size_t i = 0; i < r.warnings.size(); ++i)
    o << r.warnedLines[i] << ": " << r.warnings[i] << "\n";
  return o << "lost " << r.lostLines << " from line " << r.firstLostLine << "\n";
}

void loadSites(dimcase::SiteList& sites, const std::string& vcf) {
  frame::Input vin(std::make_unique<quorvel_test::MemorySource>(vcf, 5), "v", 4096);
  EXPECT_TRUE(frame::forEachLine(vin, frame::seqTrim, [&](std::string_view l) {
    dimcase::addSite(sites, l, vin.lineNumber());
  }));
}

// The line-by-line path: the FASTA file read line by line into the line store.
Report lineByLine(const std::string& vcf, const std::string& fasta) {
  Tables t;
  loadSites(t.sites, vcf);
  Collect sink;
  frame::Input fin(std::make_unique<quorvel_test::MemorySource>(fasta, 3), "f", 4096);
  t.fasta.readFrom(fin);
  EXPECT_TRUE(frame::forEachLine(fin, frame::seqTrim, [&](std::string_view l) {
    dimcase::addFastaLine(t, l, fin.lineNumber(), sink);
  }));
  dimcase::finishFasta(t, sink);
  return {sink.out, sink.warnedLines, sink.warnings, t.lostLines, t.firstLostLine};
}

// The chunked path (chunks.hpp) over the text as mapped, in chunks of
// about chunkBytes, on `threads` workers.
Report chunked(const std::string& vcf, const std::string& fasta, unsigned threads,
               size_t chunkBytes) {
  // The VCF file as the tool reads it: whole buffers of lines (addSites),
  // here of 7 bytes, so that lines also come one by one and in pieces; with
  // threads, as a mapped file, in pieces of chunkBytes on the workers.
  Tables t;
  dimcase::SiteList& sites = t.sites;
  frame::Pool pool(threads > 1 ? threads : 0);
  if (threads > 1) {
    dimcase::addSitesInPieces(sites, vcf, 1, pool, chunkBytes);
  } else {
    frame::Input vin(std::make_unique<quorvel_test::MemorySource>(vcf, 5), "v", 7);
    std::string_view text;
    frame::ReadStatus st;
    uint64_t lines = 0;
    do {
      st = vin.nextLines(text);
      EXPECT_NE(st, frame::ReadStatus::kFailure);
      lines += dimcase::addSites(sites, text, lines + 1);
    } while (st == frame::ReadStatus::kLine);
  }
  Collect sink;
  Report r;
  dimcase::markInChunks(t, fasta, pool, chunkBytes, sink);
  r.lostLines = t.lostLines;
  r.firstLostLine = t.firstLostLine;
  r.out = std::move(sink.out);
  r.warnedLines = std::move(sink.warnedLines);
  r.warnings = std::move(sink.warnings);
  return r;
}

// Random small files that hit the corners: repeated names (a name heading
// several records), '>' inside lines, one-byte and empty names, sites
// before, on and past the ends, POS that is no number, lines the VCF
// tests reject, CR LF ends and blank lines.
TEST(Dimcase, AgreesWithLiteralModelOnRandomFiles) {
  std::mt19937 rng(20261220);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> names = {"A", "B", "1", "chr1 desc", "x>y", ""};
  const std::vector<std::string> bases = {"A", "C", "g", "N", "-", "@", "[", "Z", "a"};
  const std::vector<std::string> ends = {"\n", "\n", "\n", "\r\n"};
  for (int iter = 0; iter < 3000; ++iter) {
    std::string vcf, fasta;
    int nv = static_cast<int>(rng() % 12);
    for (int i = 0; i < nv; ++i) {
      std::string pos = pick({"0", "-1", "abc", "+3", "", "1", "2", "5", "9", "14", "30"});
      if (rng() % 3 == 0) pos = std::to_string(rng() % 40);
      std::string chrom = pick({"A", "B", "1", "chr1 desc", "x>y", "", "Z"});
      std::string filter = pick({"LOWQUAL", "LOWQUAL", "PASS", "lowqual", "xLOWQUALx"});
      std::string sep = rng() % 10 == 0 ? " " : "\t";
      std::string line = chrom + sep + pos;
      if (rng() % 4 != 0) line += sep + pick({".", "id#1", "rs1"}) + sep + "A\tC\t9\t" + filter;
      if (rng() % 8 == 0) line = "#" + line;
      vcf += line + pick(ends);
    }
    int nf = static_cast<int>(rng() % 14);
    for (int i = 0; i < nf; ++i) {
      unsigned k = rng() % 10;
      std::string line;
      if (k < 3) {
        line = ">" + pick(names);
      } else if (k == 3) {
        line = "";
      } else {
        int len = static_cast<int>(rng() % 9);
        for (int j = 0; j < len; ++j) line += pick(bases);
        if (k == 4 && !line.empty()) line.insert(rng() % line.size(), ">");
      }
      fasta += line + pick(ends);
    }
    if (!fasta.empty() && rng() % 2) fasta.pop_back();
    Result want = quorvel_test::dimcaseModel(vcf, fasta);
    for (Mode mode : {Mode::kCopied, Mode::kMapped}) {
      for (size_t buffer : {size_t{7}, size_t{4096}}) {
        Result got = runDimcase(vcf, fasta, buffer, mode);
        const char* m = mode == Mode::kMapped ? "mapped" : "copied";
        ASSERT_EQ(got.out, want.out) << m << "\nvcf:\n" << vcf << "\nfasta:\n" << fasta;
        ASSERT_EQ(got.warnedLines, want.warnedLines) << m << "\nvcf:\n"
                                                     << vcf << "\nfasta:\n"
                                                     << fasta;
        ASSERT_EQ(got.lostLines, want.lostLines) << m << "\nfasta:\n" << fasta;
      }
    }
    // In chunks, of one line to the whole file, at 1, 2 and 7 threads:
    // the same as line by line, warnings and line numbers included.
    if (iter % 2 == 0) {
      const Report ref = lineByLine(vcf, fasta);
      ASSERT_EQ(ref.out, want.out);
      const size_t chunkBytes = std::vector<size_t>{1, 2, 5, 16, 4096}[rng() % 5];
      for (unsigned threads : {1u, 2u, 7u})
        ASSERT_EQ(chunked(vcf, fasta, threads, chunkBytes), ref)
            << threads << " threads, chunks of " << chunkBytes << "\nvcf:\n"
            << vcf << "\nfasta:\n"
            << fasta;
    }
  }
}

// A name that heads three records: each printout shows the whole sequence
// so far, marked from its start; a site beyond the records so far is
// reported at each ending until a later record reaches it.
TEST(Dimcase, NameHeadingSeveralRecordsKeepsOneSequence) {
  std::string vcf = "A\t2\tLOWQUAL\nA\t6\tLOWQUAL\nA\t9\tLOWQUAL\n";
  std::string fasta = ">A\nAAA\n>B\nCC\n>A\nGG\nGG\n>A\n>A\nTT\n";
  for (Mode mode : {Mode::kCopied, Mode::kMapped}) {
    Result r = runDimcase(vcf, fasta, 7, mode);
    EXPECT_EQ(r.out, ">A\nAaA\n>B\nCC\n>A\nAaAGGgG\n>A\nAaAGGgG\n>A\nAaAGGgGTt\n");
    EXPECT_EQ(r.warnedLines, (std::vector<uint64_t>{2, 3, 3, 3}));
  }
}

// Files shaped like a genome: many lines of one width (LF or CR LF), a
// shorter last line, now and then a blank line or a line of another width
// breaking the pattern, names heading two records, and sites on first and
// last bytes of lines, repeated, and past the end. Mapped and copied runs
// print the same as the model, and the mapped run keeps a few runs per
// record, not one per line.
TEST(Dimcase, MappedAndCopiedAgreeOnGenomeShapedFiles) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 60; ++iter) {
    const size_t width = 1 + rng() % 70;
    const std::string end = rng() % 3 == 0 ? "\r\n" : "\n";
    std::string fasta, vcf;
    size_t lines = 0, records = 0, breaks = 0;
    for (int r = 0; r < 4; ++r) {
      std::string name = r == 3 ? "c0" : "c" + std::to_string(r);
      fasta += ">" + name + end;
      ++records;
      size_t n = rng() % 200;
      size_t length = 0;
      for (size_t i = 0; i < n; ++i) {
        size_t w = i + 1 == n ? 1 + rng() % width : width;
        if (rng() % 50 == 0) {
          w = 1 + rng() % (width + 5);
          ++breaks;
        }
        if (rng() % 60 == 0) {
          fasta += end;
          ++breaks;
        }
        for (size_t j = 0; j < w; ++j) fasta += "ACGTNacgt-"[rng() % 10];
        fasta += end;
        length += w;
        ++lines;
      }
      // Sites at line edges (width multiples), anywhere, and past the end.
      for (int k = 0; k < 30; ++k) {
        size_t pos;
        switch (rng() % 4) {
          case 0:
            pos = (1 + rng() % (length / width + 1)) * width;
            break;
          case 1:
            pos = (rng() % (length / width + 1)) * width + 1;
            break;
          case 2:
            pos = 1 + rng() % (length + 1);
            break;
          default:
            pos = length + 1 + rng() % 100;
            break;
        }
        vcf += name + "\t" + std::to_string(pos) + "\t.\tA\tC\t9\tLOWQUAL" + end;
        if (k % 7 == 0) vcf += name + "\t" + std::to_string(pos) + "\t.\tLOWQUAL\n";
      }
    }
    if (rng() % 2) fasta.erase(fasta.size() - end.size());  // no final line end
    Result want = quorvel_test::dimcaseModel(vcf, fasta);
    Result copied = runDimcase(vcf, fasta, 4096, Mode::kCopied);
    Tables t;
    std::unique_ptr<frame::Input> text;
    Result mapped = runDimcase(vcf, fasta, 4096, Mode::kMapped, &t, &text);
    ASSERT_EQ(copied.out, want.out) << "fasta:\n" << fasta << "\nvcf:\n" << vcf;
    ASSERT_EQ(mapped.out, want.out) << "fasta:\n" << fasta << "\nvcf:\n" << vcf;
    ASSERT_EQ(copied.warnedLines, want.warnedLines);
    ASSERT_EQ(mapped.warnedLines, want.warnedLines);
    // Chunks that cut records anywhere, runs of one width copied by
    // arithmetic, at 1, 2 and 7 threads.
    const Report ref = lineByLine(vcf, fasta);
    ASSERT_EQ(ref.out, want.out);
    for (size_t chunkBytes : {size_t{37}, size_t{500}, size_t{1} << 20})
      for (unsigned threads : {1u, 2u, 7u})
        ASSERT_EQ(chunked(vcf, fasta, threads, chunkBytes), ref)
            << threads << " threads, chunks of " << chunkBytes << "\nfasta:\n"
            << fasta << "\nvcf:\n"
            << vcf;
    ASSERT_TRUE(t.fasta.mapped());
    EXPECT_EQ(t.fasta.copiedBytes(), 0u);  // nothing copied
    // A sequence of a few short lines counts as one run: its lines take a
    // few bytes each.
    size_t runs = 0;
    for (uint32_t id = 0; id < t.fasta.size(); ++id) {
      const frame::SequenceLines seq = t.fasta.lines(id);
      runs += seq.lineCount() <= 64 ? 1 : seq.runCount();
    }
    EXPECT_LE(runs, 2 * records + 3 * breaks) << "of " << lines << " lines";
    // Only a repeated name (c0) or a break in the pattern needs the side table.
    EXPECT_LE(t.fasta.irregularCount(), 1 + breaks);
  }
}

// The chunked path where its shortcuts end: lines longer than
// kInTextBytes (written from the text), lines of one width broken by a
// line feed or carriage return where the pitch does not expect one, CR at
// a line's edge, names heading records many chunks apart, sequence lines
// under no name in several chunks, and sites outside at every record's end.
TEST(Dimcase, ChunksAgreeWithLineByLineWhereShortcutsEnd) {
  std::mt19937 rng(12);
  for (int iter = 0; iter < 12; ++iter) {
    std::string fasta, vcf;
    const std::vector<std::string> names = {"a", "b", "c", "a", "", "d", "b"};
    if (iter % 2) fasta += "ACGT\nAC\n";  // before the first header
    for (int r = 0; r < 14; ++r) {
      const std::string name = names[rng() % names.size()];
      fasta += ">" + name + (rng() % 4 == 0 ? "\r\n" : "\n");
      const size_t width = 1 + rng() % 80;
      const size_t lines = rng() % 300;
      for (size_t i = 0; i < lines; ++i) {
        size_t w = width;
        if (rng() % 40 == 0) w = dimcase::kInTextBytes + rng() % 100;
        std::string line;
        for (size_t j = 0; j < w; ++j) line += "ACGTNacgtN"[rng() % 10];
        switch (rng() % 60) {
          case 0:
            line[rng() % line.size()] = '\r';
            break;
          case 1:
            line = "\r" + line;
            break;
          case 2:
            line += "\r\r";
            break;
          case 3:
            line.insert(rng() % line.size(), "\n");
            break;
        }
        fasta += line + (rng() % 8 == 0 ? "\r\n" : "\n");
      }
      for (int k = 0; k < 40; ++k)
        vcf += name + "\t" +
               std::to_string(k % 3 == 0 ? 10000000 + k : rng() % (width * lines + 200) + 1) +
               "\t.\tA\tC\t9\tLOWQUAL\n";
    }
    const Report ref = lineByLine(vcf, fasta);
    EXPECT_GT(ref.warnings.size(), 100u);
    for (size_t chunkBytes : {size_t{1000}, size_t{30000}})
      for (unsigned threads : {1u, 2u, 7u}) {
        const Report got = chunked(vcf, fasta, threads, chunkBytes);
        ASSERT_EQ(got.out, ref.out) << threads << " threads, chunks of " << chunkBytes;
        ASSERT_EQ(got, ref) << threads << " threads, chunks of " << chunkBytes;
      }
  }
}

// A write that fails in the middle of a chunked run on worker threads:
// the workers are told to stop before the sink ends the run (they read
// the text, which the end of the run unmaps), whichever write fails, the
// writes of chunk bytes and of a repeated name's sequence included; the
// hook is gone once the run is over.
TEST(Dimcase, FailedWriteInChunksStopsTheWorkersFirst) {
  struct Failed {};
  struct FailingSink : dimcase::Sink {
    size_t writesLeft = 0;
    bool write(std::string_view) override { return writesLeft-- > 0; }
    [[noreturn]] void writeFailed() override {
      EXPECT_TRUE(beforeFailure);  // set by the chunks, and run just before
      throw Failed{};
    }
    void warnSite(uint64_t, std::string_view) override {}
  };
  std::string fasta, vcf;
  for (int r = 0; r < 400; ++r) {
    const std::string name = "c" + std::to_string(r % 7);  // every name heads many records
    fasta += ">" + name + "\n";
    for (int i = 0; i < 20; ++i) fasta += std::string(60, "ACGT"[(r + i) % 4]) + "\n";
    vcf += name + "\t" + std::to_string(1 + r * 7) + "\t.\tA\tC\t9\tLOWQUAL\n";
  }
  for (size_t writes : {size_t{0}, size_t{5}, size_t{500}, size_t{5000}}) {
    Tables t;
    loadSites(t.sites, vcf);
    FailingSink sink;
    sink.writesLeft = writes;
    bool threw = false;
    try {
      frame::Pool workers(7);
      dimcase::markInChunks(t, fasta, workers, 1000, sink);
    } catch (const Failed&) {
      threw = true;
    }
    EXPECT_TRUE(threw) << writes << " writes";
    EXPECT_FALSE(sink.beforeFailure) << writes << " writes";
  }
}

TEST(Dimcase, WarningsNameSiteAndRecord) {
  Tables t;
  dimcase::addSite(t.sites, "r\tx1\tLOWQUAL", 3);
  dimcase::addSite(t.sites, "r\t-2\tLOWQUAL", 4);
  dimcase::addSite(t.sites, "r\t3\tLOWQUAL", 5);
  dimcase::addSite(t.sites, "r\t2\tLOWQUAL", 6);
  Collect sink;
  dimcase::addFastaLine(t, ">r", 1, sink);
  dimcase::addFastaLine(t, "A", 2, sink);
  dimcase::finishFasta(t, sink);
  EXPECT_EQ(sink.out, ">r\nA\n");
  EXPECT_EQ(sink.warnedLines, (std::vector<uint64_t>{3, 4, 5, 6}));
  EXPECT_EQ(sink.warnings, (std::vector<std::string>{
                               "POS is not a number; site on \"r\"; site not marked",
                               "POS -2 is before the first base of \"r\"; site not marked",
                               "POS 3 is past the last base of \"r\" (1 byte); site not marked",
                               "POS 2 is past the last base of \"r\" (1 byte); site not marked",
                           }));
  EXPECT_EQ(dimcase::lostLinesReason(2),
            "2 sequence lines belong to no named record (the first is here) and are not printed");
}

// Each name's sites stay in VCF order, repeats included, whatever lines of
// other names lie between.
TEST(SiteList, KeepsVcfOrderPerName) {
  Tables t;
  const char* lines[] = {"A\t5\tLOWQUAL", "B\t7\tLOWQUAL", "A\t1\tLOWQUAL",
                         "A\t5\tLOWQUAL", "C\t1\tPASS",    "B\t+8\tLOWQUAL"};
  uint64_t n = 0;
  for (const char* l : lines) dimcase::addSite(t.sites, l, ++n);
  auto list = [&](std::string_view name) {
    std::vector<std::pair<int64_t, uint64_t>> r;
    const uint32_t id = t.sites.names.find(name);
    if (id == frame::NameTable::kNone) return r;
    for (uint32_t i = t.sites.byName[id].firstOutside; i != dimcase::kNoSite;
         i = t.sites.sites[i].next)
      r.emplace_back(t.sites.sites[i].pos, static_cast<uint64_t>(t.sites.sites[i].vcfLine));
    return r;
  };
  using L = std::vector<std::pair<int64_t, uint64_t>>;
  EXPECT_EQ(list("A"), (L{{5, 1}, {1, 3}, {5, 4}}));
  EXPECT_EQ(list("B"), (L{{7, 2}, {8, 6}}));
  EXPECT_EQ(list("C"), L{});
}

// Lines holding LOWQUAL in another case: counted once a line, with the
// number of the first, the same however the text is cut into buffers of
// whole lines; not when the line holds '#', has one field, or holds
// LOWQUAL as it is too. Any exact low-quality line silences the note.
TEST(SiteList, OtherCaseLinesSameForEveryCut) {
  const std::vector<std::string> lines = {
      "##FILTER=<ID=LowQual,Description=\"Low quality\">",
      "#CHROM\tPOS",
      "c\t1\t.\tA\tC\t9\tLowQual\t.",  // 3: counted
      "c\t2\t.\tA\tC\t9\tPASS\t.",
      "c\t3\t.\tA\tC\t9\tlowqual;LowQual\t.\r",  // 5: counted once
      "LowQual\t4",                              // 6: at the line's start
      "c 5 . A C 9 LowQual .",                   // one field
      "c\t6\t#\tA\tC\t9\tLowQual\t.",            // '#'
      "c\t7\tLOWqual",                           // 9: counted
      "c\t8\tLOWQUAL;LowQual",                   // a site: holds LOWQUAL
      "c\t9\tLow_Qual\tw\tW",
      "c\t10\t.\tLowQua",  // cut short
  };
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  for (size_t cut = 1; cut <= lines.size(); ++cut) {
    SCOPED_TRACE(cut);
    dimcase::SiteList list;
    // Buffers of `cut` lines each, as Input::nextLines hands them out.
    uint64_t first = 1;
    for (size_t i = 0; i < lines.size(); i += cut) {
      std::string buffer;
      for (size_t k = i; k < std::min(lines.size(), i + cut); ++k)
        buffer += lines[k] + (k + 1 < std::min(lines.size(), i + cut) ? "\n" : "");
      dimcase::noteOtherCase(list, buffer, first);
      first += std::min(cut, lines.size() - i);
    }
    EXPECT_EQ(list.otherCase.count, 4u);
    EXPECT_EQ(list.otherCase.first, 3u);
  }
  // Through addSites: the exact line gives a site, and no note is due.
  dimcase::SiteList list;
  dimcase::addSites(list, text, 1);
  EXPECT_EQ(list.sites.size(), 1u);
  bool otherCaseNote = false;
  for (const dimcase::SiteNote& n : dimcase::siteNotes(list))
    otherCaseNote |= n.what.find("another letter case") != std::string_view::npos;
  EXPECT_FALSE(otherCaseNote);
}

// The site list as a text, every field that the marking and the notes
// read: each site (POS, whether a number, VCF line) under its name, the
// names' lists in order, the other-case tally and the line count.
std::string describe(const dimcase::SiteList& list, uint64_t lines) {
  std::string d = "lines " + std::to_string(lines) + "; other case " +
                  std::to_string(list.otherCase.count) + " from " +
                  std::to_string(list.otherCase.count ? list.otherCase.first : 0) + "\n";
  for (const dimcase::Site& s : list.sites)
    d += std::to_string(s.pos) + (s.numeric ? "" : "?") + "@" + std::to_string(s.vcfLine) + " ";
  d += "\n";
  for (uint32_t id = 0; id < list.byName.size(); ++id) {
    const dimcase::NameSites& n = list.byName[id];
    d += "[" + std::string(list.names.name(id)) + "] " + std::to_string(n.count) + " from " +
         std::to_string(n.firstLine) + ":";
    for (uint32_t i = n.firstOutside; i != dimcase::kNoSite; i = list.sites[i].next)
      d += " " + std::to_string(i);
    d += "\n";
  }
  return d;
}

// The site list found in pieces on the workers is the one addSites() finds
// on one thread: the same sites, names, line numbers and other-case tally,
// for pieces of one byte to the whole text, at 1, 2 and 7 threads, for
// LOWQUAL (found at its 'W') and for another text (found whole), also
// after a first buffer that gave sites or names already.
TEST(SiteList, PiecesOnWorkersAgreeWithOneThread) {
  std::mt19937 rng(20261221);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  std::vector<std::unique_ptr<frame::Pool>> pools;
  for (unsigned workers : {0u, 2u, 7u}) pools.push_back(std::make_unique<frame::Pool>(workers));
  for (int iter = 0; iter < 400; ++iter) {
    const std::string lowqual = iter % 4 == 3 ? "q;X" : "LOWQUAL";
    std::string vcf;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      std::string line = pick({"c1", "c2", "c1", "", "W"}) + pick({"\t", "\t", " "}) +
                         pick({"5", "+7", "x", "", "-2", "12"});
      if (rng() % 5 != 0)
        line += "\t" + pick({".", "id#", "W"}) + "\tA\tC\t9\t" +
                pick({"LOWQUAL", "LowQual", "PASS", "xLOWQUALW", "q;X", "Q;x", "LOWQUA", "W"});
      if (rng() % 10 == 0) line = "#" + line;
      vcf += line + pick({"\n", "\n", "\r\n", "\n\n"});
    }
    if (!vcf.empty() && rng() % 2) vcf.pop_back();
    // A first buffer of some lines, then the rest whole.
    const size_t cut = vcf.empty() ? std::string::npos : vcf.find('\n', rng() % vcf.size());
    const std::string head = cut == std::string::npos ? "" : vcf.substr(0, cut);
    const std::string rest = cut == std::string::npos ? vcf : vcf.substr(cut + 1);
    auto run = [&](frame::Pool* pool, size_t pieceBytes) {
      dimcase::SiteList list;
      list.lowqual = lowqual;
      uint64_t lines = 0;
      if (cut != std::string::npos) lines += dimcase::addSites(list, head, 1);
      lines += pool ? dimcase::addSitesInPieces(list, rest, lines + 1, *pool, pieceBytes)
                    : dimcase::addSites(list, rest, lines + 1);
      std::string d = describe(list, lines);
      for (const dimcase::SiteNote& note : dimcase::siteNotes(list))
        d += note.what + " " + std::to_string(note.lines.count) + " " +
             std::to_string(note.lines.first) + "\n";
      return d;
    };
    const std::string want = run(nullptr, 0);
    for (auto& pool : pools)
      for (size_t pieceBytes : {size_t{1}, size_t{2}, size_t{9}, size_t{40}, size_t{1} << 20})
        ASSERT_EQ(run(pool.get(), pieceBytes), want)
            << pool->workers() << " workers, pieces of " << pieceBytes << ", lowqual " << lowqual
            << "\nvcf:\n"
            << vcf;
  }
}

}  // namespace
