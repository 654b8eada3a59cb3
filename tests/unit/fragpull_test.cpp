#include "fragpull.cpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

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

std::vector<std::string> linesOf(const FastaStore& s, const std::string& name) {
  std::vector<std::string> out;
  const fragpull::SeqLines* seq = s.linesOf(name);
  if (seq == nullptr) return out;
  for (uint64_t i = 0; i < seq->lines; ++i) out.emplace_back(s.line(*seq, i));
  return out;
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
  EXPECT_EQ(s.seqs.size(), 5u);
  EXPECT_EQ(s.linesOf("chr1 assembled contig")->width, 4u);
  EXPECT_EQ(s.linesOf("chr2\r")->width, 5u);
}

TEST(FragpullStore, EmptyInput) {
  FastaStore s = build("");
  EXPECT_TRUE(s.seqs.empty());
  EXPECT_TRUE(s.arena.empty());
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
  EXPECT_EQ(s.seqs.size(), static_cast<size_t>(kNames) + 2);
  for (int i = 0; i < kNames; ++i) {
    Lines want = {"A" + std::to_string(i)};
    if (i % 7 == 0) want.push_back("B");
    ASSERT_EQ(linesOf(s, "s" + std::to_string(i)), want) << i;
  }
  EXPECT_EQ(linesOf(s, ""), Lines{"NNN"});
  EXPECT_EQ(linesOf(s, "s1\r"), Lines{"CR"});
  EXPECT_EQ(linesOf(s, "s" + std::to_string(kNames)), Lines{});
  EXPECT_EQ(linesOf(s, "s01"), Lines{});
}

// The arena keeps its bytes while it grows from a malloc block into a
// mapped one and on through remapping, as it does for a FASTA file of
// unknown size (a pipe).
TEST(FragpullStore, ArenaGrowsWithoutLosingBytes) {
  fragpull::ByteArena arena;
  std::string chunk(1 << 20, '\0');
  const size_t chunks = 80;  // 80 MiB: past the mapped threshold, then remapped
  for (size_t i = 0; i < chunks; ++i) {
    for (size_t j = 0; j < chunk.size(); j += 4096)
      chunk[j] = static_cast<char>('A' + (i + j) % 26);
    arena.append(chunk);
    arena.append("");
  }
  ASSERT_EQ(arena.size(), chunks << 20);
  for (size_t i = 0; i < chunks; ++i)
    for (size_t j = 0; j < chunk.size(); j += 4096)
      ASSERT_EQ(arena.data()[(i << 20) + j], static_cast<char>('A' + (i + j) % 26))
          << i << ' ' << j;
}

// The index stays a few words per sequence for fixed-width FASTA, however
// long, and lines of another name in between split a repeated name.
TEST(FragpullStore, FixedWidthSequenceIsOneRun) {
  std::string fa = ">a\n";
  for (int i = 0; i < 1000; ++i) fa += std::string(60, "ACGT"[i % 4]) + "\n";
  fa += "ACG\n>b\nTT\n>a\nGG\n";
  FastaStore s = build(fa);
  const auto* a = s.linesOf("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->lines, 1002u);
  EXPECT_EQ(a->runCount(), 2u);
  EXPECT_EQ(s.line(*a, 999), std::string(60, 'T'));
  EXPECT_EQ(s.line(*a, 1000), "ACG");
  EXPECT_EQ(s.line(*a, 1001), "GG");
}

// The region arithmetic against the table of a 60-column sequence.
TEST(FragpullCut, SixtyColumnTable) {
  std::string seq;
  for (int i = 0; i < 250; ++i) seq += static_cast<char>('?' + i % 60);  // no '>' among them
  std::string fa = ">s\n";
  for (size_t p = 0; p < seq.size(); p += 60) fa += seq.substr(p, 60) + "\n";
  FastaStore s = build(fa);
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
  };
  for (const auto& c : cases) {
    Result r = cut(s, std::string("n\ts\t.\t.\t") + c.regions);
    EXPECT_TRUE(r.ok) << c.regions << ": " << r.out;
    EXPECT_EQ(r.out, ">n\n" + c.want + "\n") << c.regions;
  }
  EXPECT_EQ(bytes(30, 200).size(), 171u);
}

// Each ruling on a broken coordinate line: nothing is written, and the
// reason names what is wrong.
TEST(FragpullCut, RejectedLines) {
  FastaStore s = build(">chrA\nACGTACGTAC\nACGTACGTAC\nACG\n>gap\n0123456789\nabc\nABCDEFGHIJ\n");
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
  };
  for (const auto& c : cases) {
    Result r = cut(s, c.line);
    EXPECT_FALSE(r.ok) << c.line;
    EXPECT_EQ(r.out, c.why) << c.line;
  }
  // Past the short line the grid goes on: line 3 is whole.
  EXPECT_EQ(cut(s, "n\tgap\t.\t.\t21_30|11_13").out, ">n\nABCDEFGHIJabc\n");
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

// The one-pass position reading agrees with the frame's decimal rule, on
// texts it accepts and on texts it rejects.
TEST(FragpullCut, PositionReadingMatchesFrame) {
  const char* texts[] = {"0",
                         "7",
                         "+7",
                         "-7",
                         "000123",
                         "999999999999999999",
                         "-999999999999999999",
                         "1000000000000000000",
                         "9223372036854775807",
                         "9223372036854775808",
                         "-9223372036854775808",
                         "-9223372036854775809",
                         "+0000000000000000000042",
                         "",
                         "+",
                         "-",
                         "+-1",
                         "1+",
                         " 1",
                         "1 ",
                         "12a",
                         "1\r",
                         "/",
                         ":",
                         "\xb0",
                         "1234567890123456789x",
                         "x1234567890123456789"};
  for (const char* t : texts) {
    int64_t v = -12345;
    bool ok = fragpull::readPosition(t, v);
    EXPECT_EQ(ok, frame::isDecimal(t)) << t;
    if (ok) {
      EXPECT_EQ(v, frame::readDecimal(t)) << t;
    }
  }
}

// A model straight from the grid rule, one position at a time: position p
// is the byte at offset (p-1) mod W of line (p-1) div W, and a region is
// valid only when every one of its positions holds a byte.
struct Model {
  std::map<std::string, std::vector<std::string>> seqs;
  bool cut(const std::string& name, int64_t s, int64_t e, std::string& out) const {
    auto it = seqs.find(name);
    if (it == seqs.end() || s < 1 || e < s) return false;
    const auto& L = it->second;
    int64_t W = static_cast<int64_t>(L[0].size());
    for (int64_t p = s; p <= e; ++p) {
      size_t line = static_cast<size_t>((p - 1) / W), col = static_cast<size_t>((p - 1) % W);
      if (line >= L.size() || col >= L[line].size()) return false;
      out += L[line][col];
    }
    return true;
  }
};

// Random stores with every shape the index must handle (fixed width, a
// short or long line anywhere, names repeated and interleaved) against the
// model, for every region up to a little past each sequence.
TEST(FragpullCut, MatchesGridModelOnRandomStores) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 150; ++round) {
    std::string fa;
    Model m;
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
        fa += line + "\n";
        m.seqs[name].push_back(line);
        if (pick(0, 9) == 0) fa += "\n";  // an empty line, dropped
      }
    }
    FastaStore s = build(fa);
    for (const auto& [name, lines] : m.seqs) {
      int64_t W = static_cast<int64_t>(lines[0].size());
      int64_t top = static_cast<int64_t>(lines.size()) * std::max<int64_t>(W, 10) + 3;
      for (int64_t a = 0; a <= top; ++a) {
        for (int64_t b = a; b <= top; ++b) {
          std::string want;
          bool ok = m.cut(name, a, b, want);
          std::string line =
              "r\t" + name + "\t.\t.\t" + std::to_string(a) + "_" + std::to_string(b);
          Result r = cut(s, line);
          ASSERT_EQ(r.ok, ok) << fa << line << ": " << r.out;
          if (ok) {
            ASSERT_EQ(r.out, ">r\n" + want + "\n") << fa << line;
          }
        }
      }
    }
  }
}

}  // namespace
