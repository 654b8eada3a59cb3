#include "frame/open.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/cram_reference.hpp"
#include "frame/detect.hpp"
#include "frame/input.hpp"
#include "frame/pool.hpp"
#include "frame/run.hpp"
#include "tests/support/memory_source.hpp"

using frame::Content;
using frame::InputKind;
using frame::Packing;
using frame::Reading;

namespace {

// A scratch file, removed at the end of the test.
struct TempFile {
  std::string path;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/open_test.XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    path = name.data();
  }
  ~TempFile() { ::unlink(path.c_str()); }
  void write(const std::string& bytes) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string read() const {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (f) std::fclose(f);
    return out;
  }
};

// What a run of the line reader over the opened input gives: its text (each
// line ended by a line feed), whether it ended in a read failure, and the
// warnings as "line: what".
struct Decoded {
  std::string text;
  bool failed = false;
  std::string why;
  std::vector<std::string> warnings;
  bool native = true;
};

Decoded decode(const std::string& path, InputKind kind, int threads = 1, size_t buffer = 7) {
  Decoded d;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  frame::Pool pool(threads > 1 ? static_cast<unsigned>(threads) : 0);
  frame::ReadOptions options;
  options.threads = threads;
  options.pool = &pool;
  frame::Opened opened = frame::openDescriptor(
      fd, path, kind, options, false, [&](uint64_t line, std::string_view what) {
        d.warnings.push_back(std::to_string(line) + ": " + std::string(what));
      });
  EXPECT_EQ(opened.failure, "");
  // Read as stored, or inflated on this thread: no work of the native readers.
  if (!opened.samText && (opened.reading == Reading::kPlain || opened.reading == Reading::kGzip)) {
    d.native = false;
    return d;
  }
  EXPECT_TRUE(opened.source);
  if (!opened.source) return d;
  // A small buffer puts line ends and pieces of the decoded text at every
  // edge of the reader's buffer.
  frame::Input in(std::move(opened.source), path, buffer);
  d.failed = !frame::forEachLine(
      in, [](std::string_view l) { return l; },
      [&](std::string_view line) {
        d.text.append(line);
        d.text.push_back('\n');
      });
  if (d.failed && in.sourceError()) d.why = in.sourceError();
  return d;
}

// Why the opener refuses the file as an input of this kind ("" when it
// opens it).
std::string openFailure(const std::string& path, InputKind kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  frame::Opened opened = frame::openDescriptor(fd, path, kind, frame::ReadOptions{});
  EXPECT_EQ(opened.reading == Reading::kFailed, !opened.failure.empty());
  return opened.failure;
}

const char* const kHeader = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n";

// Writes the SAM text as a BAM file with htslib.
void writeBam(const std::string& sam, const TempFile& bam) {
  TempFile text;
  text.write(sam);
  htsFile* in = sam_open(text.path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  sam_hdr_t* h = sam_hdr_read(in);
  htsFile* out = sam_open(bam.path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(sam_hdr_write(out, h), 0);
  bam1_t* b = bam_init1();
  while (sam_read1(in, h, b) >= 0) ASSERT_GE(sam_write1(out, h, b), 0);
  bam_destroy1(b);
  sam_close(out);
  sam_hdr_destroy(h);
  sam_close(in);
}

// The text as a BGZF file's bytes (bgzip's blocks and end block).
std::string bgzfBytes(const std::string& text) {
  TempFile f;
  BGZF* fp = bgzf_open(f.path.c_str(), "w");
  EXPECT_EQ(bgzf_write(fp, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  bgzf_close(fp);
  return f.read();
}

// The text as one plain gzip member.
std::string gzipBytes(const std::string& text) {
  std::string out(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST(NativeInput, FormatsAreToldByContent) {
  struct Case {
    std::string head;
    Packing packing;
    Content content;
  } cases[] = {
      {"r1\tchr1\t10\t20M\n", Packing::kPlain, Content::kText},
      {"@HD\tVN:1.6\n", Packing::kPlain, Content::kSam},
      {"@SQ\tSN:chr1\tLN:5\n", Packing::kPlain, Content::kSam},
      {"@RG\tID:x\n", Packing::kPlain, Content::kSam},
      {"@PG\tID:x\n", Packing::kPlain, Content::kSam},
      {"@CO\tfree text\n", Packing::kPlain, Content::kSam},
      {"@HD VN:1.6\n", Packing::kPlain, Content::kText},  // no tab after the tag
      {"@XY\tsomething\n", Packing::kPlain, Content::kText},
      {">@HD\t\n", Packing::kPlain, Content::kText},
      {"CRAM\3\0", Packing::kPlain, Content::kCram},
      {std::string("BCF\2\2", 5), Packing::kPlain, Content::kBcf},  // BCF stored plain
      {bgzfBytes(std::string("BAM\1", 4) + "rest"), Packing::kBgzf, Content::kBam},
      {bgzfBytes(std::string("BCF\2\2", 5)), Packing::kBgzf, Content::kBcf},
      {bgzfBytes("@SQ\tSN:chr1\tLN:5\n"), Packing::kBgzf, Content::kSam},
      {bgzfBytes(">chr1\nACGT\n"), Packing::kBgzf, Content::kText},
      {bgzfBytes(""), Packing::kBgzf, Content::kText},  // an end block alone
      {gzipBytes("@SQ\tSN:chr1\tLN:5\n"), Packing::kGzip, Content::kSam},
      {gzipBytes(">chr1\nACGT\n"), Packing::kGzip, Content::kText},
      {"\x1f\x8b", Packing::kGzip, Content::kText},  // too short to be BGZF
      {"", Packing::kPlain, Content::kText},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame::detectFormat(c.head), (frame::Format{c.packing, c.content})) << c.head;
}

// Each row of the opener's table, from a regular file and from a pipe: the
// reading it gives, whether SAM text is parsed on top, and the failures.
TEST(NativeInput, OneTableDecidesHowAnInputIsRead) {
  const std::string text = ">chr1\nACGT\n";
  const std::string sam = std::string(kHeader) + "r1\t0\tchr1\t10\t60\t5M\t*\t0\t0\t*\t*\n";
  TempFile bamFile;
  writeBam(sam, bamFile);
  const std::string bam = bamFile.read();
  constexpr InputKind kText = InputKind::kText, kTable = InputKind::kAlignmentTable,
                      kFoot = InputKind::kFootprints, kVcf = InputKind::kVariants;
  enum Where { kFile, kPipe, kPartRead };
  struct Case {
    const char* what;
    std::string bytes;
    Where where;
    InputKind kind;
    int threads;
    bool mapped;
    Reading want;
    bool samText;
  } cases[] = {
      {"plain", text, kFile, kText, 1, false, Reading::kPlain, false},
      {"plain, kept", text, kFile, kText, 1, true, Reading::kMappedFile, false},
      {"plain, kept, threads", text, kFile, kText, 4, true, Reading::kMappedFile, false},
      {"empty, kept: nothing to map", "", kFile, kText, 1, true, Reading::kPlain, false},
      {"gzip, kept, threads", gzipBytes(text), kFile, kText, 4, true, Reading::kGzip, false},
      {"BGZF, kept, one thread", bgzfBytes(text), kFile, kText, 1, true, Reading::kGzip, false},
      {"BGZF, kept, threads", bgzfBytes(text), kFile, kText, 4, true, Reading::kInflatedWhole,
       false},
      {"BGZF, threads", bgzfBytes(text), kFile, kText, 4, false, Reading::kBgzfThreads, false},
      {"BGZF VCF, kept: only text is", bgzfBytes(text), kFile, kVcf, 4, true, Reading::kBgzfThreads,
       false},
      {"SAM as a table", sam, kFile, kTable, 1, false, Reading::kPlain, true},
      {"SAM as a table, kept: never mapped", sam, kFile, kTable, 1, true, Reading::kPlain, true},
      {"SAM as text", sam, kFile, kText, 1, false, Reading::kPlain, false},
      {"SAM as a VCF", sam, kFile, kVcf, 1, false, Reading::kPlain, false},
      {"gzip SAM", gzipBytes(sam), kFile, kFoot, 4, false, Reading::kGzip, true},
      {"BGZF SAM, threads", bgzfBytes(sam), kFile, kFoot, 4, false, Reading::kBgzfThreads, true},
      {"BAM as a table", bam, kFile, kTable, 1, false, Reading::kDecoded, false},
      {"BAM as text, threads", bam, kFile, kText, 4, false, Reading::kBgzfThreads, false},
      {"BAM as a VCF", bam, kFile, kVcf, 1, false, Reading::kFailed, false},
      {"text stream", text, kPipe, kText, 4, false, Reading::kSniffed, false},
      {"BGZF text stream, threads", bgzfBytes(text), kPipe, kText, 4, false, Reading::kSniffed,
       false},
      {"BGZF VCF stream", bgzfBytes(text), kPipe, kVcf, 1, false, Reading::kPeeked, false},
      {"BGZF VCF stream, threads", bgzfBytes(text), kPipe, kVcf, 4, false, Reading::kBgzfThreads,
       false},
      {"SAM stream", sam, kPipe, kTable, 1, false, Reading::kPeeked, true},
      {"BAM stream", bam, kPipe, kFoot, 4, false, Reading::kDecoded, false},
      {"BAM stream as a VCF", bam, kPipe, kVcf, 1, false, Reading::kFailed, false},
      {"BAM read part way", bam, kPartRead, kTable, 4, false, Reading::kSniffed, false},
  };
  for (const Case& c : cases) {
    TempFile f;
    f.write(c.bytes);
    int fd = -1;
    if (c.where == kPipe) {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);
      ASSERT_LT(c.bytes.size(), 65536u);  // fits the pipe: written whole, then closed
      ASSERT_EQ(::write(p[1], c.bytes.data(), c.bytes.size()),
                static_cast<ssize_t>(c.bytes.size()));
      ::close(p[1]);
      fd = p[0];
    } else {
      fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (c.where == kPartRead) {
        ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
      }
    }
    frame::Pool pool(c.threads > 1 ? static_cast<unsigned>(c.threads) : 0);
    frame::ReadOptions options;
    options.threads = c.threads;
    options.pool = &pool;
    frame::Opened o = frame::openDescriptor(fd, f.path, c.kind, options, c.mapped);
    EXPECT_EQ(o.reading, c.want) << c.what;
    EXPECT_EQ(o.samText, c.samText) << c.what;
    EXPECT_EQ(o.failure.empty(), c.want != Reading::kFailed) << c.what;
    const bool mapping = c.want == Reading::kMappedFile || c.want == Reading::kInflatedWhole;
    EXPECT_EQ(o.mapping != nullptr, mapping) << c.what;
    EXPECT_EQ(o.source != nullptr, !mapping && c.want != Reading::kFailed) << c.what;
  }
}

TEST(NativeInput, RefPathNeverNamesAnAddress) {
  const char* none = "/dev/null/no-reference/%s";
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {nullptr, none},  // unset: htslib would download from its default address
      {"", none},
      {"/refs/%2s/%s", "/refs/%2s/%s"},
      {"/a/%s:/b/%s", "/a/%s:/b/%s"},
      {"https://www.example.org/cram/md5/%s", none},
      {"/a/%s:http://host/%s:/b/%s", "/a/%s:/b/%s"},
      {"URL=http://host/%s:/b/%s", "/b/%s"},
      {"ftp://host/x/%s::/c", "/c"},
      {"s3://bucket/%s:/d/%s", "/d/%s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame::localRefPath(c.in), c.want) << (c.in ? c.in : "(unset)");
}

// One record per row, with the table line and the coordinate line it gives
// (empty: none). The same rows go through SAM text and through a BAM.
TEST(NativeInput, RecordsBecomeTableAndFootprintLines) {
  struct Row {
    const char* record;  // QNAME FLAG RNAME POS CIGAR
    const char* table;
    const char* footprint;
  } rows[] = {
      {"r1\t0\tchr1\t100\t10M", "r1\tchr1\t100\t10M", "r1\tchr1\t100\t10M\t100_109"},
      // Clips and insertions move nothing; a deletion stays in its stretch.
      {"r2\t16\tchr1\t50\t3S4M2I5M3D6M2S4H", "r2\tchr1\t50\t3S4M2I5M3D6M2S4H",
       "r2\tchr1\t50\t3S4M2I5M3D6M2S4H\t50_67"},
      // = and X are M, and neighbours merge.
      {"r3\t0\tchr2\t10\t4=1X5=", "r3\tchr2\t10\t10M", "r3\tchr2\t10\t10M\t10_19"},
      {"r4\t0\tchr2\t10\t2M3=1I2X", "r4\tchr2\t10\t5M1I2M", "r4\tchr2\t10\t5M1I2M\t10_16"},
      // One region per stretch between skips; two skips in a row, a deletion
      // before a skip.
      {"r5\t0\tchr1\t1\t5M10N5M", "r5\tchr1\t1\t5M10N5M", "r5\tchr1\t1\t5M10N5M\t1_5|16_20"},
      {"r6\t0\tchr1\t1\t5M3N4N2D5M", "r6\tchr1\t1\t5M3N4N2D5M",
       "r6\tchr1\t1\t5M3N4N2D5M\t1_5|13_19"},
      {"r7\t0\tchr1\t1\t5M2D10N5M", "r7\tchr1\t1\t5M2D10N5M", "r7\tchr1\t1\t5M2D10N5M\t1_7|18_22"},
      // Mates are named by 0x40 and 0x80 when the record is paired.
      {"m1\t99\tchr1\t10\t5M", "m1/1\tchr1\t10\t5M", "m1/1\tchr1\t10\t5M\t10_14"},
      {"m1\t147\tchr1\t90\t5M", "m1/2\tchr1\t90\t5M", "m1/2\tchr1\t90\t5M\t90_94"},
      {"m2\t64\tchr1\t10\t5M", "m2\tchr1\t10\t5M", "m2\tchr1\t10\t5M\t10_14"},  // not paired
      {"m3\t1\tchr1\t10\t5M", "m3\tchr1\t10\t5M", "m3\tchr1\t10\t5M\t10_14"},   // neither mate bit
      // Unmapped, secondary, supplementary: no line.
      {"u1\t4\tchr1\t10\t5M", "", ""},
      {"u2\t4\t*\t0\t*", "", ""},
      {"s1\t256\tchr1\t10\t5M", "", ""},
      {"s2\t2048\tchr1\t10\t5M", "", ""},
      {"s3\t2145\tchr1\t10\t5M", "", ""},
  };
  std::string sam = kHeader, table, footprints;
  const std::string header(kHeader);
  for (size_t i = 0; i < 3; ++i) table += '\n', footprints += '\n';  // the header lines
  for (const Row& r : rows) {
    std::string_view f[5];
    frame::splitFields(r.record, '\t', f);
    sam += std::string(f[0]) + '\t' + std::string(f[1]) + '\t' + std::string(f[2]) + '\t' +
           std::string(f[3]) + "\t60\t" + std::string(f[4]) + "\t*\t0\t0\t*\t*\n";
    table += std::string(r.table) + "\n";
    footprints += std::string(r.footprint) + "\n";
  }
  TempFile samFile, bamFile, bgzfSam;
  samFile.write(sam);
  writeBam(sam, bamFile);
  BGZF* fp = bgzf_open(bgzfSam.path.c_str(), "w");
  ASSERT_EQ(bgzf_write(fp, sam.data(), sam.size()), static_cast<ssize_t>(sam.size()));
  bgzf_close(fp);
  for (const TempFile* f : {&samFile, &bamFile, &bgzfSam}) {
    for (int threads : {1, 3}) {
      Decoded t = decode(f->path, InputKind::kAlignmentTable, threads);
      EXPECT_FALSE(t.failed) << t.why;
      EXPECT_EQ(t.text, table + "\n");  // the reader's empty last line
      Decoded c = decode(f->path, InputKind::kFootprints, threads);
      EXPECT_EQ(c.text, footprints + "\n");
      EXPECT_TRUE(t.warnings.empty() && c.warnings.empty());
    }
    // Not an alignment input: read as it is stored; but a BAM file where a
    // VCF belongs cannot be opened.
    EXPECT_FALSE(decode(f->path, InputKind::kText).native);
    if (f == &bamFile)
      EXPECT_EQ(openFailure(f->path, InputKind::kVariants), "a BAM file, not a VCF or BCF file");
    else
      EXPECT_FALSE(decode(f->path, InputKind::kVariants).native);
  }
}

TEST(NativeInput, RejectedSamLinesAreWarningsWithTheirLineNumbers) {
  TempFile f;
  f.write(std::string(kHeader) +
          "g1\t0\tchr1\t10\t60\t5M\t*\t0\t0\t*\t*\n"  // line 4
          "short\t0\tchr1\n"                          // 5
          "g2\t0\tchr9\t10\t60\t5M\t*\t0\t0\t*\t*\n"  // 6: no such reference
          "g3\t0\tchr1\t10\t60\t5Q\t*\t0\t0\t*\t*\n"  // 7: no such operation
          "g5\t0\tchr1\t0\t60\t5M\t*\t0\t0\t*\t*\n"   // 8: mapped at POS 0
          "g6\t4\tchr1\t0\t0\t5M\t*\t0\t0\t*\t*\n"    // 9: unmapped: no warning
          "g7\t0\tchr9\t0\t60\t5M\t*\t0\t0\t*\t*\n"   // 10: no such reference
          "g4\t0\tchr2\t20\t60\t5M\t*\t0\t0\t*\t*");  // 11, no final line feed
  Decoded d = decode(f.path, InputKind::kAlignmentTable);
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.text, "\n\n\ng1\tchr1\t10\t5M\n\n\n\n\n\n\ng4\tchr2\t20\t5M\n\n");
  ASSERT_EQ(d.warnings.size(), 5u);
  EXPECT_EQ(d.warnings[0], "5: not a SAM record (3 of its 11 fields); record skipped");
  EXPECT_EQ(d.warnings[1], "6: reference name not in the SAM header; record skipped");
  EXPECT_EQ(d.warnings[2], "7: CIGAR is not valid; record skipped");
  EXPECT_EQ(d.warnings[3], "8: POS is 0 (no position) on a mapped record; record skipped");
  EXPECT_EQ(d.warnings[4], "10: reference name not in the SAM header; record skipped");
}

TEST(NativeInput, BgzfTextOnThreadsAndItsDamage) {
  std::string text;
  for (int i = 0; i < 60000; ++i)
    text += "line " + std::to_string(i) + std::string(i % 97, 'x') + "\n";
  TempFile f;
  BGZF* fp = bgzf_open(f.path.c_str(), "w");
  ASSERT_EQ(bgzf_write(fp, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  bgzf_close(fp);
  // One thread: the frame's own inflater, as before (no source from here).
  EXPECT_FALSE(decode(f.path, InputKind::kText, 1).native);
  for (InputKind kind : {InputKind::kText, InputKind::kVariants, InputKind::kAlignmentTable}) {
    Decoded d = decode(f.path, kind, 4, 4096);
    EXPECT_FALSE(d.failed) << d.why;
    EXPECT_EQ(d.text, text + "\n");
  }
  // Cut inside a block: a read failure with a reason, never a short end.
  const std::string bytes = f.read();
  TempFile cut;
  cut.write(bytes.substr(0, bytes.size() / 2));
  Decoded d = decode(cut.path, InputKind::kText, 4, 4096);
  EXPECT_TRUE(d.failed);
  EXPECT_NE(d.why, "");
  EXPECT_LT(d.text.size(), text.size());
  // Without its end-of-file block (the last 28 bytes): every block read,
  // then a read failure that says so. With the end block's size field
  // wrong, the block is still a whole empty member: the end, as the
  // one-thread reading (gzip_test.cpp) takes it.
  const std::string noEnd = "BGZF data ends without its end-of-file block (truncated file)";
  TempFile cutAtBlock;
  cutAtBlock.write(bytes.substr(0, bytes.size() - 28));
  std::string badSize = bytes;
  badSize[bytes.size() - 28 + 17] ^= 0x21;
  TempFile wrongEndSize;
  wrongEndSize.write(badSize);
  for (int threads : {2, 4}) {
    Decoded d1 = decode(cutAtBlock.path, InputKind::kText, threads, 4096);
    EXPECT_TRUE(d1.failed) << threads;
    EXPECT_EQ(d1.why, noEnd) << threads;
    EXPECT_EQ(d1.text, text) << threads;  // every line, then the failure
    Decoded d2 = decode(wrongEndSize.path, InputKind::kText, threads, 4096);
    EXPECT_FALSE(d2.failed) << d2.why;
    EXPECT_EQ(d2.text, text + "\n");
  }
}

// A BAM cut inside a block, or without its end block, fails on one thread
// and on several (whose reader may take the cut for the end).
TEST(NativeInput, CutBamFailsOnEveryThreadCount) {
  std::string sam = kHeader;
  for (int i = 0; i < 20000; ++i) {
    sam += 'q';
    sam += std::to_string(i);
    sam += "\t0\tchr1\t";
    sam += std::to_string(1 + i % 900);
    sam += "\t60\t50M\t*\t0\t0\t*\t*\n";
  }
  TempFile bam;
  writeBam(sam, bam);
  const std::string bytes = bam.read();
  TempFile cut, noEnd;
  cut.write(bytes.substr(0, bytes.size() / 2));
  noEnd.write(bytes.substr(0, bytes.size() - 28));
  for (int threads : {1, 4}) {
    Decoded whole = decode(bam.path, InputKind::kAlignmentTable, threads, 4096);
    EXPECT_FALSE(whole.failed) << whole.why;
    for (const TempFile* f : {&cut, &noEnd}) {
      Decoded d = decode(f->path, InputKind::kAlignmentTable, threads, 4096);
      EXPECT_TRUE(d.failed) << threads << " threads, " << (f == &cut ? "cut" : "no end block");
      EXPECT_NE(d.why, "");
    }
  }
}

// BGZF text on several threads, streamed and (for a kept input) inflated
// whole into a mapping, against the text; damage and a stream that goes on
// in plain gzip members fall back to the streamed reading, which reports the
// damage where it lies or inflates the rest in order.
TEST(NativeInput, BgzfTextKeptOrStreamedOnThreads) {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += ">s" + std::to_string(i) + "\nACGT" + std::string(i % 61, 'N') + "\n";
  TempFile bgzf;
  BGZF* fp = bgzf_open(bgzf.path.c_str(), "w");
  ASSERT_EQ(bgzf_write(fp, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  bgzf_close(fp);
  const std::string bytes = bgzf.read();
  // A plain gzip member after the BGZF blocks.
  TempFile more;
  more.write("more\ntext\n");
  const std::string cmd = "gzip -nc " + more.path;
  std::string tailMember;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) tailMember.append(buf, n);
    ::pclose(p);
  }
  ASSERT_FALSE(tailMember.empty());
  TempFile mixed, cut, flipped;
  mixed.write(bytes + tailMember);
  cut.write(bytes.substr(0, bytes.size() * 2 / 3));
  std::string f = bytes;
  f[f.size() / 3] ^= 0x55;
  flipped.write(f);

  auto kept = [](const std::string& path, int threads, bool& mapped) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    frame::Pool pool(threads > 1 ? static_cast<unsigned>(threads) : 0);
    frame::ReadOptions options;
    options.threads = threads;
    options.pool = &pool;
    frame::Opened o = frame::openDescriptor(fd, path, InputKind::kText, options, true);
    mapped = o.reading == Reading::kInflatedWhole && o.mapping;
    if (!mapped) return std::string();
    return std::string(o.mapping->mapping());
  };
  for (int threads : {2, 8}) {
    bool mapped = false;
    EXPECT_EQ(kept(bgzf.path, threads, mapped), text);
    EXPECT_TRUE(mapped);
    for (const TempFile* t : {&mixed, &cut, &flipped}) {
      kept(t->path, threads, mapped);
      EXPECT_FALSE(mapped);
    }
    Decoded m = decode(mixed.path, InputKind::kText, threads, 4096);
    EXPECT_FALSE(m.failed) << m.why;
    EXPECT_EQ(m.text, text + "more\ntext\n\n");
    for (const TempFile* t : {&cut, &flipped}) {
      Decoded d = decode(t->path, InputKind::kText, threads, 4096);
      EXPECT_TRUE(d.failed);
      EXPECT_NE(d.why, "");
      // A cut stream: what was handed out is the text's start, in order (a
      // flipped byte may garble its block's bytes before its CRC fails, as
      // with one thread).
      if (t == &cut) {
        EXPECT_GT(d.text.size(), text.size() / 3);
        EXPECT_EQ(text.compare(0, d.text.size(), d.text), 0);
      }
    }
  }
}
