// The line reader, both trims and the text helpers over arbitrary bytes,
// with the input handed out in reads of varying sizes into small buffers,
// and sometimes a read error part-way.
//
// Checks: the lines joined with line feeds give back the input (or, after a
// read error, a prefix of it); line numbers and byte counts agree; the two
// trims, splitFields, isDecimal, readDecimal and the word-at-a-time digit
// reader agree with simple models.
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/input.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "fuzz_common.hpp"
#include "tests/support/memory_source.hpp"

namespace {

void checkHelpers(std::string_view line) {
  FUZZ_CHECK(frame::seqTrim(line) == fuzz::modelTrim(line, true));
  FUZZ_CHECK(frame::lfTrim(line) == fuzz::modelTrim(line, false));
  FUZZ_CHECK(frame::isDecimal(line) == fuzz::modelIsDecimal(line));
  FUZZ_CHECK(frame::readDecimal(line) == fuzz::modelReadDecimal(line));
  int64_t value = 7;
  FUZZ_CHECK(frame::readDecimal(line, value) == fuzz::modelIsDecimal(line));
  FUZZ_CHECK(value == (fuzz::modelIsDecimal(line) ? fuzz::modelReadDecimal(line) : 7));
  // The digits read a word at a time, from the first offsets of the line.
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (size_t at = 0; at < line.size() && at < 32; ++at) {
    unsigned want = 0;
    uint64_t wantValue = 0;
    for (size_t i = at; i < line.size() && want < 19 && line[i] >= '0' && line[i] <= '9';
         ++i, ++want)
      wantValue = wantValue * 10 + static_cast<unsigned>(line[i] - '0');
    uint64_t got = 0;
    FUZZ_CHECK(frame::readDigits(begin + at, begin, end, got) == want);
    FUZZ_CHECK(want == 0 || got == wantValue);
  }
  std::vector<std::string_view> want = fuzz::splitAll(line, '\t');
  std::string_view got[4];
  size_t n = frame::splitFields(line, '\t', got);
  FUZZ_CHECK(n == want.size());
  for (size_t i = 0; i < n && i < 4; ++i) FUZZ_CHECK(got[i] == want[i]);
  FUZZ_CHECK(frame::contains(line, "AC=") == (line.find("AC=") != std::string_view::npos));
  // Each field is also checked by the number rules: fields are what the
  // programs read numbers from.
  for (size_t i = 0; i < n && i < 4; ++i)
    FUZZ_CHECK(frame::readDecimal(got[i]) == fuzz::modelReadDecimal(got[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr size_t kBuffers[] = {1, 2, 3, 4, 7, 16, 100, 4096};
  const size_t bufferSize = kBuffers[data[0] % 8];
  const size_t maxChunk = 1 + (data[0] >> 3) * 3;
  const bool withFailure = data[1] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const size_t failAt = withFailure ? data[2] % (text.size() + 1) : std::string_view::npos;

  frame::Input in(fuzz::memSource(text, data[1] >> 1, maxChunk, failAt), "fuzz", bufferSize);
  std::string joined;
  std::string_view line;
  uint64_t lines = 0;
  frame::ReadStatus st;
  for (;;) {
    st = in.next(line);
    if (st == frame::ReadStatus::kFailure) break;
    ++lines;
    FUZZ_CHECK(in.lineNumber() == lines);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    checkHelpers(line);
    joined.append(line);
    if (st == frame::ReadStatus::kEnd) break;
    joined.push_back('\n');
  }
  if (st == frame::ReadStatus::kEnd) {
    FUZZ_CHECK(!withFailure);
    FUZZ_CHECK(joined == text);
    size_t feeds = 0;
    for (char c : text) feeds += c == '\n';
    FUZZ_CHECK(lines == feeds + 1);
  } else {
    // A read error: what came before it is a prefix of the input, and
    // nothing more is delivered.
    FUZZ_CHECK(withFailure);
    FUZZ_CHECK(text.substr(0, joined.size()) == joined);
    FUZZ_CHECK(in.next(line) == frame::ReadStatus::kFailure);
  }
  // Once done, the reader stays done.
  std::string_view again;
  frame::ReadStatus st2 = in.next(again);
  FUZZ_CHECK(st2 == st);
  FUZZ_CHECK(again.empty());

  // The reader over a whole file mapped (Run::openMapped): the same lines,
  // as views into the mapping.
  if (!text.empty()) {
    void* p =
        ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    FUZZ_CHECK(p != MAP_FAILED);
    std::memcpy(p, text.data(), text.size());
    frame::Input mapped(static_cast<const char*>(p), text.size(), "fuzz");
    std::string_view m = mapped.mapping();
    std::vector<std::string_view> want = fuzz::splitAll(text, '\n');
    size_t i = 0;
    for (;;) {
      frame::ReadStatus ms = mapped.next(line);
      FUZZ_CHECK(ms != frame::ReadStatus::kFailure);
      FUZZ_CHECK(i < want.size() && line == want[i]);
      FUZZ_CHECK(line.empty() ||
                 (line.data() >= m.data() && line.data() + line.size() <= m.data() + m.size()));
      ++i;
      FUZZ_CHECK(mapped.lineNumber() == i);
      if (ms == frame::ReadStatus::kEnd) break;
    }
    FUZZ_CHECK(i == want.size());
  }

  // forEachLine over the same bytes with each trim gives the trimmed lines.
  for (frame::Trim trim : {frame::seqTrim, frame::lfTrim}) {
    frame::Input in2(fuzz::memSource(text, data[1], maxChunk), "fuzz", bufferSize);
    std::vector<std::string_view> want = fuzz::splitAll(text, '\n');
    size_t i = 0;
    bool ok = frame::forEachLine(in2, trim, [&](std::string_view l) {
      FUZZ_CHECK(i < want.size());
      FUZZ_CHECK(l == fuzz::modelTrim(want[i], trim == frame::seqTrim));
      ++i;
    });
    FUZZ_CHECK(ok);
    FUZZ_CHECK(i == want.size());
  }
  return 0;
}
