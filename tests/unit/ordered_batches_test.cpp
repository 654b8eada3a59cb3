// Ordered batches: for every thread count and batch size, the same bytes
// and the same warnings with the same line numbers as one thread, also
// past the warning limit, on a read failure and when a worker runs out of
// memory.
#include "frame/ordered_batches.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "tests/support/memory_source.hpp"

namespace {

// Standard output and standard error of the process go to files while it
// lives; text() gives what was written.
class Captured {
 public:
  explicit Captured(int fd) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd);
    std::FILE* f = std::tmpfile();
    file_ = ::dup(::fileno(f));
    std::fclose(f);
    ::dup2(file_, fd);
  }
  ~Captured() { restore(); }
  std::string text() {
    restore();
    std::string s;
    char buf[65536];
    ssize_t n;
    ::lseek(file_, 0, SEEK_SET);
    while ((n = ::read(file_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

struct Scratch {
  std::string reversed;  // reused from line to line, as a tool's scratch is
};

// The body under test: a record per line, a warning for lines holding 'x'
// (its text composed only while warnings are shown), nothing for empty
// lines.
auto body = [](std::string_view line, auto& out, Scratch& s) {
  if (line.empty()) return;
  if (line.find('x') != std::string_view::npos) {
    out.warn(out.warningsMuted() ? std::string_view() : line.substr(0, 20));
    return;
  }
  s.reversed.assign(line.rbegin(), line.rend());
  out.put('>');
  out.write(line);
  out.write("\n");
  out.write(s.reversed);
  out.put('\n');
};

struct RunResult {
  std::string out, err;
};

// How the input is read: through a line buffer of `buffer` bytes (0: the
// usual size) filled `chunk` bytes at a time, or mapped whole.
struct Reading {
  size_t buffer = 0, chunk = 4096;
  bool mapped = false;
};

// Runs the body over text in process, as a tool's run does, and returns
// what it wrote to standard output and standard error.
RunResult runOver(const std::string& text, unsigned threads, frame::BatchLimits limits,
                  Reading how = {}) {
  char* argv[] = {const_cast<char*>("t"), nullptr};
  RunResult r;
  Captured out(STDOUT_FILENO), err(STDERR_FILENO);
  {
    frame::Run run("t", 1, argv);
    std::unique_ptr<frame::Input> in;
    if (how.mapped) in = frame::mappedCopy(text, "in.txt");
    if (!in)
      in = std::make_unique<frame::Input>(
          std::make_unique<quorvel_test::MemorySource>(text, how.chunk), "in.txt",
          how.buffer ? how.buffer : frame::kReadBufferSize);
    frame::Pool pool(threads > 1 ? threads : 0);
    frame::forEachLineInBatches<Scratch>(run, *in, frame::lfTrim, pool, body, limits);
    EXPECT_TRUE(run.out().flush());
  }
  r.out = out.text();
  r.err = err.text();
  return r;
}

std::string randomText(std::mt19937& rng, size_t lines) {
  std::string text;
  std::uniform_int_distribution<int> kind(0, 19), len(0, 90), byte('a', 'z');
  for (size_t i = 0; i < lines; ++i) {
    const int k = kind(rng);
    size_t n = k == 0 ? 0 : k == 1 ? 5000 : static_cast<size_t>(len(rng));  // empty, long
    for (size_t j = 0; j < n; ++j) text += static_cast<char>(byte(rng));
    if (k == 2) text += "\r";
    text += '\n';
  }
  if (kind(rng) < 10) text += "last line without a line feed";
  return text;
}

// Batch sizes from one line to the usual, output buffers from none (every
// line goes to the reading thread) to a few lines' worth (batches end part
// way, long lines never fit), and long lines handled in place from every
// line on to the 5000-byte ones.
const frame::BatchLimits kLimits[] = {{1},
                                      {100},
                                      {4096},
                                      {},
                                      {4096, 0},
                                      {100, 50},
                                      {4096, 300},
                                      {1, 10000},
                                      {4096, 300, 1},
                                      {100, 4 << 20, 1000}};

TEST(OrderedBatches, SameAsOneThreadForEveryCountAndBatchSize) {
  std::mt19937 rng(12);
  for (size_t lines : {0, 1, 2, 7, 300, 3000}) {
    const std::string text = randomText(rng, lines);
    const RunResult want = runOver(text, 1, {});
    for (unsigned threads : {2u, 3u, 7u}) {
      for (const frame::BatchLimits& limits : kLimits) {
        // Lines longer than the buffer, lines cut by the chunks, a mapping.
        for (Reading how : {Reading{16, 5}, Reading{0, 1 + lines % 5000}, Reading{0, 0, true}}) {
          const RunResult got = runOver(text, threads, limits, how);
          EXPECT_EQ(got.out, want.out) << lines << " lines, " << threads << " threads, "
                                       << limits.bytes << "/" << limits.outputBytes << " bytes";
          EXPECT_EQ(got.err, want.err) << lines << " lines, " << threads << " threads";
        }
      }
    }
  }
}

// Past the warning limit warnings are only counted: the shown ones, their
// line numbers and the notice are those of one thread.
TEST(OrderedBatches, WarningsKeepOrderAndLineNumbersPastTheLimit) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += i % 3 == 0 ? "x" + std::to_string(i) + "\n" : "ACGT\n";
  const RunResult want = runOver(text, 1, {});
  EXPECT_NE(want.err.find("t: in.txt:1: x0\n"), std::string::npos);
  EXPECT_NE(want.err.find("t: in.txt:298: x297\n"), std::string::npos);
  EXPECT_EQ(want.err.find("x300"), std::string::npos);
  EXPECT_NE(want.err.find("further warnings are counted"), std::string::npos);
  for (unsigned threads : {2u, 7u})
    for (const frame::BatchLimits& limits : kLimits)
      EXPECT_EQ(runOver(text, threads, limits).err, want.err) << threads << " threads";
}

// A run over text whose read fails at its end, standard output to path.
[[noreturn]] void runToReadFailure(const std::string& path, const std::string& text,
                                   unsigned threads) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  char* argv[] = {const_cast<char*>("t"), nullptr};
  frame::Run run("t", 1, argv);
  frame::Input in(std::make_unique<quorvel_test::MemorySource>(text, 1000, true), "in.txt");
  frame::Pool pool(threads > 1 ? threads : 0);
  frame::forEachLineInBatches<Scratch>(run, in, frame::lfTrim, pool, body, frame::BatchLimits{64});
  run.endRun();
}

// A read failure ends the run after the lines before it are written, as
// with one thread: the read-failure message, status 1.
TEST(OrderedBatchesDeathTest, ReadFailureWritesTheLinesBeforeIt) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line" + std::to_string(i) + "\n";
  const RunResult lines = runOver(text, 1, {});
  for (unsigned threads : {1u, 2u, 7u}) {
    // The run ends its process: a forked child writes the file.
    const std::string path =
        ::testing::TempDir() + "ordered_batches_read_failure_" + std::to_string(threads);
    EXPECT_EXIT(runToReadFailure(path, text, threads), ::testing::ExitedWithCode(1), "");
    std::string got(1 << 16, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    got.resize(static_cast<size_t>(::pread(fd, got.data(), got.size(), 0)));
    ::close(fd);
    ::unlink(path.c_str());
    // The last line before the failure is the text after the last line feed
    // (empty here), so every line is written.
    EXPECT_EQ(got, lines.out + "Error happened in reading in.txt\n") << threads << " threads";
  }
}

// A worker that runs out of memory: the batches before its batch are
// written, then the reading thread raises bad_alloc for the run to report.
TEST(OrderedBatches, OutOfMemoryInAWorkerReachesTheRun) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += (i == 1500 ? "boom" : "ok" + std::to_string(i)) + "\n";
  auto failing = [](std::string_view line, auto& out, Scratch&) {
    if (line == "boom") throw std::bad_alloc();
    out.write(line);
    out.put('\n');
  };
  for (unsigned threads : {1u, 2u, 7u}) {
    char* argv[] = {const_cast<char*>("t"), nullptr};
    Captured out(STDOUT_FILENO);
    bool thrown = false;
    {
      frame::Run run("t", 1, argv);
      frame::Input in(std::make_unique<quorvel_test::MemorySource>(text, 4096), "in.txt");
      frame::Pool pool(threads > 1 ? threads : 0);
      try {
        frame::forEachLineInBatches<Scratch>(run, in, frame::lfTrim, pool, failing,
                                             frame::BatchLimits{1000});
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      EXPECT_TRUE(run.out().flush());
    }
    EXPECT_TRUE(thrown) << threads << " threads";
    const std::string got = out.text();
    // One thread writes every line before "boom"; workers every batch
    // before the one holding it (batches of about 1000 bytes), whole lines.
    std::string before;
    for (int i = 0; i < 1500; ++i) before += "ok" + std::to_string(i) + "\n";
    if (threads == 1) {
      EXPECT_EQ(got, before);
    } else {
      EXPECT_EQ(before.substr(0, got.size()), got) << threads << " threads";
      EXPECT_GT(got.size() + 1000, before.size()) << threads << " threads";
      EXPECT_TRUE(got.empty() || got.back() == '\n') << threads << " threads";
    }
  }
}

}  // namespace
