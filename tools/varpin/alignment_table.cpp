#include "tools/varpin/alignment_table.hpp"

#include <sys/mman.h>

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

RecordStore::RecordStore() : chunks_(new char*[kMaxChunks]()) {}

RecordStore::~RecordStore() {
  for (auto [p, n] : blocks_) ::munmap(p, n);
}

uint32_t RecordStore::allocateChunk(Cursor& c, size_t n, char*& p) {
  const size_t chunks = n <= kChunkBytes ? 1 : (n + kChunkBytes - 1) / kChunkBytes;
  const size_t bytes = chunks * kChunkBytes;
  std::lock_guard lock(mutex_);
  if (chunks > kMaxChunks - taken_) throw std::bad_alloc();
  blocks_.reserve(blocks_.size() + 1);
  // Pages come as they fill, in huge pages where the system gives them.
  void* q = frame::mapZeroPages(bytes);
  if (q == nullptr) throw std::bad_alloc();
  blocks_.emplace_back(q, bytes);
  char* block = static_cast<char*>(q);
  const uint64_t id = uint64_t{taken_} << (kChunkShift - 3);
  for (size_t i = 0; i < chunks; ++i) chunks_[taken_++] = block + i * kChunkBytes;
  p = block;
  if (chunks == 1) c = Cursor{block + n, id + n / 8, kChunkBytes - n};
  // A block of its own keeps the cursor where it was.
  return static_cast<uint32_t>(id);
}

AlignmentTable::AlignmentTable(size_t parts)
    : seed_(frame::runHashSeed()), index_(parts), replaced_(parts) {
  for (frame::HashIndex& part : index_) part.reserve(1024 / parts);
}

void AlignmentTable::reserveFor(uint64_t bytes) {
  try {
    // Sized for a read per 32 bytes, a short line: on typical tables the
    // index stays well under its growth threshold, and probes short.
    for (frame::HashIndex& part : index_) part.reserve(static_cast<size_t>(bytes / 32 / parts()));
  } catch (const std::bad_alloc&) {
    // The index grows as the reads come; no part keeps a reservation that
    // the others could not get.
    for (frame::HashIndex& part : index_) part = frame::HashIndex();
  }
}

size_t AlignmentTable::size() const {
  size_t n = 0;
  for (const frame::HashIndex& part : index_) n += part.size();
  return n;
}

inline uint32_t AlignmentTable::addRecord(RecordStore::Cursor& c, uint32_t chromosomeId,
                                          std::string_view name, std::string_view startText,
                                          std::string_view cigar) {
  const int64_t start = frame::wrapSub(frame::readDecimal(startText), 1);
  const size_t n =
      12 + lengthSize(name.size()) + lengthSize(cigar.size()) + name.size() + cigar.size();
  char* p;
  const uint32_t id = records_.allocate(c, (n + 7) & ~size_t{7}, p);
  std::memcpy(p, &start, 8);
  std::memcpy(p + 8, &chromosomeId, 4);
  p = putLength(p + 12, name.size());
  p = putLength(p, cigar.size());
  copyText(p, name);
  copyText(p + name.size(), cigar);
  return id;
}

void AlignmentTable::store(std::string_view name, std::string_view chromosome,
                           std::string_view startText, std::string_view cigar, uint64_t line) {
  const uint32_t id = addRecord(cursor_, internChromosome(chromosome), name, startText, cigar);
  const uint64_t h = hash(name);
  prefetchSlot(h);
  queue_[queued_++ % kPrefetchDistance] = {h, id, line};
  if (queued_ >= kPrefetchDistance) insert(queue_[queued_ % kPrefetchDistance]);
}

uint32_t AlignmentTable::add(Writer& w, std::string_view name, std::string_view chromosome,
                             std::string_view startText, std::string_view cigar) {
  if (w.lastId == frame::NameTable::kNone || w.lastName != chromosome) {
    // Tables sorted by chromosome change it rarely; others find it among
    // the names this writer met, and only a new one takes the lock.
    const uint64_t h = w.seen.hash(chromosome);
    uint32_t local = w.seen.find(chromosome, h);
    if (local == frame::NameTable::kNone) {
      uint32_t global;
      {
        std::lock_guard lock(chromosomesMutex_);
        global = chromosomes_.intern(chromosome);
      }
      local = w.seen.intern(chromosome, h);
      w.idOfSeen.push_back(global);
    }
    w.lastName.assign(chromosome);
    w.lastId = w.idOfSeen[local];
  }
  return addRecord(w.cursor, w.lastId, name, startText, cigar);
}

void AlignmentTable::finishLoad() {
  for (size_t i = queued_ > kPrefetchDistance ? queued_ - kPrefetchDistance + 1 : 0; i < queued_;
       ++i)
    insert(queue_[i % kPrefetchDistance]);
  queued_ = 0;
}

AlignmentTable::Read AlignmentTable::record(uint32_t id) const {
  const char* p = records_.at(id);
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
  frame::HashIndex& part = index_[partOf(q.hash)];
  // A later line of the same read replaces it.
  const uint32_t old = part.replace(
      q.hash, [&](uint32_t id) { return record(id).name == record(q.id).name; }, q.id);
  if (old != frame::HashIndex::kNone) {
    const Read a = record(old), b = record(q.id);
    if (a.start != b.start || a.chromosome != b.chromosome || a.cigar != b.cigar)
      replaced_[partOf(q.hash)].add(q.line);
  }
}

frame::NoteTally AlignmentTable::replacedAlignments() const {
  frame::NoteTally all;
  for (const frame::NoteTally& t : replaced_) all.add(t);
  return all;
}

bool AlignmentTable::find(std::string_view name, uint64_t h, Read& read) const {
  const uint32_t id = index_[partOf(h)].find(h, [&](uint32_t i) {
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

std::string_view loadAlignmentLine(AlignmentTable& table, std::string_view line,
                                   uint64_t lineNumber, frame::NoteTally& samLike) {
  if (line.empty()) return {};
  std::string_view fields[4];
  const size_t n = frame::splitFields(line, '\t', fields);
  if (n < 4) return kFewFieldsWarning;
  if (fields[0].size() > UINT32_MAX || fields[3].size() > UINT32_MAX) return kLongFieldWarning;
  if (looksLikeSamLine(line, fields[3])) samLike.add(lineNumber);
  table.store(fields[0], fields[1], fields[2], fields[3], lineNumber);
  return {};
}

}  // namespace varpin
