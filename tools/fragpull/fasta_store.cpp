#include "tools/fragpull/fasta_store.hpp"

namespace fragpull {

void reserveStore(FastaStore& store, uint64_t size) {
  if (size == 0 || size >= SIZE_MAX / 2) return;
  store.arena.tryReserve(static_cast<size_t>(size));
}

void indexRuns(FastaStore& store, size_t minRuns) {
  for (const SeqLines& seq : store.seqs) {
    const size_t n = seq.runCount();
    if (n <= minRuns) continue;
    std::vector<uint64_t>& next = store.shortRuns[&seq];
    next.assign(n, n);
    for (size_t r = n; r-- > 0;) {
      const LineRun& run = seq.run(r);
      const bool hasShort = (run.count > 1 && run.stride < seq.width) || run.lastLen < seq.width;
      next[r] = hasShort ? r : r + 1 < n ? next[r + 1] : n;
    }
  }
}


void storeLine(FastaStore& store, std::string_view line) {
  // A header, wherever the '>' is (the char overload of find is a memchr).
  if (line.find('>') != std::string_view::npos) {
    // The name is the whole line without its '>'s.
    store.currentName.clear();
    for (char c : line)
      if (c != '>') store.currentName.push_back(c);
    store.current = FastaStore::kNone;
    return;
  }
  if (line.empty()) return;
  if (store.current == FastaStore::kNone) {
    store.current = store.names.intern(store.currentName);
    if (store.current == store.seqs.size()) store.seqs.emplace_back();
  }
  SeqLines& seq = store.seqs[store.current];
  // Kept in the mapping, a line is followed there by its line feed; copied,
  // by the next copied line.
  uint64_t off, gap;
  if (store.mapping != nullptr) {
    off = static_cast<uint64_t>(line.data() - store.mapping);
    gap = 1;
  } else {
    off = store.arena.size();
    gap = 0;
    store.arena.append(line);
  }
  const uint64_t len = line.size();
  if (seq.lines == 0) {
    seq.width = len;
    seq.lines = 1;
    seq.first = LineRun{0, off, 1, len, len, len + gap};
    return;
  }
  LineRun& r = seq.lastRun();
  const uint64_t lastLine = r.endLine() - 1;
  if (r.lineOff(lastLine) + r.lastLen + gap == off && (r.count == 1 || r.lastLen == r.stride)) {
    r.stride = r.lastLen;
    r.pitch = r.lastLen + gap;
    ++r.count;
    r.lastLen = len;
  } else {
    seq.more.push_back(LineRun{seq.lines, off, 1, len, len, len + gap});
  }
  ++seq.lines;
}

// ---- region extraction ------------------------------------------------------


}  // namespace fragpull
