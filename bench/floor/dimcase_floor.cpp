// dimcase_floor THREADS lowqual.vcf genome.fa > out: the least work of
// dimcase's job, for the benchmark to hold the tool against. Both files
// are mapped; every VCF line that holds "LOWQUAL" and no '#' gives a site
// (CHROM, POS); the FASTA's records, taken to have lines of one width, are
// written with their lines joined and the base at each site lower-cased.
// No check and no warning: a floor for well-formed input, not a tool. With
// THREADS > 1 the VCF is scanned and the sequences are copied in that many
// pieces at once, the output written in order.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

std::string_view mapFile(const char* path, bool populate) {
  const int fd = ::open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(path);
    std::exit(1);
  }
  if (st.st_size == 0) return {};
  void* p =
      ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
  if (p == MAP_FAILED) {
    std::perror(path);
    std::exit(1);
  }
  ::close(fd);
  return {static_cast<const char*>(p), static_cast<size_t>(st.st_size)};
}

void writeAll(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(1, s.data(), s.size());
    if (n <= 0) std::exit(1);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

struct Site {
  std::string_view chrom;
  uint64_t pos;  // 0-based
};

// The sites of the VCF lines in [p, end), p at a line start.
void scanSites(const char* p, const char* end, std::vector<Site>& sites) {
  constexpr std::string_view kText = "LOWQUAL";
  while (p < end) {
    const char* hit = static_cast<const char*>(::memmem(p, end - p, kText.data(), kText.size()));
    if (hit == nullptr) return;
    const char* line = hit;
    while (line > p && line[-1] != '\n') --line;
    const char* eol = static_cast<const char*>(std::memchr(hit, '\n', end - hit));
    if (eol == nullptr) eol = end;
    if (std::memchr(line, '#', eol - line) == nullptr) {
      const char* tab = static_cast<const char*>(std::memchr(line, '\t', eol - line));
      if (tab != nullptr) {
        uint64_t pos = 0;
        for (const char* q = tab + 1; q < eol && *q >= '0' && *q <= '9'; ++q)
          pos = pos * 10 + static_cast<uint64_t>(*q - '0');
        if (pos > 0) sites.push_back(Site{std::string_view(line, tab - line), pos - 1});
      }
    }
    p = eol + 1;
  }
}

struct Record {
  std::string_view header;  // with its line feed
  const char* seq;
  uint64_t width, length;
  std::vector<uint64_t> sites;  // ascending
};

// Bases [from, to) of r into out, joined, sites lower-cased.
void copyBases(const Record& r, uint64_t from, uint64_t to, char* out) {
  const char* line = r.seq + from / r.width * (r.width + 1);
  uint64_t col = from % r.width;
  for (uint64_t i = from; i < to;) {
    const uint64_t take = std::min(r.width - col, to - i);
    std::memcpy(out + (i - from), line + col, take);
    i += take;
    line += r.width + 1;
    col = 0;
  }
  for (auto s = std::lower_bound(r.sites.begin(), r.sites.end(), from);
       s != r.sites.end() && *s < to; ++s) {
    char& c = out[*s - from];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dimcase_floor THREADS lowqual.vcf genome.fa\n");
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  const std::string_view vcf = mapFile(argv[2], threads == 1), fa = mapFile(argv[3], threads == 1);

  // The sites, from `threads` pieces of the VCF cut at line starts.
  std::vector<std::vector<Site>> found(threads);
  std::vector<const char*> cuts(threads + 1, vcf.data() + vcf.size());
  cuts[0] = vcf.data();
  for (unsigned i = 1; i < threads; ++i) {
    const char* at = std::max(cuts[i - 1], vcf.data() + vcf.size() / threads * i);
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', cuts[threads] - at));
    cuts[i] = nl ? nl + 1 : cuts[threads];
  }
  {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] { scanSites(cuts[t], cuts[t + 1], found[t]); });
    for (std::thread& t : pool) t.join();
  }

  // The records, each with its sites.
  const char* const faEnd = fa.data() + fa.size();
  std::vector<Record> records;
  std::unordered_map<std::string_view, size_t> byName;
  for (const char* p = fa.data(); p != nullptr && p < faEnd;) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', faEnd - p));
    if (eol == nullptr) break;
    const char* nameEnd = p + 1;
    while (nameEnd < eol && *nameEnd != ' ' && *nameEnd != '\t') ++nameEnd;
    const char* seq = eol + 1;
    const char* next = static_cast<const char*>(std::memchr(seq, '>', faEnd - seq));
    const char* stop = next ? next : faEnd;
    const char* line = static_cast<const char*>(std::memchr(seq, '\n', stop - seq));
    const uint64_t width = static_cast<uint64_t>((line ? line : stop) - seq);
    const uint64_t span = static_cast<uint64_t>(stop - seq);
    const uint64_t lines = width == 0 ? 0 : (span + width) / (width + 1);
    byName.emplace(std::string_view(p + 1, nameEnd - p - 1), records.size());
    records.push_back(
        Record{std::string_view(p, seq - p), seq, std::max<uint64_t>(width, 1), span - lines, {}});
    p = next;
  }
  for (const std::vector<Site>& piece : found)
    for (const Site& s : piece) {
      const auto it = byName.find(s.chrom);
      if (it != byName.end() && s.pos < records[it->second].length)
        records[it->second].sites.push_back(s.pos);
    }
  for (Record& r : records) std::sort(r.sites.begin(), r.sites.end());

  // Pieces of at most 4 MiB of bases, `threads` at a time.
  constexpr uint64_t kPiece = 4 << 20;
  std::vector<char*> bufs(threads);
  for (char*& b : bufs) b = static_cast<char*>(std::malloc(kPiece));
  struct Piece {
    const Record* r;
    uint64_t from, to;
  };
  std::vector<Piece> pieces;
  for (const Record& r : records)
    for (uint64_t from = 0; from < r.length || from == 0; from += kPiece)
      pieces.push_back(Piece{&r, from, std::min(r.length, from + kPiece)});
  for (size_t first = 0; first < pieces.size(); first += threads) {
    const size_t n = std::min<size_t>(threads, pieces.size() - first);
    std::vector<std::thread> pool;
    for (size_t t = 1; t < n; ++t)
      pool.emplace_back([&, t] {
        const Piece& p = pieces[first + t];
        copyBases(*p.r, p.from, p.to, bufs[t]);
      });
    copyBases(*pieces[first].r, pieces[first].from, pieces[first].to, bufs[0]);
    for (std::thread& t : pool) t.join();
    for (size_t t = 0; t < n; ++t) {
      const Piece& p = pieces[first + t];
      if (p.from == 0) writeAll(p.r->header);
      writeAll(std::string_view(bufs[t], p.to - p.from));
      if (p.to == p.r->length) writeAll("\n");
    }
  }
  for (char* b : bufs) std::free(b);
  return 0;
}
