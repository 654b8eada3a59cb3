// The gzip source.
//
// Mode 0: arbitrary bytes as a compressed stream, through the source that
// sniffs its first two bytes; it must end (0 or -1) without fault, plain
// bytes pass unchanged, an error carries a reason, and zlib and ISA-L (when
// the build has it) give the same bytes and the same end.
// Mode 1: the input cut into members, each compressed with zlib, joined,
// and maybe cut short or with one byte changed; a sound stream inflates to
// the input exactly, a cut one ends in an error after a prefix of it.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gzip.hpp"
#include "frame/input.hpp"
#include "frame/output.hpp"
#include "frame/run.hpp"
#include "frame/text.hpp"
#include "fuzz_common.hpp"
#include "tests/support/gzip_fixtures.hpp"
#include "tests/support/memory_source.hpp"

namespace {

// Reads the source to its end in reads of varying sizes; returns the last
// read's result (0 or -1).
long drain(frame::Source& src, fuzz::Rng& rng, std::string& out) {
  char buf[300];
  for (int guard = 0;; ++guard) {
    size_t cap = 1 + rng.next() % sizeof buf;
    long n = src.read(buf, cap);
    if (n <= 0) return n;
    if (static_cast<size_t>(n) > cap) fuzz::fail("read returned more than asked");
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (size_t{64} << 20)) fuzz::fail("runaway output");
  }
}

// The bytes zlib inflates from the whole gzip members at the start of
// bytes, up to the first member that fails or ends short.
size_t wholeMembersInflated(std::string_view bytes) {
  z_stream s{};
  if (inflateInit2(&s, 16 + 15) != Z_OK) fuzz::fail("inflateInit2");
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  std::string out(1 << 16, '\0');
  size_t made = 0, whole = 0;
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_NO_FLUSH);
    made += out.size() - s.avail_out;
    if (rc == Z_STREAM_END) {
      whole = made;
      if (s.avail_in < 2 || s.next_in[0] != 0x1f || s.next_in[1] != 0x8b) break;
      if (inflateReset(&s) != Z_OK) break;
    } else if (rc != Z_OK || (s.avail_in == 0 && s.avail_out != 0)) {
      break;
    }
  }
  inflateEnd(&s);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t mode = data[0] & 1;
  const uint8_t ctl = data[1], ctl2 = data[2], ctl3 = data[3];
  std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);
  fuzz::Rng rng(ctl ^ (uint64_t{ctl2} << 8));

  if (mode == 0) {
    // Every inflater the build has, on the same bytes: the same result.
    std::string out[2];
    long last[2] = {0, 0};
    const frame::Inflater kinds[2] = {frame::Inflater::kZlib, frame::Inflater::kIsal};
    int ran = 0;
    for (int k = 0; k < 2; ++k) {
      if (!frame::inflaterAvailable(kinds[k])) continue;
      ++ran;
      fuzz::Rng r(ctl ^ (uint64_t{ctl2} << 8));
      frame::SniffSource src(fuzz::memSource(body, ctl, 1 + ctl2), kinds[k]);
      last[k] = drain(src, r, out[k]);
      if (!frame::hasGzipMagic(body.data(), body.size())) {
        // Not gzip: the bytes pass as they are.
        FUZZ_CHECK(last[k] == 0);
        FUZZ_CHECK(out[k] == body);
      } else if (last[k] < 0) {
        FUZZ_CHECK(src.error() != nullptr);
        char b[8];
        FUZZ_CHECK(src.read(b, sizeof b) < 0);  // an error stays an error
      }
    }
    if (ran == 2) {
      FUZZ_CHECK((last[0] == 0) == (last[1] == 0));
      if (last[0] == 0) {
        FUZZ_CHECK(out[0] == out[1]);
      } else {
        // Both failed. Each handed out the members before the damage alike;
        // what an inflater makes of the damaged member before it reports it
        // differs (ISA-L's fast path, given a whole member, reads on past a
        // distance that its careful path and zlib reject at once).
        const size_t whole = wholeMembersInflated(body);
        FUZZ_CHECK(out[0].size() >= whole && out[1].size() >= whole);
        FUZZ_CHECK(out[0].compare(0, whole, out[1], 0, whole) == 0);
      }
    }
    return 0;
  }

  // Mode 1: members.
  size_t members = 1 + ctl3 % 3;
  std::string packed;
  size_t cut1 = members > 1 ? (ctl2 * body.size()) / 256 : body.size();
  size_t cut2 = members > 2 ? cut1 + ((body.size() - cut1) * (ctl3 >> 2)) / 64 : body.size();
  if (cut2 > body.size()) cut2 = body.size();
  std::vector<size_t> ends;  // where each member ends in `packed`
  packed += quorvel_test::gzipMember(body.substr(0, cut1), {}, ctl & 9);
  ends.push_back(packed.size());
  if (members > 1)
    packed += quorvel_test::gzipMember(body.substr(cut1, cut2 - cut1), {}, (ctl >> 1) & 9);
  ends.push_back(packed.size());
  if (members > 2) packed += quorvel_test::gzipMember(body.substr(cut2), {}, (ctl >> 2) & 9);
  const int damage = (ctl >> 5) % 4;  // 0, 1: none; 2: cut short; 3: one byte changed
  size_t at = packed.empty() ? 0 : (uint64_t{ctl2} << 8 | ctl3) % packed.size();
  if (damage == 2) packed.resize(at);
  if (damage == 3) packed[at] = static_cast<char>(packed[at] ^ (1 + (ctl & 0x7f)));

  std::string out;
  const frame::Inflater which = (ctl3 & 0x80) && frame::inflaterAvailable(frame::Inflater::kIsal)
                                    ? frame::Inflater::kIsal
                                    : frame::Inflater::kZlib;
  frame::SniffSource src(fuzz::memSource(packed, ctl2, 1 + ctl), which);
  long last = drain(src, rng, out);
  if (damage < 2) {
    FUZZ_CHECK(last == 0);
    FUZZ_CHECK(out == body);
  } else if (damage == 2) {
    // Cut short: an error (or, for a cut before the magic's second byte, the
    // bytes as they are), never a clean short end.
    bool between = false;  // cut right after a member: a sound, shorter stream
    for (size_t e : ends) between = between || e == at;
    if (between) {
      FUZZ_CHECK(last == 0);
      FUZZ_CHECK(body.substr(0, out.size()) == out);
    } else if (at >= 2) {
      FUZZ_CHECK(last < 0);
      FUZZ_CHECK(body.substr(0, out.size()) == out);
      FUZZ_CHECK(src.error() != nullptr);
    }
  } else {
    // One byte changed: if the stream still ends cleanly and is a gzip
    // stream, the changed byte was one that the format does not check
    // (a header field); any error must carry a reason.
    if (last < 0 && frame::hasGzipMagic(packed.data(), packed.size()))
      FUZZ_CHECK(src.error() != nullptr);
  }

  // The same through GzipSource handed the first bytes as a prefix.
  if (damage < 2) {
    size_t pre = packed.size() < 2 ? packed.size() : 2 + ctl3 % 8;
    if (pre > packed.size()) pre = packed.size();
    std::string out2;
    frame::GzipSource gz(fuzz::memSource(std::string_view(packed).substr(pre), ctl3, 1 + ctl2),
                         std::string_view(packed).substr(0, pre), which);
    FUZZ_CHECK(drain(gz, rng, out2) == 0);
    FUZZ_CHECK(out2 == body);
  }
  return 0;
}
