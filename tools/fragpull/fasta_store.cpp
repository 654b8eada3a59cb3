#include "tools/fragpull/fasta_store.hpp"

#include <cstring>

namespace fragpull {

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

bool FastaStore::lookUp(std::string_view name, frame::SequenceLines& out, uint32_t& id) const {
  const uint32_t found = lines.find(name);
  if (found == frame::LineStore::kNone) return false;
  lastName_.assign(name);
  lastId_ = found;
  lastLines_ = lines.lines(found);
  out = lastLines_;
  id = found;
  return true;
}

void storeLine(FastaStore& store, std::string_view line) {
  store.lastId_ = frame::LineStore::kNone;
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
