#include "tools/fragpull/fasta_store.hpp"

#include <atomic>
#include <cstring>

namespace fragpull {

namespace {
// Versions are unique in the process: a store made where another was, with
// as many lines, must not take the other's remembered lookups.
std::atomic<uint64_t> nextVersion{0};
}  // namespace

std::string_view headerName(std::string_view header, std::string& scratch) {
  size_t lead = 0;
  while (lead < header.size() && header[lead] == '>') ++lead;
  const std::string_view rest = header.substr(lead);
  if (std::memchr(rest.data(), '>', rest.size()) == nullptr) return rest;
  scratch.clear();
  for (char c : rest)
    if (c != '>') scratch.push_back(c);
  return scratch;
}

bool FastaStore::linesOf(std::string_view name, frame::SequenceLines& out, uint32_t& id) const {
  // The last name each thread looked up, and what it found: the coordinate
  // lines of one sequence tend to come together.
  thread_local struct {
    const FastaStore* store = nullptr;
    uint64_t version = 0;
    std::string name;
    uint32_t id = frame::LineStore::kNone;
    frame::SequenceLines lines;
  } last;
  if (last.store == this && last.version == version_ && last.id != frame::LineStore::kNone &&
      name == last.name) {
    out = last.lines;
    id = last.id;
    return true;
  }
  const uint32_t found = lines.find(name);
  if (found == frame::LineStore::kNone) return false;
  last.store = this;
  last.version = version_;
  last.name.assign(name);
  last.id = found;
  last.lines = lines.lines(found);
  out = last.lines;
  id = found;
  return true;
}

void storeLine(FastaStore& store, std::string_view line) {
  store.version_ = nextVersion.fetch_add(1, std::memory_order_relaxed) + 1;
  // A header, wherever the '>' is.
  if (std::memchr(line.data(), '>', line.size()) != nullptr) {
    store.lines.startSequence(line);
    return;
  }
  if (!line.empty()) store.lines.addLine(line);
}

void indexRuns(FastaStore& store, size_t minRuns) {
  for (uint32_t id = 0; id < store.lines.size(); ++id) {
    const frame::SequenceLines seq = store.lines.lines(id);
    const size_t n = seq.runCount();
    if (n <= minRuns) continue;
    std::vector<uint64_t>& next = store.shortRuns[id];
    next.assign(n, n);
    for (size_t r = n; r-- > 0;) {
      const frame::LineRun& run = seq.run(r);
      const bool hasShort =
          (run.count > 1 && run.width < seq.width()) || run.lastLength < seq.width();
      next[r] = hasShort ? r : r + 1 < n ? next[r + 1] : n;
    }
  }
}

}  // namespace fragpull
