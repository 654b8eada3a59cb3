// fragpull_floor THREADS genome.fa coords.tsv > out: the least work of
// fragpull's job, for the benchmark to hold the tool against. Both files
// are mapped; the FASTA's records are found by their '>' and taken to have
// lines of one width; each coordinate line's blocks (field 5,
// "start_end|...", 1-based and inclusive) of the record named in field 2
// are copied out under ">" and field 1. No check and no warning: a floor
// for well-formed input, not a tool. With THREADS > 1 the FASTA's headers
// are found and the coordinate file is handled in that many pieces at once,
// the output written in order.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

struct Record {
  const char* seq;  // first base
  uint64_t width;   // bases per line
};

void writeAll(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(1, s.data(), s.size());
    if (n <= 0) std::exit(1);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

uint64_t number(const char*& p) {
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
  return v;
}

// A growing output buffer without per-byte checks: room() before a write.
// realloc, not a vector: nothing is zeroed, and a large block grows by
// remapping its pages.
struct Out {
  char* buf = nullptr;
  size_t size = 0, cap = 0;
  ~Out() { std::free(buf); }
  char* room(size_t n) {
    if (size + n > cap) {
      cap = std::max(cap * 2, size + n + (1 << 20));
      buf = static_cast<char*>(std::realloc(buf, cap));
      if (buf == nullptr) std::exit(1);
    }
    return buf + size;
  }
  std::string_view view() const { return {buf, size}; }
};

// The records of every coordinate line in [p, end) into out.
void handle(const char* p, const char* end,
            const std::unordered_map<std::string_view, Record>& records, Out& out) {
  std::string_view lastName;
  const Record* last = nullptr;
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (eol == nullptr) eol = end;
    const char* f[5];
    f[0] = p;
    int n = 1;
    for (const char* q = p; n < 5; ++n) {
      q = static_cast<const char*>(std::memchr(q, '\t', eol - q));
      if (q == nullptr) break;
      f[n] = ++q;
    }
    if (n == 5) {
      const std::string_view name(f[1], f[2] - f[1] - 1);
      if (last == nullptr || name != lastName) {
        const auto it = records.find(name);
        last = it == records.end() ? nullptr : &it->second;
        lastName = name;
      }
      if (last != nullptr) {
        const Record& r = *last;
        const size_t idLength = static_cast<size_t>(f[1] - f[0] - 1);
        char* o = out.room(idLength + 2);
        *o++ = '>';
        std::memcpy(o, f[0], idLength);
        o[idLength] = '\n';
        out.size += idLength + 2;
        const char* q = f[4];
        while (q < eol) {
          uint64_t s = number(q) - 1;
          ++q;  // '_'
          const uint64_t e = number(q);
          o = out.room(e - s + 1);
          const char* from = r.seq + s / r.width * (r.width + 1);
          uint64_t col = s % r.width;
          while (s < e) {
            const uint64_t take = std::min(r.width - col, e - s);
            std::memcpy(o, from + col, take);
            o += take;
            s += take;
            from += r.width + 1;
            col = 0;
          }
          out.size = static_cast<size_t>(o - out.buf);
          if (q < eol && *q == '|')
            ++q;
          else
            break;
        }
        *out.room(1) = '\n';
        ++out.size;
      }
    }
    p = eol + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fragpull_floor THREADS genome.fa coords.tsv\n");
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  // Populated up front only for one thread: with more, each faults in its own
  // pages, in parallel.
  const std::string_view fa = mapFile(argv[2], threads == 1),
                         coords = mapFile(argv[3], threads == 1);

  // The records' header lines, found in `threads` slices of the FASTA at
  // once (each thread touches its own pages), then indexed in order.
  const char* const faEnd = fa.data() + fa.size();
  std::vector<std::vector<const char*>> heads(threads);
  {
    std::vector<std::thread> finders;
    for (unsigned t = 0; t < threads; ++t)
      finders.emplace_back([&, t] {
        const char* p = fa.data() + fa.size() / threads * t;
        const char* stop = t + 1 == threads ? faEnd : fa.data() + fa.size() / threads * (t + 1);
        while ((p = static_cast<const char*>(std::memchr(p, '>', stop - p))) != nullptr) {
          if (p == fa.data() || p[-1] == '\n') heads[t].push_back(p);
          ++p;
        }
      });
    for (std::thread& t : finders) t.join();
  }
  std::unordered_map<std::string_view, Record> records;
  for (const std::vector<const char*>& slice : heads)
    for (const char* p : slice) {
      const char* eol = static_cast<const char*>(std::memchr(p, '\n', faEnd - p));
      if (eol == nullptr) continue;
      const char* name = p + 1;
      const char* nameEnd = name;
      while (nameEnd < eol && *nameEnd != ' ' && *nameEnd != '\t') ++nameEnd;
      const char* seq = eol + 1;
      const char* line = static_cast<const char*>(std::memchr(seq, '\n', faEnd - seq));
      records.emplace(std::string_view(name, nameEnd - name),
                      Record{seq, static_cast<uint64_t>((line ? line : faEnd) - seq)});
    }

  const char* const begin = coords.data();
  const char* const end = begin + coords.size();
  if (threads == 1) {
    Out out;
    for (const char* p = begin; p < end;) {
      const char* stop = std::min(end, p + (1 << 20));
      const char* nl = static_cast<const char*>(std::memchr(stop, '\n', end - stop));
      stop = nl ? nl + 1 : end;
      out.size = 0;
      handle(p, stop, records, out);
      writeAll(out.view());
      p = stop;
    }
    return 0;
  }
  // One piece of the coordinates per thread, cut at line starts, each
  // handled into an output buffer of its own; written in order as each is
  // done.
  std::vector<Out> outs(threads);
  std::vector<const char*> cuts(threads + 1, end);
  cuts[0] = begin;
  for (unsigned i = 1; i < threads; ++i) {
    const char* at = std::max(cuts[i - 1], begin + coords.size() / threads * i);
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', end - at));
    cuts[i] = nl ? nl + 1 : end;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { handle(cuts[t], cuts[t + 1], records, outs[t]); });
  for (unsigned t = 0; t < threads; ++t) {
    pool[t].join();
    writeAll(outs[t].view());
  }
  return 0;
}
