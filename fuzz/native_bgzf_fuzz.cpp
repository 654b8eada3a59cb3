// BGZF on several threads against the one-thread reading.
//
// The input's text is packed into BGZF blocks of sizes drawn from it (mode
// 0), then maybe cut short, given a changed byte, a wrong block size, or a
// plain gzip member after the blocks; or arbitrary bytes follow one sound
// block (mode 1). The stream, in a memory file, is read by the frame's
// one-thread inflater (GzipSource) and through the opener on three threads,
// streamed and as a kept input: both must end alike (0, or -1 with a reason),
// whatever the damage, with the same bytes. On a failure only the bytes of
// the blocks before the damage are compared, and both must hold them: what
// an inflater makes of a damaged member before it reports the damage depends
// on the pieces it is handed (ISA-L's fast path, given a whole member, reads
// on past a distance that its careful path, given a few bytes at a time,
// rejects at once).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/gzip.hpp"
#include "frame/input.hpp"
#include "frame/open.hpp"
#include "frame/pool.hpp"
#include "fuzz_common.hpp"
#include "tests/support/gzip_fixtures.hpp"

namespace {

long drain(frame::Source& src, fuzz::Rng& rng, std::string& out) {
  char buf[5000];
  for (;;) {
    size_t cap = 1 + rng.next() % sizeof buf;
    long n = src.read(buf, cap);
    if (n <= 0) return n;
    FUZZ_CHECK(static_cast<size_t>(n) <= cap);
    out.append(buf, static_cast<size_t>(n));
    FUZZ_CHECK(out.size() < (size_t{64} << 20));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0] & 1, damage = data[0] >> 1;
  fuzz::Rng rng(data[1] | uint64_t{data[2]} << 8 | uint64_t{data[3]} << 16);
  std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);

  std::string stream;
  // The inflated bytes of the blocks wholly before the damage.
  size_t sound = 0;
  if (mode == 0) {
    std::vector<std::pair<size_t, size_t>> blockEnds;  // (stream end, bytes inflated up to it)
    for (std::string_view rest = body; !rest.empty();) {
      const size_t n = std::min(rest.size(), static_cast<size_t>(1 + rng.next() % 3000));
      stream += quorvel_test::bgzfBlock(rest.substr(0, n), static_cast<int>(rng.next() % 10));
      rest.remove_prefix(n);
      blockEnds.emplace_back(stream.size(), body.size() - rest.size());
    }
    stream += quorvel_test::bgzfBlock({}, 6);  // the end block
    const size_t at = stream.empty() ? 0 : rng.next() % stream.size();
    auto soundBefore = [&](size_t pos) {
      size_t bytes = 0;
      for (const auto& [end, inflated] : blockEnds)
        if (end <= pos) bytes = inflated;
      return bytes;
    };
    sound = body.size();
    switch (damage % 6) {
      case 1:
        stream.resize(at);
        sound = soundBefore(at);
        break;  // cut short
      case 2:
        stream[at] = static_cast<char>(stream[at] ^ 0x21);
        sound = soundBefore(at);
        break;  // changed byte
      case 3:
        stream[16] = static_cast<char>(stream[16] + 1 + rng.next() % 7);
        sound = 0;
        break;   // BSIZE
      case 4: {  // a plain gzip member after the blocks
        std::string plain = quorvel_test::bgzfBlock("plain member\n", 6);
        plain[3] = 0;  // no extra field: a gzip member, not BGZF
        plain.erase(10, 8);
        stream += plain;
        break;
      }
      default:
        break;
    }
  } else {
    constexpr std::string_view kSound = "a sound block\n";
    stream = quorvel_test::bgzfBlock(kSound, 6);
    sound = kSound.size();
    stream += body;
  }

  // The one-thread reading.
  frame::GzipSource serial(fuzz::memSource(stream, rng.next(), 1 + rng.next() % 9000));
  std::string want;
  const long wantEnd = drain(serial, rng, want);
  FUZZ_CHECK(wantEnd == 0 || serial.error() != nullptr);
  FUZZ_CHECK(want.size() >= sound);

  const int fd = ::memfd_create("native_bgzf_fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::pwrite(fd, stream.data(), stream.size(), 0) == static_cast<ssize_t>(stream.size()));
  frame::Pool pool(3);
  frame::ReadOptions options;
  options.threads = 3;
  options.pool = &pool;
  for (bool keep : {false, true}) {
    // Each reading starts at the file's start, as a freshly opened file.
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    const int mine = ::dup(fd);
    FUZZ_CHECK(mine >= 0);
    frame::Opened o = frame::openDescriptor(mine, "fuzz", frame::InputKind::kText, options, keep);
    FUZZ_CHECK(o.failure.empty());
    if (o.reading == frame::Reading::kInflatedWhole && o.mapping) {
      FUZZ_CHECK(keep && wantEnd == 0);
      FUZZ_CHECK(o.mapping->mapping() == want);
    } else if (o.reading == frame::Reading::kBgzfThreads ||
               o.reading == frame::Reading::kInflatedWhole) {
      std::string got;
      const long end = drain(*o.source, rng, got);
      FUZZ_CHECK(end == wantEnd);
      if (end == 0) {
        FUZZ_CHECK(got == want);
      } else {
        FUZZ_CHECK(got.size() >= sound);
        FUZZ_CHECK(got.compare(0, sound, want, 0, sound) == 0);
        FUZZ_CHECK(o.source->error() != nullptr);
      }
    }  // else not BGZF at its start (damage in the first header): read on one thread
  }
  ::close(fd);
  return 0;
}
