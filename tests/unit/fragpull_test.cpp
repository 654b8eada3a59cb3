#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "frame/run.hpp"
#include "tests/support/memory_source.hpp"
#include "tests/support/models.hpp"
#include "tools/fragpull/fasta_store.hpp"
#include "tools/fragpull/regions.hpp"

using fragpull::Cut;
using fragpull::FastaStore;

namespace {

// Feeds a FASTA text to the store line by line, as forEachLine would:
// split at line feeds, the text after the last one included.
FastaStore build(const std::string& fasta) {
  FastaStore s;
  size_t p = 0;
  for (;;) {
    size_t q = fasta.find('\n', p);
    fragpull::storeLine(s, frame::lfTrim(std::string_view(fasta).substr(p, q - p)));
    if (q == std::string::npos) break;
    p = q + 1;
  }
  return s;
}

enum class Mode { kCopied, kMapped };
const Mode kModes[] = {Mode::kCopied, Mode::kMapped};
const char* modeName(Mode m) { return m == Mode::kMapped ? "mapped" : "copied"; }

// A store built as main builds it, through the frame's line reader: the
// lines copied into the arena (read in small pieces, so that lines cross
// the reader's buffer), or left in a private mapping of the text,
// as Run::openMapped gives a plain file (the Input unmaps it). An empty text
// is never mapped, as by openMapped. The input lives as long as the store.
struct Built {
  std::unique_ptr<frame::Input> in;
  FastaStore store;
};

std::unique_ptr<frame::Input> mappedInput(const std::string& text) {
  return frame::mappedCopy(text, "in.fa");
}

std::unique_ptr<Built> buildIn(const std::string& fasta, Mode mode) {
  auto b = std::make_unique<Built>();
  if (mode == Mode::kMapped && !fasta.empty()) {
    b->in = mappedInput(fasta);
    EXPECT_TRUE(b->in && b->in->mapped());
    if (!b->in) return nullptr;
  } else {
    b->in = std::make_unique<frame::Input>(std::make_unique<quorvel_test::MemorySource>(fasta, 3),
                                           "in.fa", 5);
    b->in->setSizeHint(fasta.size());
  }
  fragpull::readFrom(b->store, *b->in);
  EXPECT_TRUE(frame::forEachLine(*b->in, frame::lfTrim,
                                 [&](std::string_view l) { fragpull::storeLine(b->store, l); }));
  EXPECT_EQ(b->store.lines.mapped(), mode == Mode::kMapped && !fasta.empty());
  return b;
}

// Line i (i < seq.lineCount()) of a sequence.
std::string_view lineOf(const FastaStore& s, const frame::SequenceLines& seq, uint64_t i) {
  const frame::LineRun& r = seq.run(seq.runOf(i));
  return s.lines.bytes(r.lineOffset(i), r.lineLength(i));
}

std::vector<std::string> linesOf(const FastaStore& s, const std::string& name) {
  std::vector<std::string> out;
  frame::SequenceLines seq;
  if (!s.linesOf(name, seq)) return out;
  for (uint64_t i = 0; i < seq.lineCount(); ++i) out.emplace_back(lineOf(s, seq, i));
  return out;
}

frame::SequenceLines seqOf(const FastaStore& s, const std::string& name) {
  frame::SequenceLines seq;
  EXPECT_TRUE(s.linesOf(name, seq)) << name;
  return seq;
}

struct Result {
  bool ok;
  std::string out;  // the record, or the reason
};

Result cut(const FastaStore& s, const std::string& line) {
  std::vector<Cut> cuts;
  std::string why, out;
  bool ok = fragpull::cutRecord(s, line, cuts, why, [&](std::string_view b) { out += b; });
  if (!ok) {
    EXPECT_EQ(out, "") << "bytes written for a rejected line: " << line;
    return {false, why};
  }
  return {true, out};
}

using Lines = std::vector<std::string>;

// The store keeps each line as lfTrim left it, under the name of the last
// header; duplicate names continue one list.
TEST(FragpullStore, NamesAndLines) {
  FastaStore s = build(
      "NNNN\n"
      ">chr1 assembled contig\nAAAA\n"
      ">>x\nGATC\n>x>\nCTAG\n"
      ">\nTTTT\n"
      "ACG>TTA\nCCCC\n"
      ">only_header\n"
      ">chr2\r\nACGT\r\n\nTGCA\r\n  \t\n"
      ">chr1 assembled contig\nAAAAAA\n"
      ">tail_header");
  struct {
    std::string name;
    Lines want;
  } cases[] = {
      {"", {"NNNN", "TTTT"}},  // before the first header, and after a lone '>'
      {"chr1 assembled contig", {"AAAA", "AAAAAA"}},
      {"x", {"GATC", "CTAG"}},
      {"ACGTTA", {"CCCC"}},
      {"chr2\r", {"ACGT\r", "TGCA\r", "  \t"}},
      {"only_header", {}},
      {"tail_header", {}},
      {"chr2", {}},
      {"chr1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(s, c.name), c.want) << '"' << c.name << '"';
  EXPECT_EQ(s.lines.size(), 5u);
  EXPECT_EQ(seqOf(s, "chr1 assembled contig").width(), 4u);
  EXPECT_EQ(seqOf(s, "chr2\r").width(), 5u);
}

TEST(FragpullStore, EmptyInput) {
  FastaStore s = build("");
  EXPECT_EQ(s.lines.size(), 0u);
  EXPECT_EQ(s.lines.copiedBytes(), 0u);
}

// Many names: the name table grows while names are added and repeated, and
// every name still finds its own lines; names that differ only in a byte
// or a trailing carriage return stay apart.
TEST(FragpullStore, ManyNames) {
  std::string fa = "NNN\n";
  const int kNames = 5000;
  for (int i = 0; i < kNames; ++i)
    fa += ">s" + std::to_string(i) + "\nA" + std::to_string(i) + "\n";
  for (int i = 0; i < kNames; i += 7) fa += ">s" + std::to_string(i) + "\nB\n";
  fa += ">s1\r\nCR\n";
  FastaStore s = build(fa);
  EXPECT_EQ(s.lines.size(), static_cast<size_t>(kNames) + 2);
  for (int i = 0; i < kNames; ++i) {
    const std::string number = std::to_string(i);
    Lines want = {std::string("A").append(number)};
    if (i % 7 == 0) want.push_back("B");
    ASSERT_EQ(linesOf(s, std::string("s").append(number)), want) << i;
  }
  EXPECT_EQ(linesOf(s, ""), Lines{"NNN"});
  EXPECT_EQ(linesOf(s, "s1\r"), Lines{"CR"});
  EXPECT_EQ(linesOf(s, std::string("s").append(std::to_string(kNames))), Lines{});
  EXPECT_EQ(linesOf(s, "s01"), Lines{});
}

// The index stays a few words per sequence for fixed-width FASTA, however
// long, and lines of another name in between split a repeated name.
TEST(FragpullStore, FixedWidthSequenceIsOneRun) {
  std::string fa = ">a\n";
  for (int i = 0; i < 1000; ++i) fa += std::string(60, "ACGT"[i % 4]) + "\n";
  fa += "ACG\n>b\nTT\n>a\nGG\n";
  FastaStore s = build(fa);
  const frame::SequenceLines a = seqOf(s, "a");
  EXPECT_EQ(a.lineCount(), 1002u);
  EXPECT_EQ(a.runCount(), 2u);
  EXPECT_EQ(lineOf(s, a, 999), std::string(60, 'T'));
  EXPECT_EQ(lineOf(s, a, 1000), "ACG");
  EXPECT_EQ(lineOf(s, a, 1001), "GG");
}

// Mapped, the store copies no line: each stored line is the
// file's own bytes at its offset, a fixed-width sequence is still one run
// (its pitch takes in the line feed), and an empty line or a header between
// lines of one name starts a new run there though the copied lines run on.
// Regions across those breaks, over CRLF lines and wider lines, and up to a
// last line without its line feed, cut the same bytes in both modes.
TEST(FragpullStore, MappedLinesStayInPlace) {
  std::string fa = ">a\n";
  for (int i = 0; i < 100; ++i) fa += std::string(60, "ACGT"[i % 4]) + "\n";
  fa += "\n" + std::string(60, 'N') + "\n";                         // an empty line inside a
  fa += ">b\r\nGATT\r\nACA\r\n>a\n" + std::string(60, 'M') + "\n";  // a goes on after b
  fa += "WIDERTHANTHEWIDTH" + std::string(60, 'w') + "\n" + std::string(30, 'e');
  auto mapped = buildIn(fa, Mode::kMapped);
  auto copied = buildIn(fa, Mode::kCopied);
  ASSERT_TRUE(mapped && copied);
  const FastaStore& m = mapped->store;
  EXPECT_EQ(m.lines.copiedBytes(), 0u);
  const std::string_view file = mapped->in->mapping();
  ASSERT_EQ(file, fa);

  // Every stored line is a whole line of the file, in file order.
  for (const char* name : {"a", "b\r"}) {
    const frame::SequenceLines seq = seqOf(m, name);
    size_t next = 0;
    for (uint64_t i = 0; i < seq.lineCount(); ++i) {
      std::string_view l = lineOf(m, seq, i);
      ASSERT_GE(l.data(), file.data() + next) << name << ' ' << i;
      const size_t off = static_cast<size_t>(l.data() - file.data());
      ASSERT_LE(off + l.size(), file.size());
      EXPECT_TRUE(off == 0 || file[off - 1] == '\n') << name << ' ' << i;
      EXPECT_TRUE(off + l.size() == file.size() || file[off + l.size()] == '\n')
          << name << ' ' << i;
      next = off + l.size();
    }
    EXPECT_EQ(linesOf(m, name), linesOf(copied->store, name)) << name;
  }
  const frame::SequenceLines a = seqOf(m, "a");
  EXPECT_EQ(a.run(0).count, 100u);
  EXPECT_EQ(a.run(0).pitch, 61u);
  EXPECT_EQ(a.run(0).width, 60u);
  // The 100 lines; the one after the empty line with the M line after b (a
  // run of two lines sets its pitch by its second); the wider line with the
  // last one. Copied (the empty line is not), the N line joins the first
  // run, and the M line and the wider one make a run.
  EXPECT_EQ(a.runCount(), 3u);
  EXPECT_EQ(a.run(1).count, 2u);
  EXPECT_EQ(seqOf(copied->store, "a").runCount(), 3u);
  EXPECT_EQ(seqOf(copied->store, "a").run(0).pitch, 60u);  // copied lines lie back to back

  const char* lines[] = {
      "r\ta\t.\t.\t1_6000",    "r\ta\t.\t.\t5941_6060", "r\ta\t.\t.\t59_62|6001_6002",
      "r\ta\t.\t.\t6055_6125", "r\ta\t.\t.\t6100_6240", "r\ta\t.\t.\t6170_6210",
      "r\ta\t.\t.\t6241_6270", "r\ta\t.\t.\t6200_6271", "r\ta\t.\t.\t6119_6124",
      "r\ta\t.\t.\t6209_6210", "r\ta\t.\t.\t6210_6211", "r\tb\r\t.\t.\t1_4",
      "r\tb\r\t.\t.\t3_8",     "r\tb\r\t.\t.\t4_9",     "r\tb\r\t.\t.\t6_6",
      "r\tb\r\t.\t.\t10_10",
  };
  for (const char* line : lines) {
    Result r = cut(m, line), want = cut(copied->store, line);
    EXPECT_EQ(r.ok, want.ok) << line;
    EXPECT_EQ(r.out, want.out) << line;
  }
  EXPECT_EQ(cut(m, "r\ta\t.\t.\t5999_6063").out, ">r\nTT" + std::string(60, 'N') + "MMM\n");
  EXPECT_EQ(cut(m, "r\ta\t.\t.\t6119_6124").out, ">r\nMMWIDE\n");
  EXPECT_EQ(cut(m, "r\ta\t.\t.\t6178_6183").out, ">r\nwwweee\n");
  EXPECT_EQ(cut(m, "r\ta\t.\t.\t6209_6210").out, ">r\nee\n");
  EXPECT_FALSE(cut(m, "r\ta\t.\t.\t6210_6211").ok);
  EXPECT_EQ(cut(m, "r\tb\r\t.\t.\t4_9").out, ">r\nT\rACA\r\n");
}

// main's own path: Run::openMapped maps a plain FASTA file and the store keeps
// its lines there; an empty file is read, not mapped. Both cut as copied.
TEST(FragpullStore, OpenMappedFileAsMainDoes) {
  char* argv[] = {const_cast<char*>("fragpull"), nullptr};
  frame::Run run("fragpull", 1, argv);
  const std::string texts[] = {">s\nACGTA\nCGTAC\r\nG", ""};
  for (const std::string& text : texts) {
    char path[] = "/tmp/fragpull_mapped_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    frame::Input& in = run.openMapped(path);
    ::unlink(path);
    EXPECT_EQ(in.mapped(), !text.empty());
    FastaStore s;
    fragpull::readFrom(s, in);
    ASSERT_TRUE(frame::forEachLine(in, frame::lfTrim,
                                   [&](std::string_view l) { fragpull::storeLine(s, l); }));
    EXPECT_EQ(s.lines.mapped(), !text.empty());
    if (!text.empty()) {
      EXPECT_EQ(s.lines.copiedBytes(), 0u);
    }
    auto copied = buildIn(text, Mode::kCopied);
    for (const char* line :
         {"r\ts\t.\t.\t1_11", "r\ts\t.\t.\t4_7|11_11", "r\ts\t.\t.\t1_12", "r\ts\t.\t.\t12_12"}) {
      Result r = cut(s, line), want = cut(copied->store, line);
      EXPECT_EQ(r.ok, want.ok) << line;
      EXPECT_EQ(r.out, want.out) << line;
    }
    if (!text.empty()) {
      EXPECT_EQ(cut(s, "r\ts\t.\t.\t4_7|11_11").out, ">r\nTACGG\n");
    }
  }
}

// A random FASTA text of every shape the header-driven index must tell from
// fixed-width records: lines before the first header, a '>' inside a line,
// a lone '>', repeated names, empty lines, CRLF line ends, ragged lines,
// short and long last lines, one odd line deep inside a long record (one
// byte short, one byte long, the two together so the line feeds after them
// add up again, two lines run into one), a line of '>'s, no final line feed.
std::string randomFasta(std::mt19937& rng, int maxLines) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto bases = [&](int n) {
    std::string b;
    for (int j = 0; j < n; ++j) b += "ACGTN \r"[pick(0, 9) < 9 ? pick(0, 4) : pick(5, 6)];
    return b;
  };
  std::string fa;
  if (pick(0, 5) == 0) fa += bases(pick(1, 5)) + "\n";
  const char* names[] = {"a", "b", "c\r", "a b"};
  const int records = pick(1, 5);
  for (int rec = 0; rec < records; ++rec) {
    switch (pick(0, 9)) {
      case 0:
        fa += "AC>" + std::string(names[pick(0, 3)]) + "\n";  // a header: ACa
        break;
      case 1:
        fa += ">\n";
        break;
      default:
        fa += ">" + std::string(names[pick(0, 3)]) + (pick(0, 4) == 0 ? ">x" : "") + "\n";
    }
    const int width = pick(1, 9);
    const int nlines = pick(0, maxLines);
    const int odd = pick(0, 3) == 0 ? pick(0, nlines) : -1;
    const int oddKind = pick(0, 5);
    const std::string end = pick(0, 5) == 0 ? "\r\n" : "\n";
    for (int i = 0; i < nlines; ++i) {
      int len = width;
      if (i == nlines - 1 && pick(0, 1) == 0) len = pick(1, width);  // a short last line
      std::string line = bases(len);
      if (i == odd) {
        switch (oddKind) {
          case 0:
            if (line.size() > 1) line.pop_back();
            break;
          case 1:
            line += 'G';
            break;
          case 2:  // one short, the next one long: the line feeds after add up
            if (line.size() > 1) line.pop_back();
            line += end + bases(width + 1);
            ++i;
            break;
          case 3:  // two lines as one
            line += 'T' + bases(width);
            ++i;
            break;
          case 4:
            line = "";  // an empty line
            break;
          default:
            line = std::string(pick(1, 3), '>');
        }
      }
      fa += line + end;
    }
  }
  if (!fa.empty() && pick(0, 3) == 0) fa.pop_back();
  return fa;
}

// The two stores hold the same sequences in the same order, with the same
// names and the same runs of lines.
void expectSameStore(const FastaStore& want, const FastaStore& got, const std::string& fa) {
  const frame::LineStore& a = want.lines;
  const frame::LineStore& b = got.lines;
  ASSERT_EQ(a.size(), b.size()) << fa;
  ASSERT_EQ(a.irregularCount(), b.irregularCount()) << fa;
  for (uint32_t id = 0; id < a.size(); ++id) {
    std::string sa, sb;
    const std::string name(b.name(id, sb));
    ASSERT_EQ(a.name(id, sa), name) << fa;
    EXPECT_EQ(b.find(name), id) << fa;
    const frame::SequenceLines x = a.lines(id), y = b.lines(id);
    ASSERT_EQ(x.lineCount(), y.lineCount()) << fa;
    ASSERT_EQ(x.width(), y.width()) << fa;
    ASSERT_EQ(x.length(), y.length()) << fa;
    ASSERT_EQ(x.runCount(), y.runCount()) << fa;
    for (size_t r = 0; r < x.runCount(); ++r) {
      const frame::LineRun &u = x.run(r), &v = y.run(r);
      ASSERT_EQ(std::tie(u.firstLine, u.offset, u.count, u.width, u.lastLength, u.pitch),
                std::tie(v.firstLine, v.offset, v.count, v.width, v.lastLength, v.pitch))
          << "sequence " << id << " run " << r << '\n'
          << fa;
    }
  }
}

// Mapped, the header-driven index (storeMapped) leaves the store exactly as
// the lines one by one leave it.
TEST(FragpullStore, HeaderIndexMatchesLineByLine) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    const std::string fa = randomFasta(rng, round % 3 == 0 ? 400 : 12);
    if (fa.empty()) continue;
    auto byLines = buildIn(fa, Mode::kMapped);
    ASSERT_TRUE(byLines);
    FastaStore indexed;
    fragpull::readFrom(indexed, *byLines->in);
    fragpull::storeMapped(indexed, byLines->in->mapping());
    ASSERT_NO_FATAL_FAILURE(expectSameStore(byLines->store, indexed, fa));
  }
}

// The index built in pieces on the workers, the text cut at the line start
// at or after each i / pieces of it, for every count of pieces up to one a
// byte: so every line start of the fixture is a cut, alone and with others,
// and a record's lines are joined across one cut and across many. The
// store is the one-piece index's, ids and repeated names included.
TEST(FragpullStore, PiecesMatchOnePiece) {
  std::string wide;  // a record of many lines of one width, with a short last one
  for (int i = 0; i < 9; ++i) wide += "ACGTACG\n";
  const std::string fixtures[] = {
      ">a\n" + wide + "ACG\n>b\nAC\nACGT\nA\n>c\n" + wide,      // ragged, no short last line
      ">a\nACGT\nACGT\nAC\n>b\nACG\n>a\nACGTACGT\nA\n>b\nA\n",  // names repeated
      ">e\n>a\nACGT\n>f\n\n>g\n>a\nAC\n>h",                     // empty records, no final line feed
      ">a\nACGT\nAC",                                           // no final line feed
      "ACGT\nAC\n>x>y\nACGT\n\nACGT\nA\n>\nAC\nACGT\n",  // lines before a header, empty lines
      ">a\r\nACGT\r\nACGT\r\nA\r\n>b\r\nAC\r\nACG\r\n",  // CR LF
      ">a\nACGTACGT\nACGT\nACGTACGT\nACGTACGT\nACG>T\nACGTACGT\nACGTACGTA\n",  // ragged, '>' inside
      ">a\n" + wide + ">b\n" + wide + "ACGTACGTACGT\n" + wide,
  };
  // And random ones (randomFasta), cut into up to 40 pieces.
  std::vector<std::string> cases(std::begin(fixtures), std::end(fixtures));
  const size_t fixtureCount = cases.size();
  std::mt19937 rng(17);
  for (int i = 0; i < 200; ++i) cases.push_back(randomFasta(rng, 12));
  frame::Pool pool(3);
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::string& fa = cases[c];
    if (fa.empty()) continue;
    auto in = mappedInput(fa);
    ASSERT_TRUE(in && in->mapped());
    FastaStore one;
    fragpull::readFrom(one, *in);
    fragpull::storeMapped(one, in->mapping());
    const size_t most = c < fixtureCount ? fa.size() + 1 : std::min<size_t>(fa.size() + 1, 40);
    for (size_t pieces = 2; pieces <= most; ++pieces) {
      FastaStore cut;
      fragpull::readFrom(cut, *in);
      fragpull::storeMapped(cut, in->mapping(), &pool, pieces);
      ASSERT_NO_FATAL_FAILURE(
          expectSameStore(one, cut, fa + "\nin pieces: " + std::to_string(pieces)));
    }
  }
}

// The region arithmetic against the table of a 60-column sequence, with the
// lines copied and mapped (one line feed between lines).
TEST(FragpullCut, SixtyColumnTable) {
  std::string seq;
  for (int i = 0; i < 250; ++i) seq += static_cast<char>('?' + i % 60);  // no '>' among them
  std::string fa = ">s\n";
  for (size_t p = 0; p < seq.size(); p += 60) fa += seq.substr(p, 60) + "\n";
  auto bytes = [&](size_t from, size_t to) { return seq.substr(from - 1, to - from + 1); };
  struct {
    const char* regions;
    std::string want;
  } cases[] = {
      {"5_10", bytes(5, 10)},
      {"1_1", bytes(1, 1)},
      {"60_60", bytes(60, 60)},
      {"61_61", bytes(61, 61)},
      {"1_60", bytes(1, 60)},
      {"61_120", bytes(61, 120)},
      {"60_61", bytes(60, 61)},
      {"55_65", bytes(55, 65)},
      {"30_200", bytes(30, 200)},
      {"5_10_77", bytes(5, 10)},
      {"+5_+10", bytes(5, 10)},
      {"1_3|10_12", bytes(1, 3) + bytes(10, 12)},
      {"1_250", seq},
      {"250_250", bytes(250, 250)},
      {"0005_010", bytes(5, 10)},
      // Positions of 7 to 10 digits, read 8 bytes at a time, and of 18 and
      // 19, where the frame's rule takes over.
      {"0000005_00000010", bytes(5, 10)},
      {"000000005_0000000010|0000061_0000062", bytes(5, 10) + bytes(61, 62)},
      {"000000000000000005_0000000000000000010", bytes(5, 10)},
  };
  for (Mode mode : kModes) {
    auto b = buildIn(fa, mode);
    ASSERT_TRUE(b);
    for (const auto& c : cases) {
      Result r = cut(b->store, std::string("n\ts\t.\t.\t") + c.regions);
      EXPECT_TRUE(r.ok) << modeName(mode) << ' ' << c.regions << ": " << r.out;
      EXPECT_EQ(r.out, ">n\n" + c.want + "\n") << modeName(mode) << ' ' << c.regions;
    }
  }
  EXPECT_EQ(bytes(30, 200).size(), 171u);
}

// Each ruling on a broken coordinate line: nothing is written, and the
// reason names what is wrong.
TEST(FragpullCut, RejectedLines) {
  const std::string fa = ">chrA\nACGTACGTAC\nACGTACGTAC\nACG\n>gap\n0123456789\nabc\nABCDEFGHIJ\n";
  struct {
    const char* line;
    const char* why;
  } cases[] = {
      {"n\tchrA\t.\t1_5", "4 fields, a coordinate line needs at least 5"},
      {"n", "1 field, a coordinate line needs at least 5"},
      {"\r", "1 field, a coordinate line needs at least 5"},
      {"n\tchrZ\t.\t.\t1_5", "no sequence named \"chrZ\" in the FASTA file"},
      {"n\tchra\t.\t.\t1_5", "no sequence named \"chra\" in the FASTA file"},
      {"n\tchrA\t.\t.\t15", "region 1 \"15\" has no \"_\""},
      {"n\tchrA\t.\t.\t", "region 1 is empty"},
      {"n\tchrA\t.\t.\t1_2||3_4", "region 2 is empty"},
      {"n\tchrA\t.\t.\t1_2|", "region 2 is empty"},
      {"n\tchrA\t.\t.\tx_5", "region 1 \"x_5\": start \"x\" is not a decimal integer"},
      {"n\tchrA\t.\t.\t_5", "region 1 \"_5\": start \"\" is not a decimal integer"},
      {"n\tchrA\t.\t.\t5_", "region 1 \"5_\": end \"\" is not a decimal integer"},
      {"n\tchrA\t.\t.\t+_5", "region 1 \"+_5\": start \"+\" is not a decimal integer"},
      {"n\tchrA\t.\t.\t1_5\r",
       "region 1 \"1_5\\r\": end \"5\\r\" is not a decimal integer (it ends in a carriage return: "
       "CRLF line ends?)"},
      {"n\tchrA\t.\t.\t0_5", "region 1 \"0_5\": start 0 is below 1"},
      {"n\tchrA\t.\t.\t-1_5", "region 1 \"-1_5\": start -1 is below 1"},
      {"n\tchrA\t.\t.\t6_5", "region 1 \"6_5\": end 5 is below start 6"},
      {"n\tchrA\t.\t.\t1_2|20_24",
       "region 2 \"20_24\": position 24 is past the end of sequence \"chrA\""},
      {"n\tchrA\t.\t.\t31_31",
       "region 1 \"31_31\": position 31 is past the end of sequence \"chrA\""},
      {"n\tgap\t.\t.\t12_14",
       "region 1 \"12_14\": position 14 holds no byte: line 2 of sequence \"gap\" has 3 bytes, "
       "fewer than its line width 10"},
      {"n\tgap\t.\t.\t15_22",
       "region 1 \"15_22\": position 15 holds no byte: line 2 of sequence \"gap\" has 3 bytes, "
       "fewer than its line width 10"},
      // Where the one-pass reading of field 5 hands a region to the full rules.
      {"n\tchrA\t.\t.\t1_5x", "region 1 \"1_5x\": end \"5x\" is not a decimal integer"},
      {"n\tchrA\t.\t.\t1_2|3_4_|x", "region 3 \"x\" has no \"_\""},
      {"n\tchrA\t.\t.\t1_2|6_5\t7_8", "region 2 \"6_5\": end 5 is below start 6"},
      {"n\tchrA\t.\t.\t1_2_x_y|0_1\t", "region 2 \"0_1\": start 0 is below 1"},
      {"n\tchrA\t.\t.\t0000000000000000000002_1",
       "region 1 \"0000000000000000000002_1\": end 1 is below start 2"},
      {"n\tchrA\t.\t.\t1_99999999999999999999",
       "region 1 \"1_99999999999999999999\": position 24 is past the end of sequence \"chrA\""},
      {"n\tchrA\t.\t.\t-_1", "region 1 \"-_1\": start \"-\" is not a decimal integer"},
  };
  for (Mode mode : kModes) {
    auto b = buildIn(fa, mode);
    ASSERT_TRUE(b);
    const FastaStore& s = b->store;
    for (const auto& c : cases) {
      Result r = cut(s, c.line);
      EXPECT_FALSE(r.ok) << modeName(mode) << ' ' << c.line;
      EXPECT_EQ(r.out, c.why) << modeName(mode) << ' ' << c.line;
    }
    // Past the short line the grid goes on: line 3 is whole.
    EXPECT_EQ(cut(s, "n\tgap\t.\t.\t21_30|11_13").out, ">n\nABCDEFGHIJabc\n") << modeName(mode);
  }
}

// A line of more regions than are held at once: cut in the same bytes, and
// refused whole, with nothing written, for a bad region anywhere after the
// regions held, at their borders included; the cuts never grow past the
// limit.
TEST(FragpullCut, MoreRegionsThanHeldAtOnce) {
  FastaStore s = build(">a\nACGTACGTAC\nGTACG\n");
  const size_t n = 2 * fragpull::kMaxHeldCuts + 3;
  std::string regions, want;
  for (size_t i = 0; i < n; ++i) {
    const size_t from = 1 + i % 13, to = from + i % 3;
    regions += (i ? "|" : "") + std::to_string(from) + "_" + std::to_string(to);
    want += std::string("ACGTACGTACGTACG").substr(from - 1, to - from + 1);
  }
  std::vector<Cut> cuts;
  std::string why, out;
  ASSERT_TRUE(fragpull::cutRecord(s, "n\ta\t.\t.\t" + regions + "\tmore", cuts, why,
                                  [&](std::string_view b) { out += b; }))
      << why;
  EXPECT_EQ(out, ">n\n" + want + "\n");
  EXPECT_LE(cuts.capacity(), fragpull::kMaxHeldCuts);
  for (size_t bad : {fragpull::kMaxHeldCuts, fragpull::kMaxHeldCuts + 1, n}) {
    // Region `bad` (1-based) made to end past the sequence.
    std::string line = "n\ta\t.\t.\t";
    for (size_t i = 1; i <= n; ++i)
      line += std::string(i > 1 ? "|" : "") + (i == bad ? "9_16" : "1_1");
    Result r = cut(s, line);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.out, "region " + std::to_string(bad) +
                         " \"9_16\": position 16 is past the end of sequence \"a\"")
        << bad;
  }
}

// Positions at and beyond the 64-bit limits are rejected without any
// arithmetic overflow (the sanitizer build checks that).
TEST(FragpullCut, ExtremePositions) {
  FastaStore s = build(">a\nACGT\nAC\n");
  const char* regions[] = {
      "1_9223372036854775807",
      "9223372036854775807_9223372036854775807",
      "1_99999999999999999999999",
      "-9223372036854775808_1",
      "-99999999999999999999_1",
      "9223372036854775806_9223372036854775807",
      "4611686018427387904_4611686018427387905",
  };
  for (const char* r : regions) EXPECT_FALSE(cut(s, std::string("n\ta\t.\t.\t") + r).ok) << r;
  Result r = cut(s, "n\ta\t.\t.\t1_9223372036854775807");
  EXPECT_EQ(r.out,
            "region 1 \"1_9223372036854775807\": position 7 is past the end of sequence \"a\"");
}

// Random stores with every shape the index must handle (fixed width, a
// short or long line anywhere, names repeated and interleaved, empty lines,
// carriage returns, no final line feed) against the model, for every region
// up to a little past each sequence: the lines copied, mapped, and mapped
// with the short-run index over every sequence. The three
// give the same record or the same reason.
TEST(FragpullCut, MatchesGridModelOnRandomStores) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 150; ++round) {
    std::string fa;
    const char* names[] = {"a", "b", "c"};
    int records = pick(1, 6);
    for (int rec = 0; rec < records; ++rec) {
      std::string name = names[pick(0, 2)];
      fa += ">" + name + "\n";
      int width = pick(1, 7);
      int nlines = pick(0, 6);
      for (int i = 0; i < nlines; ++i) {
        int len = pick(0, 9) < 7 ? width : pick(1, 10);  // mostly fixed width
        std::string line;
        for (int j = 0; j < len; ++j) line += static_cast<char>('A' + pick(0, 25));
        if (pick(0, 15) == 0) line += '\r';  // a CRLF line: the '\r' is a stored byte
        fa += line + "\n";
        if (pick(0, 9) == 0) fa += "\n";  // an empty line, dropped
      }
    }
    if (pick(0, 3) == 0) fa.pop_back();  // no final line feed
    const quorvel_test::FragpullModel m(fa);
    const char* kinds[] = {"copied", "mapped", "mapped, indexed", "mapped, by headers"};
    std::unique_ptr<Built> stores[] = {buildIn(fa, Mode::kCopied), buildIn(fa, Mode::kMapped),
                                       buildIn(fa, Mode::kMapped), buildIn(fa, Mode::kMapped)};
    for (const auto& b : stores) ASSERT_TRUE(b);
    fragpull::indexRuns(stores[2]->store, 0);
    // The last one again, by the header-driven index over its mapping.
    stores[3]->store = FastaStore();
    fragpull::readFrom(stores[3]->store, *stores[3]->in);
    fragpull::storeMapped(stores[3]->store, stores[3]->in->mapping());
    for (const auto& [name, lines] : m.sequences()) {
      int64_t W = static_cast<int64_t>(lines[0].size());
      int64_t top = static_cast<int64_t>(lines.size()) * std::max<int64_t>(W, 10) + 3;
      for (int64_t a = 0; a <= top; ++a) {
        for (int64_t b = a; b <= top; ++b) {
          std::string want;
          bool ok = m.cut(name, a, b, want);
          std::string line =
              "r\t" + name + "\t.\t.\t" + std::to_string(a) + "_" + std::to_string(b);
          std::string firstWhy;
          for (size_t k = 0; k < 4; ++k) {
            Result r = cut(stores[k]->store, line);
            ASSERT_EQ(r.ok, ok) << kinds[k] << '\n' << fa << line << ": " << r.out;
            if (ok) {
              ASSERT_EQ(r.out, ">r\n" + want + "\n") << kinds[k] << '\n' << fa << line;
            } else if (k == 0) {
              firstWhy = r.out;
            } else {
              ASSERT_EQ(r.out, firstWhy) << kinds[k] << '\n' << fa << line;
            }
          }
        }
      }
    }
  }
}

// Coordinate lines of random bytes from the separators, signs and digits
// (and a few others): the one-pass reading writes a record exactly when the
// model's field and region rules accept the line, and the same record.
TEST(FragpullCut, RandomLinesMatchTheModel) {
  const std::string fa = ">a\nACGTACGTAC\nACGTACGTAC\nACG\n>b\r\nAC\r\nGT\r\n";
  const quorvel_test::FragpullModel m(fa);
  auto b = buildIn(fa, Mode::kMapped);
  ASSERT_TRUE(b);
  std::mt19937 rng(11);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::string alphabet = "0123456789012345678901234567890123456789__||\t+-x\r";
  for (int round = 0; round < 20000; ++round) {
    std::string line = pick(0, 1) ? "r\ta\t.\t." : "r\tb\r\t.\t.";
    if (pick(0, 9) == 0) line = "r\ta\t.";
    if (pick(0, 5) == 0) line = "\ta\t\t";  // lines shorter than 8 bytes too
    line += '\t';
    const int n = pick(0, 16);
    for (int i = 0; i < n; ++i) line += alphabet[static_cast<size_t>(pick(0, 49))];
    std::string want;
    const bool ok = m.record(line, want);
    Result r = cut(b->store, line);
    ASSERT_EQ(r.ok, ok) << line << ": " << r.out;
    if (ok) {
      ASSERT_EQ(r.out, want) << line;
    }
  }
}

// Long records with one odd line deep inside (randomFasta), cut at random
// regions, many of them across or past the odd line: the header-driven
// index gives the model's record or the same reason as the lines stored
// one by one.
TEST(FragpullCut, HeaderIndexMatchesModelOnIrregularRecords) {
  std::mt19937 rng(9);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 400; ++round) {
    const std::string fa = randomFasta(rng, 300);
    if (fa.empty()) continue;
    const quorvel_test::FragpullModel m(fa);
    auto byLines = buildIn(fa, Mode::kMapped);
    ASSERT_TRUE(byLines);
    FastaStore indexed;
    fragpull::readFrom(indexed, *byLines->in);
    fragpull::storeMapped(indexed, byLines->in->mapping());
    for (const auto& [name, lines] : m.sequences()) {
      const int64_t top = static_cast<int64_t>(lines.size() * lines[0].size()) + 12;
      for (int i = 0; i < 200; ++i) {
        const int64_t a = pick(0, top), b = a + pick(0, 40);
        const std::string line =
            "r\t" + name + "\t.\t.\t" + std::to_string(a) + "_" + std::to_string(b);
        std::string want;
        const bool ok = m.cut(name, a, b, want);
        const Result r = cut(indexed, line), old = cut(byLines->store, line);
        ASSERT_EQ(r.ok, ok) << fa << line << ": " << r.out;
        ASSERT_EQ(r.out, ok ? ">r\n" + want + "\n" : old.out) << fa << line;
      }
    }
  }
}

}  // namespace
