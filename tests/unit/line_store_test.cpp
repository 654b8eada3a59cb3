#include "frame/line_store.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/memory_source.hpp"

namespace {

// The two tools' name rules: the header without its first byte (with
// seqTrim'd lines), and the header without any '>' (with lfTrim'd lines).
std::string_view dropFirst(std::string_view header, std::string&) { return header.substr(1); }
std::string_view dropMarks(std::string_view header, std::string& scratch) {
  scratch.clear();
  for (char c : header)
    if (c != '>') scratch.push_back(c);
  return scratch;
}

struct Rule {
  const char* what;
  frame::Trim trim;
  frame::LineStore::NameOf nameOf;
};
const Rule kRules[] = {{"seqTrim, first byte dropped", frame::seqTrim, dropFirst},
                       {"lfTrim, every '>' dropped", frame::lfTrim, dropMarks}};

enum class Mode { kCopied, kMapped };

// A store filled as the tools fill it, through the frame's line reader: the
// lines kept in a mapping of the text, or copied (read in small pieces).
struct Filled {
  std::unique_ptr<frame::Input> in;
  std::unique_ptr<frame::LineStore> store;
};

Filled fill(const std::string& fasta, const Rule& rule, Mode mode) {
  Filled f;
  if (mode == Mode::kMapped && !fasta.empty()) {
    f.in = frame::mappedCopy(fasta, "in.fa");
  } else {
    f.in = std::make_unique<frame::Input>(std::make_unique<quorvel_test::MemorySource>(fasta, 3),
                                          "in.fa", 5);
  }
  f.store = std::make_unique<frame::LineStore>(rule.trim, rule.nameOf);
  f.store->readFrom(*f.in);
  EXPECT_TRUE(frame::forEachLine(*f.in, rule.trim, [&](std::string_view line) {
    if (line.find('>') != std::string_view::npos)
      f.store->startSequence(line);
    else if (!line.empty())
      f.store->addLine(line);
  }));
  return f;
}

std::vector<std::string> linesOf(const frame::LineStore& store, uint32_t id) {
  std::vector<std::string> out;
  const frame::SequenceLines seq = store.lines(id);
  uint64_t length = 0;
  for (size_t r = 0; r < seq.runCount(); ++r) {
    const frame::LineRun& run = seq.run(r);
    EXPECT_EQ(seq.runOf(run.firstLine), r);
    for (uint64_t i = run.firstLine; i < run.endLine(); ++i) {
      out.emplace_back(store.bytes(run.lineOffset(i), run.lineLength(i)));
      length += run.lineLength(i);
    }
  }
  EXPECT_EQ(out.size(), seq.lineCount());
  EXPECT_EQ(length, seq.length());
  if (!out.empty()) {
    EXPECT_EQ(seq.width(), out[0].size());
  }
  return out;
}

// The rules read literally: a name's lines in file order, under the name of
// the last header (the empty name before the first).
std::map<std::string, std::vector<std::string>> model(const std::string& fasta, const Rule& rule) {
  std::map<std::string, std::vector<std::string>> seqs;
  std::string name, scratch;
  size_t b = 0;
  for (;;) {
    const size_t e = fasta.find('\n', b);
    const std::string_view line = rule.trim(std::string_view(fasta).substr(b, e - b));
    if (line.find('>') != std::string_view::npos)
      name = rule.nameOf(line, scratch);
    else if (!line.empty())
      seqs[name].emplace_back(line);
    if (e == std::string::npos) return seqs;
    b = e + 1;
  }
}

// Random files of every shape the store must keep apart: fixed widths with
// a shorter last line, ragged lines, repeated and interleaved names, blank
// lines and carriage returns anywhere, lines before the first header, '>'
// inside lines, no final line feed. Every name finds exactly its lines, in
// both modes and under both rules.
TEST(LineStore, KeepsEveryNamesLinesOnRandomFiles) {
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* names[] = {"a", "b", "c d", "x>y", ""};
  for (int round = 0; round < 400; ++round) {
    std::string fa;
    if (pick(4) == 0) fa += "NNNN\n";
    const int records = 1 + pick(6);
    for (int r = 0; r < records; ++r) {
      fa +=
          std::string(pick(6) == 0 ? ">>" : ">") + names[pick(5)] + (pick(5) == 0 ? "\r\n" : "\n");
      if (pick(6) == 0) fa += pick(2) ? "\n" : "\r\n";  // a blank line after the header
      const int width = 1 + pick(8), lines = pick(7);
      const std::string end = pick(4) == 0 ? "\r\n" : "\n";
      for (int i = 0; i < lines; ++i) {
        int w = i + 1 == lines ? 1 + pick(width) : width;
        if (pick(8) == 0) w = 1 + pick(width + 3);  // a ragged line
        std::string line(static_cast<size_t>(w), "ACGTN"[pick(5)]);
        if (pick(20) == 0) line.insert(0, "\r");
        fa += line + end;
        if (pick(12) == 0) fa += end;  // a blank line inside the record
      }
    }
    if (pick(3) == 0 && !fa.empty()) fa.pop_back();
    for (const Rule& rule : kRules) {
      const auto want = model(fa, rule);
      for (Mode mode : {Mode::kCopied, Mode::kMapped}) {
        const Filled f = fill(fa, rule, mode);
        const char* how = mode == Mode::kMapped ? "mapped" : "copied";
        ASSERT_EQ(f.store->size(), want.size()) << rule.what << ", " << how << '\n' << fa;
        for (const auto& [name, lines] : want) {
          const uint32_t id = f.store->find(name);
          ASSERT_NE(id, frame::LineStore::kNone)
              << rule.what << ", " << how << " '" << name << "'\n"
              << fa;
          std::string scratch;
          EXPECT_EQ(f.store->name(id, scratch), name) << rule.what << ", " << how;
          ASSERT_EQ(linesOf(*f.store, id), lines)
              << rule.what << ", " << how << " '" << name << "'\n"
              << fa;
        }
        for (const char* absent : {"a\r", "zz", ">a"}) {
          if (want.count(absent) == 0) {
            EXPECT_EQ(f.store->find(absent), frame::LineStore::kNone);
          }
        }
      }
    }
  }
}

// Well-formed records take the compact form whatever their line ends, a
// blank line after the header included, and so do records of a few ragged
// lines (a few bytes a line); a sequence without a header, one of many
// ragged lines and one whose lines change their spacing take the side
// table. Mapped, no line is copied.
TEST(LineStore, WellFormedRecordsNeedNoSideTable) {
  struct {
    const char* what;
    std::string record;  // %d: the record number
    size_t irregularCopied, irregularMapped;
  } cases[] = {
      {"one line", ">r%d\nACG\n", 0, 0},
      {"lines of one width", ">r%d\nACGT\nACGT\nAC\n", 0, 0},
      {"CRLF", ">r%d\r\nACGT\r\nACGT\r\nA\r\n", 0, 0},
      {"a blank line after the header", ">r%d\n\nACGT\nAC\n", 0, 0},
      {"a blank line between records", ">r%d\nACGT\nAC\n\n", 0, 0},
      {"blank lines between all lines", ">r%d\nACGT\n\nACGT\n\nAC\n", 0, 0},
      // Copied, a blank line is not kept, so the lines run on.
      {"a blank line after the second line", ">r%d\nACGT\nACGT\n\nAC\n", 0, 1000},
      {"a ragged line", ">r%d\nACGT\nA\nACGT\n", 0, 0},
      {"ragged lines, a blank line between", ">r%d\nACGT\nA\n\nACGT\n", 0, 1000},
      {"65 ragged lines",
       ">r%d\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 65; ++i) lines += std::string(1 + i % 3, 'A') + "\n";
             return lines;
           }(),
       1000, 1000},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::kCopied, Mode::kMapped}) {
      std::string fa;
      for (int i = 0; i < 1000; ++i) {
        std::string r = c.record;
        r.replace(r.find("%d"), 2, std::to_string(i));
        fa += r;
      }
      const Filled f = fill(fa, kRules[0], mode);
      EXPECT_EQ(f.store->size(), 1000u) << c.what;
      EXPECT_EQ(f.store->irregularCount(),
                mode == Mode::kMapped ? c.irregularMapped : c.irregularCopied)
          << c.what;
      EXPECT_EQ(f.store->copiedBytes() == 0, mode == Mode::kMapped) << c.what;
    }
  }
  const Filled f = fill("AC\n>a\nGG\n>b\nTT\n>a\nCC\n>a\nTT\n", kRules[1], Mode::kMapped);
  EXPECT_EQ(f.store->irregularCount(), 2u);  // the empty name's, and a's
  EXPECT_EQ(linesOf(*f.store, f.store->find("a")), (std::vector<std::string>{"GG", "CC", "TT"}));
}

// addLines() leaves the store as addLine() for each line does, also where a
// sequence outgrows what a regular record holds (4 GiB) and goes on in the
// side table, and for a name continued later. The text is 6 GiB of address
// space of which only the header lines' page is ever read: the store keeps
// offsets, never the bytes of sequence lines.
TEST(LineStore, AddLinesIsAddLineForEachLine) {
  const size_t kSize = size_t{6} << 30;
  void* p = ::mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(::mprotect(p, 4096, PROT_READ | PROT_WRITE), 0);
  char* text = static_cast<char*>(p);
  std::memcpy(text, ">a\n>b\n>a\n", 9);
  const std::string_view mapping(text, kSize);
  struct Lines {
    uint64_t header, offset, count, width, pitch, lastLength;
  };
  const uint64_t kWidth = 60000;
  const Lines batches[] = {
      {0, 3, 80000, kWidth, kWidth + 1, 777},                 // past 4 GiB
      {3, 4096 + 80000 * (kWidth + 1), 3, 5, 6, 5},           // a short one
      {6, 4096 + 80000 * (kWidth + 1) + 100, 1000, 7, 9, 2},  // a name continued
      {6, 4096 + 80000 * (kWidth + 1) + 100000, 500, kWidth, kWidth + 1, kWidth},
  };
  frame::LineStore bulk(frame::lfTrim, dropMarks), single(frame::lfTrim, dropMarks);
  bulk.readFromMapping(mapping);
  single.readFromMapping(mapping);
  for (const Lines& b : batches) {
    const std::string_view header = mapping.substr(b.header, 2);
    bulk.startSequence(header);
    single.startSequence(header);
    bulk.addLines(b.offset, b.count, b.width, b.pitch, b.lastLength);
    for (uint64_t i = 0; i < b.count; ++i)
      single.addLine(
          mapping.substr(b.offset + i * b.pitch, i + 1 == b.count ? b.lastLength : b.width));
  }
  ASSERT_EQ(bulk.size(), single.size());
  EXPECT_EQ(bulk.irregularCount(), single.irregularCount());
  EXPECT_GE(single.irregularCount(), 1u);  // the 4 GiB sequence, and a continued
  for (uint32_t id = 0; id < bulk.size(); ++id) {
    const frame::SequenceLines x = bulk.lines(id), y = single.lines(id);
    ASSERT_EQ(x.runCount(), y.runCount()) << id;
    EXPECT_EQ(x.lineCount(), y.lineCount()) << id;
    EXPECT_EQ(x.length(), y.length()) << id;
    for (size_t r = 0; r < x.runCount(); ++r) {
      const frame::LineRun &u = x.run(r), &v = y.run(r);
      EXPECT_EQ(std::tie(u.firstLine, u.offset, u.count, u.width, u.lastLength, u.pitch),
                std::tie(v.firstLine, v.offset, v.count, v.width, v.lastLength, v.pitch))
          << id << ' ' << r;
    }
  }
  EXPECT_GT(bulk.lines(0).length(), uint64_t{UINT32_MAX});
  ::munmap(p, kSize);
}

}  // namespace

// The fixed-pitch test that fragpull's and dimcase's mapped readers share:
// it counts lines only while each line end lies where the pitch puts it,
// stops at the bound and at the cap, and never reads past the bound.
TEST(PitchedLines, CountsLinesWhoseEndsLieAtThePitch) {
  struct Case {
    const char* what;
    std::string text;
    uint64_t width, ending, most, want;
  };
  const Case cases[] = {
      {"three lines of 4", "ACGT\nACGT\nACGT\n", 4, 1, 99, 3},
      {"a short last line is not one", "ACGT\nACGT\nAC\n", 4, 1, 99, 2},
      {"a longer line ends the run", "ACGT\nACGTA\nACGT\n", 4, 1, 99, 1},
      {"a last line without its line feed", "ACGT\nACGT", 4, 1, 99, 1},
      {"CR LF ends", "ACG\r\nACG\r\nACG\r\n", 3, 2, 99, 3},
      {"LF where CR LF is wanted", "ACG\r\nACGT\nACG\r\n", 3, 2, 99, 1},
      {"a CR inside the bytes is not looked at", "A\rGT\nACGT\n", 4, 1, 99, 2},
      {"the cap", "ACGT\nACGT\nACGT\n", 4, 1, 2, 2},
      {"no line at all", "ACG\n", 4, 1, 99, 0},
  };
  for (const Case& c : cases) {
    // The text alone in its own buffer, so that a read past it is caught
    // under ASan.
    std::vector<char> bytes(c.text.begin(), c.text.end());
    const char* p = bytes.data();
    EXPECT_EQ(frame::pitchedLines(p, p + bytes.size(), c.width, c.ending, c.most), c.want)
        << c.what;
  }
  // A bound inside the text: lines past it are not counted.
  const std::string text = "ACGT\nACGT\nACGT\n";
  EXPECT_EQ(frame::pitchedLines(text.data(), text.data() + 14, 4, 1, 99), 2u);
}
