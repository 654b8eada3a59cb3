#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame/output.hpp"
#include "frame/pool.hpp"
#include "tests/support/memory_source.hpp"
#include "tests/support/varpin_model.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/threaded.hpp"
#include "tools/varpin/variant_pass.hpp"
#include "tools/varpin/vcf_fields.hpp"

namespace {

// A table line stored outside a run: line numbers and notes not looked at.
std::string_view loadLine(varpin::AlignmentTable& t, std::string_view line) {
  frame::NoteTally samLike;
  return varpin::loadAlignmentLine(t, line, 0, samLike);
}

// Each case through the plain walk, the model and a Projector that indexes
// every CIGAR (one projector for the whole table, so that a CIGAR's later
// cases search and extend what its earlier ones kept), and padded past the
// indexing length with letters that change no total through a projector
// as varpin runs it.
TEST(Projection, WorkedExamples) {
  struct Case {
    const char* cigar;
    int64_t start, pos, want;
  } cases[] = {
      {"10M100N10M", 99, 10, 109},
      {"10M100N10M", 99, 11, 210},
      {"10M100N10M", 99, 20, 219},
      {"10M100N10M", 99, 21, 0},
      {"5S10M2D10M3S", 99, 1, 100},
      {"5S10M2D10M3S", 99, 12, 111},
      {"5S10M2D10M3S", 99, 13, 112},
      {"2M3I4M", 49, 5, 54},
      {"10=5X", 99, 3, 102},
      {"*", 99, 5, 0},
      {"5S10M2D10M3S", 99, 0, 99},
      {"100N10M", 99, 0, 199},
      // = and X are matches and mismatches: they move along the footprint
      // as M does.
      {"10=5X", 99, 12, 111},
      {"10=5X", 99, 16, 0},
      {"3S4=1X2N3X1D2=", 0, 5, 5},
      {"3S4=1X2N3X1D2=", 0, 6, 8},
      {"3S4=1X2N3X1D2=", 0, 9, 11},
      {"3S4=1X2N3X1D2=", 0, 11, 13},
      {"3S4=1X2N3X1D2=", 0, 12, 0},
      // A negative position stops at the first operation letter.
      {"10M100N10M", 99, -5, 94},
      {"100N10M", 0, -3, 97},
      // A signed length counts with its sign; trailing digits are never read.
      {"-5M10M", 0, 3, 3},
      {"-5M10M", 0, 5, 5},
      {"-5M10M", 0, 6, 0},
      {"10M5", 0, 11, 0},
      {"", 99, 1, 0},
      // Malformed length texts read as 0.
      {"1x0M10M", 0, 1, 1},
      {"+7M", 0, 7, 7},
      {"M10M", 0, 1, 1},
      // Lengths of more digits than one word of the walk holds.
      {"12345678M3N5M", 0, 12345679, 12345682},
      {"123456789012345678M", 0, 123456789012345678, 123456789012345678},
      // Arithmetic wraps instead of overflowing; out of range saturates.
      {"9223372036854775807M", 9223372036854775807, 1, INT64_MIN},
      {"99999999999999999999M", 0, 2, 2},
      // A footprint that shrinks: searched up to there, walked on beyond.
      {"10M-8M3N20M", 0, 15, 18},
      {"10M-8M3N20M", 0, 10, 10},
      {"10M-8M3N20M", 0, 23, 0},
      {"10M-8M3N20M", 0, 5, 5},
      {"9223372036854775807M10M4N", 0, 9223372036854775807, 9223372036854775807},
      {"10M9223372036854775807M4N5M", 0, 11, 0},  // wrapped below every position
      {"10M9223372036854775807M4N5M", 0, 10, 10},
  };
  varpin::Projector everyCigar(1 << 20, 0);
  varpin::Projector asRun(1 << 20);
  std::map<std::string, uint32_t> ids;
  for (const auto& c : cases) {
    const uint32_t id = ids.emplace(c.cigar, static_cast<uint32_t>(ids.size())).first->second;
    const std::string padded = c.cigar + std::string(varpin::Projector::kIndexFrom, 'S');
    EXPECT_EQ(varpin::project(c.cigar, c.start, c.pos), c.want) << c.cigar << " " << c.pos;
    EXPECT_EQ(quorvel_test::modelProject(c.cigar, c.start, c.pos), c.want)
        << c.cigar << " " << c.pos;
    EXPECT_EQ(everyCigar.project(id, c.cigar, c.start, c.pos), c.want) << c.cigar << " " << c.pos;
    EXPECT_EQ(asRun.project(id, padded, c.start, c.pos), c.want) << padded << " " << c.pos;
  }
}

// Random CIGARs over well-formed and malformed lengths (signs, junk bytes,
// saturating and wrapping values, more digits than one word holds), many
// reads interleaved, positions in random order: every projector gives what
// the plain walk and the model give, whatever its budget (none, a few
// steps, ample) and indexing length.
TEST(Projection, ProjectorAgreesWithWalkOnRandomCigars) {
  std::mt19937_64 rng(11);
  const char* lengths[] = {"",
                           "0",
                           "1",
                           "7",
                           "12",
                           "40",
                           "255",
                           "1000",
                           "-3",
                           "+4",
                           "1x0",
                           "-",
                           "123456789",
                           "99999999999999999999",
                           "9223372036854775807",
                           "-9223372036854775808",
                           "4611686018427387904",
                           "\xff"};
  const char letters[] = "MMMMIDDNSHP=X";
  std::vector<std::string> cigars;
  for (int r = 0; r < 400; ++r) {
    std::string c;
    const size_t ops = rng() % 8 == 0 ? rng() % 4 : rng() % 300;
    const bool wellFormed = rng() % 2 == 0;
    for (size_t k = 0; k < ops; ++k) {
      c += wellFormed ? std::to_string(1 + rng() % 60) : lengths[rng() % std::size(lengths)];
      c += letters[rng() % (sizeof letters - 1)];
    }
    if (rng() % 5 == 0) c += std::to_string(rng() % 100);  // trailing digits
    cigars.push_back(c);
  }
  // Lengths written with many leading zeros: texts that a projector which
  // keeps steps by gap keeps on both sides of.
  const std::string zeros = std::string(300, '0') + "17";
  for (int r = 0; r < 40; ++r) {
    std::string c;
    for (size_t k = 0, ops = 20 + rng() % 200; k < ops; ++k) {
      c += rng() % 8 == 0 ? zeros : std::to_string(rng() % 30);
      c += letters[rng() % (sizeof letters - 1)];
    }
    cigars.push_back(c);
  }
  // Budgets of no steps, a few, a few per read (steps kept every few bytes
  // of the longer CIGARs), and ample.
  struct Setup {
    size_t budget, indexFrom;
  } setups[] = {{0, 0},     {300, 0},     {4096, 0},
                {16384, 0}, {1 << 20, 0}, {1 << 20, varpin::Projector::kIndexFrom}};
  for (const auto& setup : setups) {
    varpin::Projector projector(setup.budget, setup.indexFrom);
    for (int i = 0; i < 60000; ++i) {
      const uint32_t read = static_cast<uint32_t>(rng() % cigars.size());
      const std::string& c = cigars[read];
      const int64_t start =
          rng() % 4 == 0 ? static_cast<int64_t>(rng()) : static_cast<int64_t>(rng() % 1000);
      int64_t pos;
      switch (rng() % 6) {
        case 0:
          pos = static_cast<int64_t>(rng());
          break;
        case 1:
          pos = -static_cast<int64_t>(rng() % 100);
          break;
        default:
          pos = static_cast<int64_t>(rng() % 12000);
          break;
      }
      const int64_t want = quorvel_test::modelProject(c, start, pos);
      ASSERT_EQ(varpin::project(c, start, pos), want) << c << " " << pos;
      ASSERT_EQ(projector.project(read, c, start, pos), want)
          << c << " " << pos << " budget " << setup.budget;
    }
  }
}

TEST(ScanVariantLine, SubstringTestsOnTheWholeLine) {
  using Kind = varpin::LineKind;
  struct Case {
    const char* line;
    Kind want;
  } cases[] = {
      {"r\t1\tAC=1;AN=2", Kind::kRefAlt},
      {"r\t1\tAC=1,1", Kind::kAltAlt},
      {"r\t1\tAC=1,10", Kind::kAltAlt},
      {"r\t1\tAC=1;AN=2;AC=1,1", Kind::kRefAlt},
      {"r\t1\tAC=1,1;AC=1;AN=2", Kind::kRefAlt},
      {"r\t1\tAC=1;AN=2;AC=2", Kind::kSkip},
      {"r\t1\tMLEAC=2;AC=1;AN=2", Kind::kSkip},
      {"r\t1\tAC=20", Kind::kSkip},
      {"r\t1\tAC=1;DP=3;AN=2", Kind::kSkip},
      {"r\t1\tac=1;an=2", Kind::kSkip},
      {"r\t1\tAC=", Kind::kSkip},
      {"r\t1\txAC=1;AN=2", Kind::kRefAlt},
      {"r 1 AC=1;AN=2", Kind::kSkip},  // one field
      {"r\t1\tAC=1;AN=2\tLOWQUALITY", Kind::kSkip},
      {"r\t1\tAC=1;AN=2\tlowqual", Kind::kRefAlt},
      {"r\t1#\tAC=1;AN=2", Kind::kSkip},
  };
  for (const auto& c : cases) {
    std::string_view f[5];
    size_t n = 0;
    EXPECT_EQ(varpin::scanVariantLine(c.line, f, n), c.want) << c.line;
    EXPECT_EQ(quorvel_test::modelKind(c.line), c.want) << c.line;
  }
}

// Random lines over the bytes that matter, with the needles placed across
// the scanner's 16-byte blocks: same kind and fields as the model.
TEST(ScanVariantLine, AgreesWithModelOnRandomLines) {
  std::mt19937 rng(7);
  const char* pieces[] = {"A", "C",    "=", "W",       "\t",  "#",    "AC=",       "1",      ",",
                          ";", "AN=2", "2", "LOWQUAL", "LOW", "QUAL", "AC=1;AN=2", "AC=1,1", "x"};
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    size_t k = rng() % 12;
    for (size_t j = 0; j < k; ++j) t += pieces[rng() % 18];
    std::string_view f[5];
    size_t n = 0;
    varpin::LineKind got = varpin::scanVariantLine(t, f, n);
    ASSERT_EQ(got, quorvel_test::modelKind(t)) << t;
    if (got == varpin::LineKind::kSkip) continue;
    std::string_view want[5];
    size_t wn = frame::splitFields(t, '\t', want);
    ASSERT_EQ(n, std::min<size_t>(wn, 5)) << t;
    for (size_t j = 0; j < n; ++j) ASSERT_EQ(f[j], want[j]) << t << " field " << j;
  }
}

// Concatenation through one string (GCC 12 misreports chains of operator+
// on temporaries as overlapping copies).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

// The site table as written: (site, allele list) per line, in file order.
std::vector<std::pair<std::string, std::string>> writtenSites(const varpin::SiteTable& sites,
                                                              const varpin::AlignmentTable& table) {
  const int fd = ::memfd_create("sites", 0);
  EXPECT_GE(fd, 0);
  {
    frame::Output out(fd);
    EXPECT_TRUE(sites.write(out, table.chromosomes()));
    EXPECT_TRUE(out.flush());
  }
  std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
  std::vector<std::pair<std::string, std::string>> rows;
  for (size_t b = 0; b < text.size();) {
    const size_t e = text.find('\n', b);
    const std::string line = text.substr(b, e - b);
    const size_t tab = line.find('\t');
    rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    b = e + 1;
  }
  return rows;
}

// The table keeps the last line of each read name and finds every read,
// also after its index has grown many times.
TEST(AlignmentTable, LastLineWinsAndAllReadsAreFound) {
  varpin::AlignmentTable t;
  std::map<std::string, std::tuple<std::string, int64_t, std::string>> model;
  std::mt19937 rng(1);
  for (int i = 0; i < 50000; ++i) {
    std::string name = "read" + std::to_string(rng() % 30000);
    if (i % 997 == 0) name = std::string(300, 'n') + name;  // a long name
    std::string chr = "chr" + std::to_string(rng() % 5);
    int64_t start = static_cast<int64_t>(rng() % 100000);
    std::string cigar = std::to_string(rng() % 150 + 1) + "M";
    ASSERT_TRUE(
        loadLine(t, name + "\t" + chr + "\t" + std::to_string(start) + "\t" + cigar + "\textra")
            .empty());
    model[name] = {chr, start - 1, cigar};
  }
  t.finishLoad();
  EXPECT_EQ(t.size(), model.size());
  for (const auto& [name, v] : model) {
    varpin::AlignmentTable::Read r;
    ASSERT_TRUE(t.find(name, r)) << name;
    EXPECT_EQ(t.chromosomes().name(r.chromosome), std::get<0>(v));
    EXPECT_EQ(r.start, std::get<1>(v));
    EXPECT_EQ(r.cigar, std::get<2>(v));
  }
  varpin::AlignmentTable::Read r;
  EXPECT_FALSE(t.find("absent", r));
}

TEST(AlignmentTable, LinesThatAreNotStored) {
  varpin::AlignmentTable t;
  EXPECT_TRUE(loadLine(t, "").empty());
  EXPECT_FALSE(loadLine(t, "r\tchr\t5").empty());
  EXPECT_FALSE(loadLine(t, "r").empty());
  EXPECT_TRUE(loadLine(t, "\t\t\t").empty());  // four empty fields
  t.finishLoad();
  EXPECT_EQ(t.size(), 1u);
  varpin::AlignmentTable::Read r;
  ASSERT_TRUE(t.find("", r));
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(t.chromosomes().name(r.chromosome), "");
}

// The variant pass queues kept lines and changes the sites in line order:
// compared with the reference model over many lines, so that the queue
// wraps around many times. A quarter of the reads have long CIGARs (the
// indexed projection, its budget filled and forgotten), the VCF returns to
// reads in any order or on consecutive lines, and some reads are absent.
TEST(VariantPass, SameTableAsModelOverManyLines) {
  std::mt19937 rng(3);
  std::vector<std::string> tableLines;
  for (int i = 0; i < 200; ++i) {
    std::string cigar = "30M";
    if (i % 4 == 0) {
      cigar.clear();
      for (int k = 0; k < 40; ++k) {
        cigar += std::to_string(1 + rng() % 9);
        cigar += "MMIDN"[rng() % 5];
      }
    }
    tableLines.push_back(joined({"r", std::to_string(i), "\tchr", std::to_string(i % 3), "\t",
                                 std::to_string(i * 10 + 1), "\t", cigar}));
  }
  varpin::AlignmentTable table;
  quorvel_test::VarpinModel model;
  for (const auto& line : tableLines) {
    ASSERT_TRUE(loadLine(table, line).empty());
    model.alignmentLine(line);
  }
  table.finishLoad();
  varpin::SiteTable sites;
  varpin::VariantPass pass(table, sites, table.internChromosome(""));

  const char* bases[] = {"A", "C", "G", "T"};
  int read = 0;
  for (int i = 0; i < 5000; ++i) {
    // Some reads are absent; half the lines have the read of the line before.
    if (i == 0 || rng() % 2 == 0) read = static_cast<int>(rng() % 220);
    const int64_t pos = static_cast<int64_t>(rng() % 130) - 2;  // some fall outside the footprint
    const std::string ref = bases[rng() % 4], a1 = bases[rng() % 4], a2 = bases[rng() % 4];
    const bool refAlt = rng() % 3 != 0;
    const std::string line =
        joined({"r", std::to_string(read), "\t", std::to_string(pos), "\t.\t", ref, "\t",
                refAlt ? a1 : a1 + "," + a2, "\t.\tPASS\t", refAlt ? "AC=1;AN=2" : "AC=1,1"});
    ASSERT_TRUE(pass.line(line).empty());
    model.vcfLine(line);
  }
  pass.finish();

  std::string got;
  for (const auto& [site, list] : writtenSites(sites, table)) got += site + "\t" + list + "\n";
  EXPECT_EQ(got, model.table());
}

// What a write of the result file writes.
template <class Write>
std::string writtenText(Write&& write) {
  const int fd = ::memfd_create("sites", 0);
  EXPECT_GE(fd, 0);
  {
    frame::Output out(fd);
    EXPECT_TRUE(write(out));
    EXPECT_TRUE(out.flush());
  }
  std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
  return text;
}

using Warnings = std::vector<std::pair<uint64_t, std::string>>;

std::unique_ptr<frame::Input> textInput(const std::string& text) {
  // Pieces of odd sizes, so that batches and rounds begin anywhere.
  return std::make_unique<frame::Input>(std::make_unique<quorvel_test::MemorySource>(text, 777),
                                        "in");
}

// A run on worker threads in rounds of small batches (many rounds) gives
// the model's table, and the one-thread path's warnings in its order with
// its line numbers, at 1, 2 and 7 workers. Read names come back in later
// batches with another chromosome and start (the last line wins), few
// sites gather the variants of many reads all over the VCF (their alleles
// keep the order of first sight), and bad lines of both inputs warn.
TEST(Threaded, SameAsModelAndOneThreadAtOneTwoAndSevenWorkers) {
  std::mt19937 rng(5);
  const char* bases[] = {"A", "C", "G", "T", "AC"};
  std::string tableText, vcfText;
  for (int i = 0; i < 1200; ++i) {
    if (i % 97 == 0) tableText += joined({"short", std::to_string(i), "\n"});
    if (i % 89 == 0)  // a SAM record without its header
      tableText += joined({"s", std::to_string(i), "\t0\tchr1\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n"});
    if (i % 131 == 0) tableText += "\n";
    std::string cigar = i % 3 == 0 ? "10M5N20M" : "30M";
    if (i % 11 == 0) {
      cigar.clear();
      for (int k = 0; k < 30; ++k) {
        cigar += std::to_string(1 + rng() % 6);
        cigar += "MMIDN"[rng() % 5];
      }
    }
    // A name from a few batches before (the same round or the one before)
    // or from several rounds before.
    const int read =
        rng() % 3 == 0 ? std::max(0, i - 5 - static_cast<int>(rng() % 60)) % 300 : i % 300;
    tableText += joined({"r", std::to_string(read), "\tchr", std::to_string(rng() % 4), "\t",
                         std::to_string(1 + rng() % 12), "\t", cigar, "\n"});
  }
  vcfText = "##fileformat=VCFv4.2\n#CHROM\tPOS\n";
  for (int i = 0; i < 8000; ++i) {
    const std::string read = joined({"r", std::to_string(rng() % 330)});  // some absent
    const std::string pos = std::to_string(static_cast<int>(rng() % 40) - 1);
    const std::string ref = bases[rng() % 5], a1 = bases[rng() % 5], a2 = bases[rng() % 5];
    if (i % 211 == 0) {
      vcfText += joined({read, "\t", pos, "\tAC=1;AN=2\n"});  // kept, too few fields
    } else if (i % 53 == 0) {
      vcfText += joined({read, "\t", pos, "\t.\tA\tG\t.\tPASS\tAC=1;AF=0.500;AN=2\n"});
    } else if (i % 17 == 0) {
      vcfText += joined({read, "\t", pos, "\t.\tA\tG\t.\tLOWQUAL\tAC=1;AN=2\n"});
    } else if (rng() % 3 == 0) {
      vcfText += joined({read, "\t", pos, "\t.\t", ref, "\t", a1, ",", a2, "\t.\tPASS\tAC=1,1\n"});
    } else {
      vcfText += joined({read, "\t", pos, "\t.\t", ref, "\t", a1, "\t.\tPASS\tAC=1;AN=2\n"});
    }
  }

  // The one-thread path and the model.
  quorvel_test::VarpinModel model;
  Warnings want;
  frame::NoteTally wantSamLike;
  varpin::AlignmentTable serialTable;
  {
    auto in = textInput(tableText);
    ASSERT_TRUE(frame::forEachLine(*in, frame::seqTrim, [&](std::string_view line) {
      model.alignmentLine(line);
      const std::string_view why =
          varpin::loadAlignmentLine(serialTable, line, in->lineNumber(), wantSamLike);
      if (!why.empty()) want.emplace_back(in->lineNumber(), std::string(why));
    }));
    serialTable.finishLoad();
  }
  varpin::SiteTable serialSites;
  varpin::VariantNotes wantNotes;
  {
    auto in = textInput(vcfText);
    varpin::VariantPass pass(serialTable, serialSites, serialTable.internChromosome(""));
    ASSERT_TRUE(frame::forEachLine(*in, frame::seqTrim, [&](std::string_view line) {
      model.vcfLine(line);
      const std::string_view why = pass.line(line);
      if (!why.empty()) want.emplace_back(in->lineNumber(), std::string(why));
    }));
    pass.finish();
    wantNotes = pass.takeNotes();
  }
  // Every kind of note is met, not first on line 1.
  for (const frame::NoteTally& n :
       {wantSamLike, serialTable.replacedAlignments(), wantNotes.unknownRead, wantNotes.unreadAc1})
    ASSERT_GT(n.count, 3u);
  EXPECT_EQ(wantSamLike.first, 2u);  // after "short0"
  EXPECT_GT(wantNotes.unreadAc1.first, 3u);
  const std::string table = model.table();
  ASSERT_EQ(writtenText([&](frame::Output& out) {
              return serialSites.write(out, serialTable.chromosomes());
            }),
            table);
  ASSERT_GT(want.size(), 40u);  // both inputs warn, all over

  // Rounds of small batches, and with every line of 40 bytes or more a
  // round of its own, handled where the line reader holds it; with no
  // worker, the same handlers in turn on this thread (varpin at -@ 1).
  for (const frame::RoundLimits limits :
       {frame::RoundLimits{300, 2}, frame::RoundLimits{300, 2, 40}})
    for (unsigned threads : {0u, 1u, 2u, 7u}) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(limits.lineBytes);
      frame::Pool pool(threads);
      ASSERT_EQ(pool.workers(), threads);
      Warnings got;
      const varpin::LineWarn warn = [&](uint64_t line, std::string_view what) {
        got.emplace_back(line, std::string(what));
      };
      varpin::AlignmentTable t(16);
      frame::NoteTally samLike;
      ASSERT_TRUE(varpin::loadTable(*textInput(tableText), t, pool, warn, samLike, limits));
      EXPECT_EQ(t.size(), model.reads());
      std::vector<varpin::SiteTable> sites(varpin::sitePartsForThreads(threads));
      varpin::VariantNotes notes;
      ASSERT_TRUE(varpin::variantPass(*textInput(vcfText), t, t.internChromosome(""), sites, pool,
                                      warn, notes, limits));
      // The notes: the same counts and first lines as on one thread.
      const auto same = [](const frame::NoteTally& a, const frame::NoteTally& b) {
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.first, b.first);
      };
      same(samLike, wantSamLike);
      same(t.replacedAlignments(), serialTable.replacedAlignments());
      same(notes.unknownRead, wantNotes.unknownRead);
      same(notes.unreadAc1, wantNotes.unreadAc1);
      EXPECT_EQ(notes.dataLines.first, wantNotes.dataLines.first);
      EXPECT_EQ(notes.kept, wantNotes.kept);
      EXPECT_EQ(writtenText([&](frame::Output& out) {
                  return varpin::SiteTable::write(out, t.chromosomes(), sites, &pool);
                }),
                table);
      EXPECT_EQ(got, want);
    }
}

// A VCF none of whose lines is kept (every call AC=2): its data lines are
// counted in full, from the first, on one thread and in rounds alike.
TEST(Threaded, NoneKeptCountsEveryDataLine) {
  varpin::AlignmentTable serialTable;
  serialTable.finishLoad();
  std::string vcfText = "##fileformat=VCFv4.2\n#CHROM\tPOS\n";
  for (int i = 0; i < 3000; ++i)
    vcfText += joined({"r", std::to_string(i), "\t5\t.\tA\tG\t.\tPASS\tAC=2;AN=2\n"});
  varpin::SiteTable serialSites;
  varpin::VariantPass pass(serialTable, serialSites, serialTable.internChromosome(""));
  ASSERT_TRUE(frame::forEachLine(*textInput(vcfText), frame::seqTrim,
                                 [&](std::string_view line) { pass.line(line); }));
  pass.finish();
  const varpin::VariantNotes want = pass.takeNotes();
  EXPECT_EQ(want.kept, 0u);
  EXPECT_EQ(want.dataLines.count, 3000u);
  EXPECT_EQ(want.dataLines.first, 3u);
  for (unsigned threads : {0u, 1u, 3u}) {
    frame::Pool pool(threads);
    varpin::AlignmentTable t(4);
    t.finishLoad();
    std::vector<varpin::SiteTable> sites(varpin::sitePartsForThreads(threads));
    varpin::VariantNotes notes;
    ASSERT_TRUE(varpin::variantPass(
        *textInput(vcfText), t, t.internChromosome(""), sites, pool,
        [](uint64_t, std::string_view) {}, notes, frame::RoundLimits{500, 2}));
    EXPECT_EQ(notes.kept, 0u);
    EXPECT_EQ(notes.dataLines.count, want.dataLines.count);
    EXPECT_EQ(notes.dataLines.first, want.dataLines.first);
  }
}

// A read failure ends the pass after the lines before it were handled, in
// turn (no worker) and in rounds alike.
TEST(Threaded, ReadFailureAfterTheLinesBeforeIt) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += joined({"r", std::to_string(i), "\tchr1\t5\t10M\n"});
  for (unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    frame::Pool pool(workers);
    varpin::AlignmentTable t(4);
    frame::Input in(std::make_unique<quorvel_test::MemorySource>(text, 1000, true), "in");
    frame::NoteTally samLike;
    EXPECT_FALSE(varpin::loadTable(
        in, t, pool, [](uint64_t, std::string_view) {}, samLike, frame::RoundLimits{500, 2}));
    EXPECT_EQ(t.size(), 2000u);
  }
}

// --parse-vcf on worker threads: the header read first, every worker's
// parser with its own copy of it, the pass going on from the first data
// line; the same table and warnings as on one thread, for data lines of
// every kind (AC/AN in any order, GT only, LowQual, rejected lines) spread
// over many small batches.
TEST(Threaded, ParsedVcfFieldsAsOnOneThread) {
  std::string tableText;
  for (int i = 0; i < 50; ++i)
    tableText += joined({"r", std::to_string(i), "\tchr", std::to_string(i % 3), "\t",
                         std::to_string(i * 10 + 1), "\t20M5N20M\n"});
  const char* kinds[] = {
      "\t.\tA\tG\t50\tPASS\tAC=1;AF=0.500;AN=2;DP=9\tGT:DP\t0/1:9",
      "\t.\tA\tC,G\t50\tPASS\tAB=0.5;AC=1,1;AF=0.5,0.5;AN=2\tGT:DP\t1/2:9",
      "\t.\tA\tG\t50\tLowQual\tAC=1;AF=0.500;AN=2\tGT:DP\t0/1:9",
      "\t.\tA\tG\t50\t.\tDP=9;AC=2;AN=2\tGT:DP\t1/1:9",
      "\t.\tT\tC\t50\t.\tXY=3\tGT:DP\t1|0:4",
      "\t.\tT\tC\t50\t.\t.\tGT:DP\t0/x:4",
      "\t.\tT\tC\t50",
      "\t.\tT\tC,A\t50\t.\tNEW=1\tGT:NEWF\t2/1:z",
  };
  std::string vcfText =
      "##fileformat=VCFv4.2\n##FILTER=<ID=LowQual,Description=\"low\">\n"
      "##contig=<ID=r0>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i)
    vcfText += joined({"r", std::to_string(rng() % 55), "\t", std::to_string(rng() % 45 + 1),
                       kinds[rng() % 8], "\n"});

  varpin::AlignmentTable serialTable;
  {
    auto in = textInput(tableText);
    ASSERT_TRUE(frame::forEachLine(*in, frame::seqTrim, [&](std::string_view line) {
      ASSERT_TRUE(loadLine(serialTable, line).empty());
    }));
    serialTable.finishLoad();
  }
  Warnings want;
  varpin::SiteTable serialSites;
  varpin::VariantNotes wantNotes;
  {
    auto in = textInput(vcfText);
    varpin::VcfHeader header;
    frame::RoundStart start;
    const varpin::HeaderRead h = varpin::readVcfHeader(*in, header, start);
    ASSERT_TRUE(h.data && h.warning.empty());
    EXPECT_EQ(start.linesBefore, 4u);
    varpin::VariantPass pass(serialTable, serialSites, serialTable.internChromosome(""),
                             varpin::LineRules{"LowQual", &header});
    const auto body = [&](std::string_view line) {
      const std::string_view why = pass.line(line);
      if (!why.empty()) want.emplace_back(in->lineNumber(), std::string(why));
    };
    body(frame::seqTrim(start.line));
    ASSERT_TRUE(frame::forEachLine(*in, frame::seqTrim, body));
    pass.finish();
    wantNotes.add(pass.takeNotes(), start.linesBefore);
  }
  // Reads r50 to r54 are not in the table; the first data line is line 5.
  ASSERT_GT(wantNotes.unknownRead.count, 10u);
  EXPECT_EQ(wantNotes.dataLines.first, 5u);
  EXPECT_EQ(wantNotes.unreadAc1.count, 0u);  // the fields are read, not the text
  const std::string table = writtenText(
      [&](frame::Output& out) { return serialSites.write(out, serialTable.chromosomes()); });
  ASSERT_GT(want.size(), 300u);
  ASSERT_NE(table.find(",G\n"), std::string::npos);  // alt/alt sites, and ref/alt ones:
  ASSERT_NE(table.find("T,C"), std::string::npos);

  for (unsigned threads : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(threads);
    frame::Pool pool(threads);
    Warnings got;
    const varpin::LineWarn warn = [&](uint64_t line, std::string_view what) {
      got.emplace_back(line, std::string(what));
    };
    varpin::AlignmentTable t(16);
    frame::NoteTally samLike;
    ASSERT_TRUE(varpin::loadTable(*textInput(tableText), t, pool, warn, samLike, {300, 2}));
    std::vector<varpin::SiteTable> sites(varpin::sitePartsForThreads(threads));
    auto in = textInput(vcfText);
    varpin::VcfHeader header;
    frame::RoundStart start;
    ASSERT_TRUE(varpin::readVcfHeader(*in, header, start).data);
    varpin::VariantNotes notes;
    ASSERT_TRUE(varpin::variantPass(*in, t, t.internChromosome(""), sites, pool, warn, notes,
                                    {300, 2}, varpin::LineRules{"LowQual", &header}, &start));
    // Numbered from the input's first line, as on one thread.
    EXPECT_EQ(notes.unknownRead.count, wantNotes.unknownRead.count);
    EXPECT_EQ(notes.unknownRead.first, wantNotes.unknownRead.first);
    EXPECT_EQ(notes.dataLines.first, wantNotes.dataLines.first);
    EXPECT_EQ(notes.kept, wantNotes.kept);
    EXPECT_EQ(writtenText([&](frame::Output& out) {
                return varpin::SiteTable::write(out, t.chromosomes(), sites, &pool);
              }),
              table);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
