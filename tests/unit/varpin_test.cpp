#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "frame/output.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"
#include "tests/support/memory_source.hpp"

namespace {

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
      {"10=5X", 99, 3, 0},
      {"*", 99, 5, 0},
      {"5S10M2D10M3S", 99, 0, 99},
      {"100N10M", 99, 0, 199},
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
      // Arithmetic wraps instead of overflowing.
      {"9223372036854775807M", 9223372036854775807, 1, INT64_MIN},
      {"99999999999999999999M", 0, 2, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(varpin::project(c.cigar, c.start, c.pos), c.want) << c.cigar << " " << c.pos;
}

// The line tests as plain substring tests on the whole line, in their
// order: the model the one-pass scanner must agree with.
varpin::LineKind modelKind(std::string_view line) {
  using Kind = varpin::LineKind;
  std::string_view f[2];
  if (frame::contains(line, "#")) return Kind::kSkip;
  if (frame::splitFields(line, '\t', f) < 2) return Kind::kSkip;
  if (frame::contains(line, "LOWQUAL") || frame::contains(line, "AC=2")) return Kind::kSkip;
  if (frame::contains(line, "AC=1;AN=2")) return Kind::kRefAlt;
  if (frame::contains(line, "AC=1,1")) return Kind::kAltAlt;
  return Kind::kSkip;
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
    EXPECT_EQ(modelKind(c.line), c.want) << c.line;
  }
}

// Random lines over the bytes that matter, with the needles placed across
// the scanner's 16-byte blocks: same kind and fields as the model.
TEST(ScanVariantLine, AgreesWithModelOnRandomLines) {
  std::mt19937 rng(7);
  const char* pieces[] = {"A", "C", "=", "W", "\t", "#", "AC=", "1", ",", ";", "AN=2", "2",
                          "LOWQUAL", "LOW", "QUAL", "AC=1;AN=2", "AC=1,1", "x"};
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    size_t k = rng() % 12;
    for (size_t j = 0; j < k; ++j) t += pieces[rng() % 18];
    std::string_view f[5];
    size_t n = 0;
    varpin::LineKind got = varpin::scanVariantLine(t, f, n);
    ASSERT_EQ(got, modelKind(t)) << t;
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
    ASSERT_TRUE(varpin::loadAlignmentLine(
                    t, name + "\t" + chr + "\t" + std::to_string(start) + "\t" + cigar + "\textra")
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
  EXPECT_TRUE(varpin::loadAlignmentLine(t, "").empty());
  EXPECT_FALSE(varpin::loadAlignmentLine(t, "r\tchr\t5").empty());
  EXPECT_FALSE(varpin::loadAlignmentLine(t, "r").empty());
  EXPECT_TRUE(varpin::loadAlignmentLine(t, "\t\t\t").empty());  // four empty fields
  t.finishLoad();
  EXPECT_EQ(t.size(), 1u);
  varpin::AlignmentTable::Read r;
  ASSERT_TRUE(t.find("", r));
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(t.chromosomes().name(r.chromosome), "");
}

// The variant pass queues kept lines and changes the sites in line order:
// compared with a direct model of the allele rules over many lines, so that
// the queue wraps around many times.
TEST(VariantPass, SameListsAsDirectModelOverManyLines) {
  varpin::AlignmentTable table;
  for (int i = 0; i < 200; ++i)
    varpin::loadAlignmentLine(table, joined({"r", std::to_string(i), "\tchr", std::to_string(i % 3),
                                             "\t", std::to_string(i * 10 + 1), "\t30M"}));
  table.finishLoad();
  varpin::SiteTable sites;
  varpin::VariantPass pass(table, sites, table.internChromosome(""));

  std::map<std::pair<std::string, int64_t>, std::vector<std::string>> model;
  auto addModel = [&](const std::pair<std::string, int64_t>& k, const std::vector<std::string>& xs,
                      const std::string& whole) {
    auto it = model.find(k);
    if (it == model.end()) {
      model[k] = {whole};
      return;
    }
    std::string joined;
    for (const auto& x : xs) {
      std::string list;
      for (size_t i = 0; i < it->second.size(); ++i) list += (i ? "," : "") + it->second[i];
      bool present = false;
      size_t b = 0;
      for (;;) {
        size_t e = list.find(',', b);
        if (list.substr(b, e == std::string::npos ? std::string::npos : e - b) == x) present = true;
        if (e == std::string::npos) break;
        b = e + 1;
      }
      if (!present) it->second.push_back(x);
    }
  };

  std::mt19937 rng(3);
  const char* bases[] = {"A", "C", "G", "T"};
  for (int i = 0; i < 5000; ++i) {
    int read = static_cast<int>(rng() % 220);  // some reads are absent
    int64_t pos = static_cast<int64_t>(rng() % 40);  // some fall past the footprint
    std::string ref = bases[rng() % 4], a1 = bases[rng() % 4], a2 = bases[rng() % 4];
    bool refalt = rng() % 3 != 0;
    std::string alt = refalt ? a1 : a1 + "," + a2;
    std::string line = joined({"r", std::to_string(read), "\t", std::to_string(pos), "\t.\t", ref,
                               "\t", alt, "\t.\tPASS\t", refalt ? "AC=1;AN=2" : "AC=1,1"});
    ASSERT_TRUE(pass.line(line).empty());
    std::pair<std::string, int64_t> key{"", 0};
    if (read < 200) {
      int64_t start = read * 10;
      key = {"chr" + std::to_string(read % 3), pos <= 30 ? start + pos : 0};
    }
    if (refalt)
      addModel(key, {ref, alt}, ref + "," + alt);
    else
      addModel(key, {a1, a2}, alt);
  }
  pass.finish();

  std::map<std::pair<std::string, int64_t>, std::string> got;
  for (const auto& [site, list] : writtenSites(sites, table)) {
    const size_t u = site.rfind('_');
    got[{site.substr(0, u), std::stoll(site.substr(u + 1))}] = list;
  }
  ASSERT_EQ(got.size(), model.size());
  for (const auto& [k, v] : model) {
    std::string list;
    for (size_t i = 0; i < v.size(); ++i) list += (i ? "," : "") + v[i];
    EXPECT_EQ(got[k], list) << k.first << "_" << k.second;
  }
}

}  // namespace
