// In-memory data for the micro-benchmarks, shaped like bench/gen_data.py's
// files and made the same on every run (a fixed-seed splitmix64).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel_bench {

inline constexpr size_t kBufferBytes = size_t{32} << 20;  // larger than the caches

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

// Random ACGT of n bases.
inline std::string bases(Rng& r, size_t n) {
  std::string s(n, 'A');
  for (size_t i = 0; i < n; ++i) s[i] = "ACGT"[r.next() & 3];
  return s;
}

// One sequence of `bases` bases in 60-column lines under a header.
inline std::string fasta(Rng& r, const std::string& name, size_t n, size_t width = 60) {
  std::string seq = bases(r, n), out = ">" + name + "\n";
  out.reserve(n + n / width + name.size() + 4);
  for (size_t i = 0; i < n; i += width) {
    out.append(seq, i, width);
    out += '\n';
  }
  return out;
}

// A genome-shaped FASTA of about kBufferBytes.
inline const std::string& fastaText() {
  static const std::string text = [] {
    Rng r{1};
    return fasta(r, "chr1", kBufferBytes / 61 * 60);
  }();
  return text;
}

// A spliced read's CIGAR: clips, one to three blocks with N skips, now and
// then an insertion or a deletion, 100 or 150 read bases.
inline std::string cigar(Rng& r, uint64_t* footprint = nullptr) {
  std::string c;
  uint64_t q = r.below(10) < 7 ? 150 : 100, foot = 0;
  if (r.below(7) == 0) {
    uint64_t s = 1 + r.below(10);
    c += std::to_string(s) + "S";
    q -= s;
  }
  uint64_t blocks = 1 + r.below(3);
  for (uint64_t b = 0; b < blocks; ++b) {
    uint64_t len = b + 1 == blocks ? q : 10 + r.below(q / 2 - 10);
    q -= len;
    if (b) c += std::to_string(80 + r.below(12000)) + "N";
    uint64_t v = r.below(25);
    if (v == 0 && len > 12) {
      uint64_t x = 4 + r.below(len - 8);
      c += std::to_string(x) + "M2I" + std::to_string(len - x - 2) + "M";
      foot += len - 2;
    } else if (v == 1 && len > 12) {
      uint64_t x = 4 + r.below(len - 8);
      c += std::to_string(x) + "M3D" + std::to_string(len - x) + "M";
      foot += len + 3;
    } else {
      c += std::to_string(len) + "M";
      foot += len;
    }
  }
  if (footprint) *footprint = foot;
  return c;
}

// footprint.vcf-shaped lines (10 tab-separated fields) of about kBufferBytes.
inline const std::string& vcfText() {
  static const std::string text = [] {
    Rng r{2};
    std::string out;
    out.reserve(kBufferBytes + 256);
    static const char* kInfo[] = {"AC=1;AN=2", "AC=1;AN=2", "AC=1;AN=2", "AC=1,1;AN=2",
                                  "AC=2;AN=2"};
    uint64_t read = 1;
    while (out.size() < kBufferBytes) {
      out += "QV1." + std::to_string(read);
      read += r.below(3);
      out += '\t' + std::to_string(1 + r.below(150)) + "\t.\t";
      out += "ACGT"[r.below(4)];
      out += '\t';
      out += "ACGT"[r.below(4)];
      out += '\t' + std::to_string(10 + r.below(200)) + "." + std::to_string(r.below(100));
      out += r.below(12) == 0 ? "\tLOWQUAL\t" : "\tPASS\t";
      out += "DP=" + std::to_string(5 + r.below(80)) + ";VDB=0." + std::to_string(r.below(99999)) +
             ";MQSBZ=1.00" + std::to_string(r.below(10)) + ";" + kInfo[r.below(5)] +
             ";DP4=" + std::to_string(r.below(40)) + "," + std::to_string(r.below(40)) +
             ",12,30;MQ=" + std::to_string(15 + r.below(45));
      out += "\tGT:PL\t0/1:" + std::to_string(20 + r.below(230)) + ",0," +
             std::to_string(20 + r.below(230)) + "\n";
    }
    return out;
  }();
  return text;
}

}  // namespace quorvel_bench
