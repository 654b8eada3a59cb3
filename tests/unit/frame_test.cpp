#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frame/input.hpp"
#include "frame/notes.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "tests/support/memory_source.hpp"

using frame::Input;
using frame::ReadStatus;

namespace {

struct Lines {
  std::vector<std::string> lines;
  bool ok;
};

Lines readLines(const std::string& text, frame::Trim trim, size_t buffer, size_t chunk,
                bool fail = false) {
  Input in(std::make_unique<quorvel_test::MemorySource>(text, chunk, fail), "mem", buffer);
  Lines r;
  r.ok = frame::forEachLine(in, trim, [&](std::string_view l) { r.lines.emplace_back(l); });
  return r;
}

using V = std::vector<std::string>;

// The reader gives the same lines whatever the buffer size and however the
// source splits its reads.
TEST(LineReader, SameLinesForEveryBufferAndChunk) {
  struct Case {
    const char* what;
    std::string text;
    V want;  // with lfTrim
  } cases[] = {
      {"empty file", "", {""}},
      {"one line with lf", "ab\n", {"ab", ""}},
      {"no final lf", "ab\ncd", {"ab", "cd"}},
      {"blank lines kept", "\n\nx\n", {"", "", "x", ""}},
      {"crlf kept by lfTrim", "a\r\nb\r\n", {"a\r", "b\r", ""}},
      {"lone cr last", "a\n\r", {"a", "\r"}},
      {"nul inside", std::string("a\0b\n", 4), {std::string("a\0b", 3), ""}},
      {"long line", std::string(100000, 'x') + "\nend", {std::string(100000, 'x'), "end"}},
  };
  for (const auto& c : cases) {
    for (size_t buffer : {1, 2, 3, 7, 4096, 1 << 17}) {
      for (size_t chunk : {1, 5, 4096, 1 << 20}) {
        Lines r = readLines(c.text, frame::lfTrim, buffer, chunk);
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.lines, c.want) << c.what << " buffer " << buffer << " chunk " << chunk;
      }
    }
  }
}

TEST(LineReader, ReadErrorIsNotEndOfInput) {
  Lines r = readLines("a\nb\npartial", frame::lfTrim, 4, 3, /*fail=*/true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.lines, (V{"a", "b"}));  // the unfinished line is not handed out
}

TEST(LineReader, CountsLinesAcrossBufferEdges) {
  std::string text = std::string(10, 'a') + "\n" + std::string(10, 'b') + "\nc";
  Input in(std::make_unique<quorvel_test::MemorySource>(text, 3), "mem", 4);
  std::vector<uint64_t> numbers;
  frame::forEachLine(in, frame::seqTrim,
                     [&](std::string_view) { numbers.push_back(in.lineNumber()); });
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3}));
}

TEST(Trim, SeqTrimAndLfTrim) {
  struct Case {
    std::string in, seq, lf;
  } cases[] = {
      {"\r\rACGT\r\n", "ACGT", "\r\rACGT\r"}, {"\r\n", "", "\r"},   {"\r", "", "\r"}, {"", "", ""},
      {"\n\nA\rC\n\n", "A\rC", "A\rC"},       {"\n\r\n", "", "\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame::seqTrim(c.in), c.seq) << c.in;
    EXPECT_EQ(frame::lfTrim(c.in), c.lf) << c.in;
  }
}

TEST(Decimal, ReadingRule) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"1", 1},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 5", 0},
      {"5 ", 0},
      {"1.5", 0},
      {"abc", 0},
      {"10\r", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(frame::readDecimal(c.text), c.want) << c.text;
  EXPECT_TRUE(frame::isDecimal("+0"));
  EXPECT_FALSE(frame::isDecimal("+-1"));
}

// The checked reading agrees with the rule, on texts it accepts and on
// texts it rejects (which leave the value as it was).
TEST(Decimal, CheckedReadingMatchesRule) {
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
    const bool ok = frame::readDecimal(t, v);
    EXPECT_EQ(ok, frame::isDecimal(t)) << t;
    EXPECT_EQ(v, ok ? frame::readDecimal(t) : -12345) << t;
  }
}

// The word-at-a-time digit reader against a byte loop: runs of 0 to 21
// digits at every offset of a line, ended by each kind of byte that is no
// digit (those next to '0' and '9' too) or by the line's end, and with the
// line's start at and before the run.
TEST(Decimal, DigitsAtEveryOffset) {
  const std::string stops[] = {"", "/", ":", "_", "\xff", std::string(1, '\0'), "\xfa", "M"};
  for (size_t lead = 0; lead < 10; ++lead)
    for (size_t digits = 0; digits <= 21; ++digits)
      for (const std::string& stop : stops)
        for (size_t tail : {0, 1, 9}) {
          std::string line(lead, 'x');
          for (size_t i = 0; i < digits; ++i) line += static_cast<char>('0' + (i * 7 + lead) % 10);
          line += stop;
          line.append(stop.empty() ? 0 : tail, '5');
          const char* begin = line.data();
          const char* p = begin + lead;
          const char* end = begin + line.size();
          uint64_t want = 0;
          unsigned n = 0;
          for (const char* q = p; q != end && n < 19 && *q >= '0' && *q <= '9'; ++q, ++n)
            want = want * 10 + static_cast<unsigned>(*q - '0');
          for (const char* from : {begin, p}) {
            uint64_t got = 12345;
            ASSERT_EQ(frame::readDigits(p, from, end, got), n) << line << " from " << (p - from);
            if (n > 0) {
              ASSERT_EQ(got, want) << line;
            }
          }
        }
}

TEST(Decimal, Writing) {
  char buf[24];
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{109}, INT64_MIN, INT64_MAX}) {
    std::string s(buf, frame::writeDecimal(buf, v));
    EXPECT_EQ(s, std::to_string(v));
  }
}

TEST(Fields, EmptyFieldsCount) {
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\tb", {"a", "b"}},
      {"a\t\tb", {"a", "", "b"}},
      {"\ta\t", {"", "a", ""}},
      {"\t", {"", ""}},
  };
  for (const auto& c : cases) {
    std::string_view f[8];
    size_t n = frame::splitFields(c.text, '\t', f);
    ASSERT_EQ(n, c.want.size()) << c.text;
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(f[i], c.want[i]);
  }
  // Only the first fields are stored, but all are counted.
  std::string_view two[2];
  EXPECT_EQ(frame::splitFields("a_b_c_d", '_', two), 4u);
  EXPECT_EQ(two[1], "b");
}

TEST(Text, SubstringTestAnywhere) {
  EXPECT_TRUE(frame::contains("x\tAC=20;", "AC=2"));
  EXPECT_FALSE(frame::contains("lowqual", "LOWQUAL"));
  EXPECT_TRUE(frame::contains("abc", ""));
}

}  // namespace

namespace {

std::string slurp(const char* path) {
  std::string s;
  FILE* f = std::fopen(path, "rb");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// Small writes, writes larger than the buffer and single bytes arrive in
// order and complete.
// Which lines look like a SAM record without its header: the shapes that
// samtools view prints, and the near misses of alignment and coordinate
// tables.
TEST(Notes, LooksLikeSamRecord) {
  const struct {
    const char* line;
    bool want;
  } cases[] = {
      {"r1\t99\tchr1\t100\t60\t10M\t=\t200\t110\tACGTACGTAC\tIIIIIIIIII", true},
      {"r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII", true},  // unmapped
      {"r\t0\tc\t5\t60\t3S2M1I4=2X5N1D2H1P\t*\t0\t0\tA\tI\tNM:i:0\tMD:Z:4", true},
      {"r1\t99\tchr1\t100\t60\t10M\t=\t200\t110\tACGTACGTAC", false},   // 10 fields
      {"r1\tchr1\t100\t10M\t60\t10M\t=\t200\t110\tACGT\tIIII", false},  // a table line
      {"r1\t99\tchr1\t+100\t60\t10M\t=\t200\t110\tACGT\tIIII", false},  // POS signed
      {"r1\t\tchr1\t100\t60\t10M\t=\t200\t110\tACGT\tIIII", false},     // FLAG empty
      {"r1\t99\tchr1\t100\t60\t10\t=\t200\t110\tACGT\tIIII", false},    // no operation
      {"r1\t99\tchr1\t100\t60\tM10\t=\t200\t110\tACGT\tIIII", false},   // no length
      {"r1\t99\tchr1\t100\t60\t10Q\t=\t200\t110\tACGT\tIIII", false},   // no such operation
      {"r1\t99\tchr1\t100\t60\t\t=\t200\t110\tACGT\tIIII", false},      // CIGAR empty
      {"r1 99 chr1 100 60 10M = 200 110 ACGT IIII", false},             // spaces
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(frame::looksLikeSamRecord(c.line), c.want) << c.line;
}

// A tally's count and first line are those of all its lines, whatever the
// order in which parts of it are added up.
TEST(Notes, TallyPartsAddUpInAnyOrder) {
  frame::NoteTally a, b, all;
  for (uint64_t line : {40u, 7u, 90u}) a.add(line);
  for (uint64_t line : {3u, 12u}) b.add(line);
  all.add(b, 100);  // lines 103 and 112
  all.add(a);
  all.add(frame::NoteTally{});  // an empty one changes nothing
  EXPECT_EQ(all.count, 5u);
  EXPECT_EQ(all.first, 7u);
}

// findCounting against a byte loop: the stop byte at every offset of a
// block of 64 and past many blocks (the counts are summed every 63 blocks),
// none at all, and texts shorter than a block.
TEST(Text, FindCountingMatchesAByteLoop) {
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    const size_t n = round < 100 ? static_cast<size_t>(round) : rng() % 20000;
    std::string text(n, 'A');
    for (char& c : text) c = rng() % 5 == 0 ? '\n' : 'A';
    if (n > 0 && round % 4 != 0) text[rng() % n] = '>';
    uint64_t want = 0;
    size_t at = 0;
    while (at < n && text[at] != '>') want += text[at++] == '\n';
    for (size_t from : {size_t{0}, size_t{1}, size_t{17}}) {
      if (from > n) continue;
      uint64_t got = 7;
      const size_t found = frame::findCounting(std::string_view(text).substr(from), '>', '\n', got);
      uint64_t before = 0;
      for (size_t i = 0; i < from && i < at; ++i) before += text[i] == '\n';
      ASSERT_EQ(found, at < from ? n - from : at - from) << round;
      if (at >= from) {
        ASSERT_EQ(got, 7 + want - before) << round;
      }
    }
  }
}

TEST(Output, WritesArriveInOrder) {
  char path[] = "/tmp/frame_output_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string want;
  {
    frame::Output out(fd, 16);
    for (int i = 0; i < 100; ++i) {
      std::string piece(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
      ASSERT_TRUE(out.write(piece));
      want += piece;
      ASSERT_TRUE(out.put('\n'));
      want += '\n';
      ASSERT_TRUE(out.writeDecimal(-i));
      want += std::to_string(-i);
    }
    ASSERT_TRUE(out.flush());
  }
  ::close(fd);
  EXPECT_EQ(slurp(path), want);
  ::unlink(path);
}

// A failed write is reported, and every later call keeps failing.
TEST(Output, FailureIsSticky) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  frame::Output out(fd, 8);
  EXPECT_TRUE(out.write("abc"));  // still buffered
  EXPECT_FALSE(out.write(std::string(64, 'x')));
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.put('y'));
  EXPECT_FALSE(out.flush());
  ::close(fd);
}

}  // namespace

namespace {

// A kept input over a plain file hands out the same lines as the buffered
// reader, and every view stays valid after the whole file has been read.
TEST(KeptInput, SameLinesAndViewsStayValid) {
  const std::string texts[] = {
      "ab\ncd",
      "ab\ncd\n",
      "\n\nx\r\n",
      std::string("a\0b\n", 4),
      std::string(300000, 'x') + "\nend",
      "x",
  };
  char* argv[] = {const_cast<char*>("t"), nullptr};
  frame::Run run("t", 1, argv);
  for (const auto& text : texts) {
    char path[] = "/tmp/frame_kept_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    Lines want = readLines(text, frame::lfTrim, 4096, 4096);
    frame::Input& in = run.openMapped(path);
    EXPECT_TRUE(in.mapped());
    EXPECT_EQ(in.mapping().size(), text.size());
    std::vector<std::string_view> views;
    ASSERT_TRUE(
        frame::forEachLine(in, frame::lfTrim, [&](std::string_view l) { views.push_back(l); }));
    ASSERT_EQ(views.size(), want.lines.size());
    for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(views[i], want.lines[i]);
    ::unlink(path);
  }
}

// Inputs that cannot be mapped (empty, a gzip file) are read as before.
TEST(KeptInput, OtherInputsAreNotMapped) {
  char* argv[] = {const_cast<char*>("t"), nullptr};
  frame::Run run("t", 1, argv);
  for (std::string text : {std::string(), std::string("\x1f\x8b\x08", 3)}) {
    char path[] = "/tmp/frame_kept_XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    EXPECT_FALSE(run.openMapped(path).mapped());
    ::unlink(path);
  }
}

}  // namespace

namespace {

// A temporary file holding text, open for reading; removed at the end.
struct TempFile {
  std::string path = "/tmp/frame_changing_XXXXXX";
  int fd = -1;
  explicit TempFile(const std::string& text) {
    int w = ::mkstemp(path.data());
    EXPECT_EQ(::write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(w);
    fd = ::open(path.c_str(), O_RDONLY);
  }
  ~TempFile() { ::unlink(path.c_str()); }
};

// A mapped file that shrinks or is overwritten in place is reported by
// unchanged(); an access past the new end reads zeros instead of raising
// SIGBUS. A file replaced by a rename stays as it was, and unchanged.
TEST(MappedInput, ChangesAreSeenAndShrinkingDoesNotCrash) {
  const std::string text = std::string(3 * 4096, 'A') + "\n";
  {
    TempFile f(text);
    auto in = frame::mapPlainFile(f.fd, f.path);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->unchanged());
    ASSERT_EQ(::truncate(f.path.c_str(), 100), 0);
    const volatile char* p = in->mapping().data();
    EXPECT_EQ(p[3 * 4096 - 1], 0);  // past the new end: SIGBUS before
    EXPECT_FALSE(in->unchanged());
    EXPECT_STREQ(in->sourceError(), "file shrank while it was read");
  }
  {
    TempFile f(text);
    auto in = frame::mapPlainFile(f.fd, f.path);
    ASSERT_TRUE(in);
    ::usleep(20000);  // past the granularity of file times
    int w = ::open(f.path.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(w, "C", 1, 5000), 1);
    ::close(w);
    EXPECT_FALSE(in->unchanged());
    EXPECT_STREQ(in->sourceError(), "file changed while it was read");
  }
  {
    TempFile f(text);
    auto in = frame::mapPlainFile(f.fd, f.path);
    ASSERT_TRUE(in);
    ::usleep(20000);
    TempFile other(std::string(100, 'G'));
    ASSERT_EQ(::rename(other.path.c_str(), f.path.c_str()), 0);
    EXPECT_TRUE(in->unchanged());
    EXPECT_EQ(in->mapping(), text);
  }
}

// Pages given back keep their bytes, mapped or not mapped in before, at 0
// to 3 workers and over sizes that end inside a page or past a slice;
// an input mapped from memory (mappedCopy) is left as it is, since its
// bytes exist nowhere else.
TEST(MappedInput, ReleasedPagesReadTheSameBytes) {
  std::mt19937 rng(7);
  for (size_t size : {size_t{1}, size_t{4097}, (size_t{16} << 20) + 3 * 4096 + 5}) {
    std::string text(size, 'x');
    for (char& c : text) c = static_cast<char>('A' + rng() % 26);
    for (unsigned workers : {0u, 3u}) {
      frame::Pool pool(workers);
      for (bool populate : {true, false}) {
        TempFile f(text);
        auto in = frame::mapPlainFile(f.fd, f.path, populate);
        ASSERT_TRUE(in);
        in->releasePages(pool);
        EXPECT_TRUE(in->mapping() == text) << size << " bytes, populate " << populate;
        in->releasePages(pool);
        EXPECT_TRUE(in->mapping() == text);
        EXPECT_TRUE(in->unchanged());
      }
      auto copy = frame::mappedCopy(text, "copy");
      ASSERT_TRUE(copy);
      copy->releasePages(pool);
      EXPECT_TRUE(copy->mapping() == text) << size << " bytes, copied";
    }
  }
}

// A mapped file no longer watched: a change to it afterwards is no
// failure. One that changed before says how, and stays watched.
TEST(MappedInput, FileNoLongerWatchedMayChange) {
  const std::string text = std::string(2 * 4096, 'A') + "\nB";
  for (bool changeFirst : {false, true}) {
    TempFile f(text);
    auto in = frame::mapPlainFile(f.fd, f.path, false);
    ASSERT_TRUE(in);
    if (changeFirst) {
      ASSERT_EQ(::truncate(f.path.c_str(), 10), 0);
    }
    EXPECT_EQ(in->stopWatching(), !changeFirst);
    if (changeFirst) {
      EXPECT_STREQ(in->sourceError(), "file shrank while it was read");
      EXPECT_FALSE(in->unchanged());
      continue;
    }
    ASSERT_EQ(::truncate(f.path.c_str(), 10), 0);
    EXPECT_TRUE(in->unchanged());
    EXPECT_EQ(in->sourceError(), nullptr);
  }
}

// A check that fails holds the output back: nothing buffered is written,
// and the output is held, not failed; clearing the check releases it.
TEST(Output, FailedCheckHoldsTheBufferBack) {
  TempFile f("");
  int fd = ::open(f.path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  bool pass = true;
  frame::Output out(fd, 8);
  out.setCheck([](void* c) { return *static_cast<bool*>(c); }, &pass);
  EXPECT_TRUE(out.write("abcdef"));
  EXPECT_TRUE(out.flush());
  EXPECT_TRUE(out.write("ghi"));
  pass = false;
  EXPECT_FALSE(out.write(std::string(20, 'x')));  // longer than the buffer: checked too
  EXPECT_TRUE(out.held());
  EXPECT_FALSE(out.failed());
  EXPECT_FALSE(out.atLineStart());
  out.setCheck(nullptr, nullptr);
  EXPECT_TRUE(out.write("\n"));
  EXPECT_TRUE(out.flush());
  ::close(fd);
  EXPECT_EQ(slurp(f.path.c_str()), "abcdef\n");
}

}  // namespace
