#include "tools/varpin/alignment_table.hpp"

#include <cstring>
#include <new>

#include "frame/text.hpp"

namespace varpin {

namespace {

size_t lengthSize(size_t n) { return n < 255 ? 1 : 5; }

char* putLength(char* p, size_t n) {
  if (n < 255) {
    *p = static_cast<char>(n);
    return p + 1;
  }
  *p = static_cast<char>(255);
  const uint32_t v = static_cast<uint32_t>(n);
  std::memcpy(p + 1, &v, 4);
  return p + 5;
}

const char* getLength(const char* p, size_t& n) {
  const unsigned char b = static_cast<unsigned char>(*p);
  if (b < 255) {
    n = b;
    return p + 1;
  }
  uint32_t v;
  std::memcpy(&v, p + 1, 4);
  n = v;
  return p + 5;
}

// memcpy with the short texts of a table line (names, CIGARs of short
// reads) copied inline, by two overlapping moves, rather than by a call.
void copyText(char* to, std::string_view text) {
  const char* from = text.data();
  const size_t n = text.size();
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace

AlignmentTable::AlignmentTable() : seed_(frame::runHashSeed()) { index_.reserve(1024); }

void AlignmentTable::reserveFor(uint64_t bytes) {
  // The records take about the lines' bytes: reserved at once, the arena is
  // never copied while it grows, and its pages come as they fill.
  records_.tryReserve(static_cast<size_t>(bytes + bytes / 8));
  try {
    // Sized for a read per 32 bytes, a short line: on typical tables the
    // index stays well under its growth threshold, and probes short.
    index_.reserve(static_cast<size_t>(bytes / 32));
  } catch (const std::bad_alloc&) {
    // The index grows as the reads come.
  }
}

void AlignmentTable::store(std::string_view name, std::string_view chromosome,
                           std::string_view startText, std::string_view cigar) {
  const uint32_t chromosomeId = internChromosome(chromosome);
  const int64_t start = frame::wrapSub(frame::readDecimal(startText), 1);
  const size_t n =
      12 + lengthSize(name.size()) + lengthSize(cigar.size()) + name.size() + cigar.size();
  const uint64_t offset = records_.allocate((n + 7) & ~size_t{7});
  if (offset / 8 >= frame::HashIndex::kNone) throw std::bad_alloc();
  char* p = records_.data() + offset;
  std::memcpy(p, &start, 8);
  std::memcpy(p + 8, &chromosomeId, 4);
  p = putLength(p + 12, name.size());
  p = putLength(p, cigar.size());
  copyText(p, name);
  copyText(p + name.size(), cigar);
  const uint64_t h = hash(name);
  index_.prefetch(h);
  queue_[queued_++ % kPrefetchDistance] = {h, static_cast<uint32_t>(offset / 8)};
  if (queued_ >= kPrefetchDistance) insert(queue_[queued_ % kPrefetchDistance]);
}

void AlignmentTable::finishLoad() {
  for (size_t i = queued_ > kPrefetchDistance ? queued_ - kPrefetchDistance + 1 : 0; i < queued_;
       ++i)
    insert(queue_[i % kPrefetchDistance]);
  queued_ = 0;
}

AlignmentTable::Read AlignmentTable::record(uint32_t id) const {
  const char* p = records_.data() + 8 * uint64_t{id};
  Read r;
  r.id = id;
  size_t nameLength, cigarLength;
  std::memcpy(&r.start, p, 8);
  std::memcpy(&r.chromosome, p + 8, 4);
  p = getLength(getLength(p + 12, nameLength), cigarLength);
  r.name = std::string_view(p, nameLength);
  r.cigar = std::string_view(p + nameLength, cigarLength);
  return r;
}

void AlignmentTable::insert(const Queued& q) {
  // The new record's name is read only when a slot's tag matches.
  size_t slot;
  index_.probe(
      q.hash, [&](uint32_t id) { return record(id).name == record(q.id).name; }, slot);
  index_.set(slot, q.hash, q.id);  // a later line of the same read replaces it
}

bool AlignmentTable::find(std::string_view name, uint64_t h, Read& read) const {
  const uint32_t id = index_.find(h, [&](uint32_t i) {
    read = record(i);
    return read.name == name;
  });
  return id != frame::HashIndex::kNone;
}

uint32_t AlignmentTable::internChromosome(std::string_view name) {
  if (lastChromosome_ != frame::NameTable::kNone && chromosomes_.name(lastChromosome_) == name)
    return lastChromosome_;
  return lastChromosome_ = chromosomes_.intern(name);
}

std::string_view loadAlignmentLine(AlignmentTable& table, std::string_view line) {
  if (line.empty()) return {};
  std::string_view fields[4];
  const size_t n = frame::splitFields(line, '\t', fields);
  if (n < 4) return "fewer than 4 tab-separated fields; line skipped";
  if (fields[0].size() > UINT32_MAX || fields[3].size() > UINT32_MAX)
    return "read name or CIGAR longer than 4 GiB; line skipped";
  table.store(fields[0], fields[1], fields[2], fields[3]);
  return {};
}

}  // namespace varpin
