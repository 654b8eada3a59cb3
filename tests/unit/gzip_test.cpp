#include "frame/gzip.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/input.hpp"
#include "frame/open.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "tests/support/gzip_fixtures.hpp"
#include "tests/support/memory_source.hpp"

using frame::Input;

namespace {

using quorvel_test::GzipHeader;
using quorvel_test::gzipMember;
const GzipHeader kBgzf{.bgzf = true};

// Text in many lines of varying length, so members and buffers split lines.
std::string sampleText(size_t bytes) {
  std::string t;
  uint32_t x = 12345;
  while (t.size() < bytes) {
    x = x * 1103515245u + 12345u;
    size_t len = (x >> 16) % 97;
    for (size_t i = 0; i < len; ++i) t += "ACGTN\t>"[(x >> (i % 24)) % 7];
    t += '\n';
  }
  return t;
}

struct Drained {
  std::string bytes;
  bool ok;
};

// Reads a source to its end (ok) or to its first failure.
Drained drain(frame::Source& src, size_t cap) {
  Drained d{{}, true};
  std::vector<char> buf(cap);
  for (int guard = 0; guard < 10000000; ++guard) {
    long n = src.read(buf.data(), cap);
    if (n < 0) {
      d.ok = false;
      return d;
    }
    if (n == 0) return d;
    d.bytes.append(buf.data(), static_cast<size_t>(n));
  }
  ADD_FAILURE() << "source never ended";
  return d;
}

// A file in the test's temporary directory, removed afterwards.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/gzip_test.XXXXXX";
    int fd = ::mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The three ways a stream reaches the decoder: a regular file (looked at
// when opened), and a stream that has to be sniffed at its first read,
// delivered whole or one byte at a time.
enum class Way { kFile, kSniffWhole, kSniffBytewise };
const Way kWays[] = {Way::kFile, Way::kSniffWhole, Way::kSniffBytewise};
const char* name(Way w) {
  return w == Way::kFile ? "file" : w == Way::kSniffWhole ? "sniffed" : "sniffed bytewise";
}

// Every inflater this build has; each must give the same bytes and the same
// failures.
std::vector<frame::Inflater> inflaters() {
  std::vector<frame::Inflater> v;
  for (auto i : {frame::Inflater::kZlib, frame::Inflater::kIsal})
    if (frame::inflaterAvailable(i)) v.push_back(i);
  return v;
}
const char* name(frame::Inflater i) { return i == frame::Inflater::kZlib ? "zlib" : "isa-l"; }

struct Opened {
  std::unique_ptr<TempFile> file;
  frame::Opened src;
};

Opened open(const std::string& bytes, Way way, frame::Inflater inflater) {
  Opened o;
  if (way == Way::kFile) {
    o.file = std::make_unique<TempFile>(bytes);
    int fd = ::open(o.file->path().c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    frame::ReadOptions options;
    options.inflater = inflater;
    o.src = frame::openDescriptor(fd, o.file->path(), frame::InputKind::kText, options);
  } else {
    o.src.source = std::make_unique<frame::SniffSource>(
        std::make_unique<quorvel_test::MemorySource>(bytes, way == Way::kSniffWhole ? 1 << 20 : 1),
        inflater);
  }
  return o;
}

TEST(Gzip, ZlibIsAlwaysThereAndTheDefaultIsAvailable) {
  EXPECT_TRUE(frame::inflaterAvailable(frame::Inflater::kZlib));
  EXPECT_TRUE(frame::inflaterAvailable(frame::defaultInflater()));
}

// Decoding gives the original bytes for every well-formed stream, whatever
// the caller's buffer size and however the compressed bytes arrive.
TEST(Gzip, WellFormedStreamsInflateToTheirText) {
  const std::string big = sampleText(700000);
  struct Case {
    const char* what;
    std::string stream;
    std::string want;
  } cases[] = {
      {"single member", gzipMember("chr1\t100\n>x\nACGT\n"), "chr1\t100\n>x\nACGT\n"},
      {"single member, no final lf", gzipMember("a\nb"), "a\nb"},
      {"two members (gzip -c a >> x.gz)", gzipMember("first\nline") + gzipMember(" goes on\nend\n"),
       "first\nline goes on\nend\n"},
      {"empty member alone", gzipMember(""), ""},
      {"empty members around and between",
       gzipMember("") + gzipMember("x\n") + gzipMember("") + gzipMember("y\n") + gzipMember(""),
       "x\ny\n"},
      {"bgzf-style blocks and end block",
       gzipMember("a\tb\n", kBgzf) + gzipMember("c\td\n", kBgzf) + gzipMember("", kBgzf),
       "a\tb\nc\td\n"},
      {"large single member", gzipMember(big, {}, 1), big},
      {"large, many members",
       [&] {
         std::string s;
         for (size_t at = 0; at < big.size(); at += 65280)
           s += gzipMember(big.substr(at, 65280), kBgzf);
         return s + gzipMember("", kBgzf);
       }(),
       big},
      {"stored (level 0) member", gzipMember("stored\n", {}, 0), "stored\n"},
      {"name, comment and header CRC (gzip -c writes the name)",
       gzipMember("n\n", GzipHeader{false, "reads.sam", "made by a test", true}) +
           gzipMember("m\n", GzipHeader{true, std::string(65535, 'x').c_str(),
                                        std::string(65535, 'y').c_str(), false}),
       "n\nm\n"},
      {"a zero byte after the last member (gzip -d takes it)",
       gzipMember("z\n") + std::string(1, '\0'), "z\n"},
      {"300 kB of zero bytes after the members",
       gzipMember("z\n") + gzipMember("w\n", kBgzf) + std::string(300000, '\0'), "z\nw\n"},
  };
  for (frame::Inflater inf : inflaters()) {
    for (const auto& c : cases) {
      for (Way way : kWays) {
        if (way == Way::kSniffBytewise && c.stream.size() > 100000) continue;  // slow, nothing new
        for (size_t cap : {1, 3, 4096, 1 << 17}) {
          if (cap == 1 && c.want.size() > 100000) continue;
          Opened o = open(c.stream, way, inf);
          Drained d = drain(*o.src.source, cap);
          EXPECT_TRUE(d.ok) << name(inf) << ": " << c.what << ", " << name(way) << ", buffer "
                            << cap;
          EXPECT_EQ(d.bytes, c.want)
              << name(inf) << ": " << c.what << ", " << name(way) << ", buffer " << cap;
        }
      }
    }
  }
}

// A BGZF stream (one that begins with a BGZF block) whose last block holds
// data was cut at a block's end, as an interrupted bgzip leaves it: a read
// failure that says so, after the text of the blocks before the cut. A
// stream of plain gzip members is not held to that.
TEST(Gzip, BgzfStreamWithoutItsEndBlockFails) {
  const std::string a = gzipMember("a\tb\n", kBgzf), b = gzipMember("c\td", kBgzf);
  const std::string end = gzipMember("", kBgzf), plain = gzipMember("p\n");
  struct Case {
    const char* what;
    std::string stream;
    bool ok;
    std::string want;
  } cases[] = {
      {"blocks and the end block", a + b + end, true, "a\tb\nc\td"},
      {"blocks, no end block", a + b, false, "a\tb\nc\td"},
      {"one block, no end block", a, false, "a\tb\n"},
      {"blocks and zero bytes, no end block", a + b + std::string(600, '\0'), false, "a\tb\nc\td"},
      {"a block after the end block (files joined, the second cut)", a + end + b, false,
       "a\tb\nc\td"},
      {"plain gzip members after the end block", a + end + plain, true, "a\tb\np\n"},
      {"plain gzip members", plain + plain, true, "p\np\n"},
      {"a plain member, then blocks", plain + a, true, "p\na\tb\n"},
  };
  for (frame::Inflater inf : inflaters()) {
    for (const auto& c : cases) {
      for (Way way : kWays) {
        for (size_t cap : {1, 4096}) {
          const std::string what = std::string(name(inf)) + ": " + c.what + ", " + name(way) +
                                   ", buffer " + std::to_string(cap);
          Opened o = open(c.stream, way, inf);
          Drained d = drain(*o.src.source, cap);
          EXPECT_EQ(d.ok, c.ok) << what;
          EXPECT_EQ(d.bytes, c.want) << what;
          if (!c.ok) {
            const char* why = o.src.source->error();
            EXPECT_STREQ(why ? why : "",
                         "BGZF data ends without its end-of-file block (truncated file)")
                << what;
          }
        }
      }
    }
  }
}

// A damaged stream is a read failure, never a shorter clean end. When the
// stream is cut short, what was handed out before the failure is a prefix
// of the real text (damaged data inflates to garbage until the CRC check
// catches it, so there only the failure is certain).
TEST(Gzip, DamagedStreamsFailInsteadOfEndingShort) {
  const std::string text = sampleText(50000);
  const std::string one = gzipMember(text);
  const std::string two = gzipMember(text.substr(0, 20000)) + gzipMember(text.substr(20000));
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* what;
    std::string stream;
    bool prefix = true;
  } cases[] = {
      {"magic only", one.substr(0, 2)},
      {"cut inside the header", one.substr(0, 6)},
      {"cut inside the data", one.substr(0, one.size() / 2)},
      {"cut inside the trailer", one.substr(0, one.size() - 3)},
      {"cut just before the trailer", one.substr(0, one.size() - 8)},
      {"second member cut short", two.substr(0, two.size() - 5)},
      {"second member's header only", one + one.substr(0, 10)},
      {"wrong CRC", flip(one, one.size() - 8)},
      {"wrong length", flip(one, one.size() - 2)},
      {"damaged data", flip(one, one.size() / 2), false},
      {"bad compression method", flip(one, 2)},
      {"garbage after a member", one + "trailing text\n"},
      {"a lone byte after a member", one + "x"},
      {"magic byte alone after a member", one + "\x1f"},
      {"text after zero bytes after a member", one + std::string(5000, '\0') + "x"},
      {"a member after zero bytes", one + std::string(3, '\0') + one},
      {"a file name longer than 64 KiB",
       gzipMember("n\n", GzipHeader{false, std::string(65536, 'x').c_str(), nullptr, false})},
      {"a comment longer than 64 KiB",
       gzipMember("n\n", GzipHeader{false, nullptr, std::string(300000, 'c').c_str(), false})},
  };
  for (frame::Inflater inf : inflaters()) {
    for (const auto& c : cases) {
      for (Way way : kWays) {
        for (size_t cap : {7, 1 << 17}) {
          Opened o = open(c.stream, way, inf);
          Drained d = drain(*o.src.source, cap);
          EXPECT_FALSE(d.ok) << name(inf) << ": " << c.what << ", " << name(way) << ", buffer "
                             << cap;
          if (c.prefix) {
            EXPECT_EQ(text.compare(0, d.bytes.size(), d.bytes), 0)
                << name(inf) << ": " << c.what << ": output before the failure is not a prefix";
          }
          EXPECT_NE(o.src.source->error(), nullptr) << name(inf) << ": " << c.what;
          // The failure stays: a further read does not turn it into an end.
          std::vector<char> buf(cap);
          EXPECT_EQ(o.src.source->read(buf.data(), cap), -1) << name(inf) << ": " << c.what;
        }
      }
    }
  }
}

// A header whose file name never ends is not gathered whole: the read
// fails once the name passes 64 KiB, having taken little of the input.
TEST(Gzip, UnterminatedHeaderNameIsBounded) {
  // A member header with FNAME set, then an endless name.
  class EndlessName final : public frame::Source {
   public:
    long read(char* buf, size_t cap) override {
      size_t n = 0;
      static const unsigned char kHead[10] = {0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 255};
      for (; n < cap && given < sizeof kHead; ++n) buf[n] = static_cast<char>(kHead[given++]);
      for (; n < cap; ++n, ++given) buf[n] = 'x';
      if (given > (uint64_t{64} << 20)) return 0;  // an end, past any sane header
      return static_cast<long>(n);
    }
    uint64_t given = 0;
  };
  for (frame::Inflater inf : inflaters()) {
    auto endless = std::make_unique<EndlessName>();
    EndlessName* src = endless.get();
    frame::GzipSource gz(std::move(endless), {}, inf);
    std::vector<char> buf(4096);
    EXPECT_EQ(gz.read(buf.data(), buf.size()), -1) << name(inf);
    ASSERT_NE(gz.error(), nullptr);
    EXPECT_NE(std::string(gz.error()).find("longer than 64 KiB"), std::string::npos) << gz.error();
    EXPECT_LT(src->given, uint64_t{1} << 20) << name(inf);
  }
}

// Only the two magic bytes together mean gzip; everything else is read as
// it is, byte for byte.
TEST(Gzip, PlainInputsPassUnchanged) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"one byte 0x1f", "\x1f"},
      {"0x1f then other bytes",
       "\x1f"
       "ACGT\n>chr1\n"},
      {"0x8b 0x1f (reversed magic)", "\x8b\x1f\n"},
      {"plain text", ">chr1\nACGT\nACGT\n"},
      {"crlf text", "a\r\nb\r\n"},
      {"magic inside, not at the start", "x\x1f\x8b\n"},
  };
  for (const auto& c : cases) {
    for (Way way : kWays) {
      for (size_t cap : {1, 2, 4096}) {
        Opened o = open(c.bytes, way, frame::defaultInflater());
        Drained d = drain(*o.src.source, cap);
        EXPECT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.bytes, c.bytes) << c.what << ", " << name(way) << ", buffer " << cap;
        EXPECT_EQ(o.src.source->error(), nullptr) << c.what;
      }
    }
  }
}

// A plain regular file is read by a plain FdSource (no decoder in the way)
// and hints its own size; a gzip file hints at least its inflated size when
// it is one member.
TEST(Gzip, SourceKindAndSizeHint) {
  const std::string text = sampleText(200000);
  {
    Opened o = open(text, Way::kFile, frame::defaultInflater());
    EXPECT_NE(dynamic_cast<frame::FdSource*>(o.src.source.get()), nullptr);
    EXPECT_EQ(o.src.sizeHint, text.size());
  }
  {
    Opened o = open(gzipMember(text), Way::kFile, frame::defaultInflater());
    EXPECT_NE(dynamic_cast<frame::GzipSource*>(o.src.source.get()), nullptr);
    EXPECT_GE(o.src.sizeHint, text.size());
  }
  {
    // Many members: the hint is an estimate only, but not zero.
    std::string s;
    for (size_t at = 0; at < text.size(); at += 10000)
      s += gzipMember(text.substr(at, 10000), kBgzf);
    Opened o = open(s, Way::kFile, frame::defaultInflater());
    EXPECT_GT(o.src.sizeHint, 0u);
  }
}

// Through the line reader a compressed input yields the same lines as its
// plain form, including lines that cross member boundaries; a truncated one
// ends in a read failure.
TEST(Gzip, LineReaderSeesSameLines) {
  const std::string text = "l1\r\n\nlong " + std::string(5000, 'x') + "\nlast";
  const std::string stream = gzipMember(text.substr(0, 2)) + gzipMember(text.substr(2, 3000)) +
                             gzipMember(text.substr(3002));
  auto lines = [](std::unique_ptr<frame::Source> src, size_t buffer, bool& ok) {
    Input in(std::move(src), "x.gz", buffer);
    std::vector<std::string> v;
    ok = frame::forEachLine(in, frame::lfTrim, [&](std::string_view l) { v.emplace_back(l); });
    return v;
  };
  for (size_t buffer : {1, 5, 4096}) {
    bool ok_plain = false, ok_gz = false;
    auto plain =
        lines(std::make_unique<quorvel_test::MemorySource>(text, 1 << 20), buffer, ok_plain);
    auto gz = lines(std::make_unique<frame::SniffSource>(
                        std::make_unique<quorvel_test::MemorySource>(stream, 777)),
                    buffer, ok_gz);
    EXPECT_TRUE(ok_plain);
    EXPECT_TRUE(ok_gz);
    EXPECT_EQ(gz, plain) << "buffer " << buffer;

    bool ok_cut = true;
    lines(std::make_unique<frame::SniffSource>(std::make_unique<quorvel_test::MemorySource>(
              stream.substr(0, stream.size() - 4), 777)),
          buffer, ok_cut);
    EXPECT_FALSE(ok_cut) << "buffer " << buffer;
  }
}

// Random streams, split into members with random header fields, arriving in
// random pieces: every inflater gives the text back; cut anywhere but at a
// member boundary they fail; damaged, they agree with each other. A stream
// that begins with a BGZF block and ends with one holding data lacks BGZF's
// end-of-file block and fails.
TEST(Gzip, RandomStreamsCutsAndDamage) {
  uint64_t x = 88172645463325252ull;
  auto rnd = [&](uint64_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return n ? x % n : 0;
  };
  const std::string pool = sampleText(60000);
  const std::string longName(65535, 'n');  // the longest allowed
  for (int round = 0; round < 400; ++round) {
    const std::string text = pool.substr(rnd(20000), rnd(30000));
    std::string stream;
    std::vector<size_t> ends;    // where each member's bytes end in the stream
    std::vector<size_t> upto;    // how much text the members up to there hold
    std::vector<bool> bgzfData;  // each member is a BGZF block holding data
    bool bgzfStream = false;
    size_t at = 0;
    const size_t members = 1 + rnd(5);
    for (size_t m = 0; m < members; ++m) {
      size_t len = m + 1 == members ? text.size() - at : rnd(text.size() - at + 1);
      GzipHeader h{rnd(2) == 0,
                   rnd(3) == 0    ? "x.fa"
                   : rnd(20) == 0 ? longName.c_str()
                                  : nullptr,
                   rnd(4) == 0 ? "c" : nullptr, rnd(4) == 0};
      stream += gzipMember(text.substr(at, len), h, static_cast<int>(rnd(10)));
      if (m == 0) bgzfStream = h.bgzf;
      bgzfData.push_back(h.bgzf && len > 0);
      at += len;
      ends.push_back(stream.size());
      upto.push_back(at);
    }
    enum Damage { kWhole, kCut, kFlip, kGarbage };
    const Damage damage = rnd(2) ? kWhole : static_cast<Damage>(rnd(3) + 1);
    std::string input = stream;
    bool want_ok = !(bgzfStream && bgzfData.back());
    std::string want = text;
    if (damage == kCut) {
      // (A cut after the first byte leaves a plain one-byte file.)
      size_t cut = 2 + rnd(stream.size() - 2);
      input = stream.substr(0, cut);
      auto it = std::find(ends.begin(), ends.end(), cut);
      const size_t last = static_cast<size_t>(it - ends.begin());
      want_ok = it != ends.end() && !(bgzfStream && bgzfData[last]);
      if (want_ok) want = text.substr(0, upto[last]);
    } else if (damage == kFlip) {
      input[2 + rnd(input.size() - 2)] ^= static_cast<char>(1 << rnd(8));
    } else if (damage == kGarbage) {
      // Zero bytes end the stream as gzip -d takes them; any other byte fails.
      const char garbage = static_cast<char>(rnd(256));
      input += std::string(1 + rnd(30), garbage);
      want_ok = want_ok && garbage == '\0';
    }
    std::vector<Drained> got;
    for (frame::Inflater inf : inflaters()) {
      frame::SniffSource src(
          std::make_unique<quorvel_test::MemorySource>(input, 1 + rnd(rnd(2) ? 40 : 300000)), inf);
      got.push_back(drain(src, 1 + rnd(200000)));
      const Drained& d = got.back();
      const std::string what = std::string(name(inf)) + ", round " + std::to_string(round);
      if (damage != kFlip) {
        EXPECT_EQ(d.ok, want_ok) << what << " damage " << damage;
        if (want_ok) {
          EXPECT_EQ(d.bytes, want) << what;
        }
      }
    }
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ok, got[0].ok)
          << "inflaters disagree, round " << round << " damage " << damage;
      if (got[i].ok && got[0].ok) {
        EXPECT_EQ(got[i].bytes, got[0].bytes) << "round " << round;
      }
    }
  }
}

}  // namespace
