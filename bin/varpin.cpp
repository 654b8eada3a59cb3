// varpin: projects variants called on read footprints back onto the
// chromosomes and writes the distinct alleles per chromosome site to
// "chr_index_SNP.txt".
//
//   varpin ALIGNMENT_TABLE FOOTPRINT_VCF
//
// The alignment table gives per read: name, chromosome, 1-based start,
// CIGAR. The VCF's CHROM is a read name and POS a 1-based position on that
// read's footprint (the reference bases its M and D operations cover).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "frame.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace varpin {

using frame::wrapAdd;
using frame::wrapSub;

inline constexpr std::string_view kUsage = "Lacking of input file(VCFfile or fastafile)!\n";
inline constexpr std::string_view kTableDone = "SAM_deal_2 读取结束 ";
inline constexpr std::string_view kVcfDone = "VCF 读取结束\n";
inline constexpr std::string_view kWriteError = "写入错误\n";
inline constexpr const char* kOutputName = "chr_index_SNP.txt";

// Asks for transparent huge pages on a large table: fewer page faults while
// it fills. Only advice; nothing depends on it.
inline void adviseHuge(const void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// ---- hashing --------------------------------------------------------------

inline uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

inline uint64_t hashText(std::string_view s) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = (s.size() + 1) * k;
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  return mix(h);
}


// Bytes of stored texts, addressed by offset so that growth never
// invalidates what was stored.
struct Arena {
  std::vector<char> bytes;
  uint64_t add(std::string_view s) {
    uint64_t off = bytes.size();
    bytes.insert(bytes.end(), s.begin(), s.end());
    return off;
  }
  std::string_view at(uint64_t off, uint64_t len) const {
    return std::string_view(bytes.data() + off, static_cast<size_t>(len));
  }
};

// Zeroed hash-table slots straight from mmap, which hands out zero pages, so
// that a table of millions of slots is neither cleared by hand nor faulted
// in 4 KiB at a time (huge pages are requested before the first touch).
class Slots {
 public:
  Slots() = default;
  explicit Slots(size_t n) : n_(n) {
    void* p = ::mmap(nullptr, n * 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    adviseHuge(p, n * 8);
    p_ = static_cast<uint64_t*>(p);
  }
  Slots(Slots&& o) noexcept { swap(o); }
  Slots& operator=(Slots&& o) noexcept {
    swap(o);
    return *this;
  }
  ~Slots() {
    if (p_) ::munmap(p_, n_ * 8);
  }
  void swap(Slots& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
  }
  uint64_t& operator[](size_t i) { return p_[i]; }
  const uint64_t& operator[](size_t i) const { return p_[i]; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const uint64_t* begin() const { return p_; }
  const uint64_t* end() const { return p_ + n_; }
  uint64_t* data() { return p_; }

 private:
  uint64_t* p_ = nullptr;
  size_t n_ = 0;
};

// Open addressing with linear probing over slots that hold (hash tag << 32 |
// id + 1); 0 is an empty slot. Ids index the caller's own record vector.
class SlotIndex {
 public:
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap * 7 / 10 < n) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  // Calls eq(id) on candidates; returns the id found or -1 with `slot` set
  // to where a new key goes.
  template <class Eq>
  int64_t find(uint64_t h, Eq eq, size_t& slot) const {
    size_t mask = slots_.size() - 1;
    uint64_t tag = h >> 32;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
      uint64_t s = slots_[i];
      if (s == 0) {
        slot = i;
        return -1;
      }
      if ((s >> 32) == tag && eq(static_cast<uint32_t>(s) - 1)) return static_cast<uint32_t>(s) - 1;
    }
  }
  // Stores id at the slot that find() returned; hashOf(id) rehashes on growth.
  template <class HashOf>
  void insert(size_t slot, uint64_t h, uint32_t id, HashOf hashOf) {
    slots_[slot] = (h >> 32 << 32) | (uint64_t{id} + 1);
    if (++count_ * 10 > slots_.size() * 7) grow(hashOf);
  }
  bool empty() const { return slots_.empty(); }
  const void* slotAddress(uint64_t h) const { return &slots_[h & (slots_.size() - 1)]; }

 private:
  void rehash(size_t cap) { slots_ = Slots(cap); }
  template <class HashOf>
  void grow(HashOf hashOf) {
    Slots old(std::move(slots_));
    slots_ = Slots(old.size() * 2);
    size_t mask = slots_.size() - 1;
    for (uint64_t s : old) {
      if (s == 0) continue;
      uint64_t h = hashOf(static_cast<uint32_t>(s) - 1);
      size_t i = static_cast<size_t>(h) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  Slots slots_;
  size_t count_ = 0;
};

// ---- alignment table ------------------------------------------------------


// How many lines ahead a table slot is prefetched. Lookups in tables of
// millions of reads miss the cache; issuing them several lines early lets
// the misses overlap.
inline constexpr size_t kAhead = 8;

inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Records of varying size in 16 MiB chunks that never move. A record is
// named by (chunk << 24 | offset); one larger than a chunk gets a chunk of
// its own at offset 0.
class ChunkArena {
 public:
  static constexpr unsigned kBits = 24;
  static constexpr size_t kChunk = size_t{1} << kBits;

  uint64_t alloc(size_t n, char*& p) {
    if (n > cap_ - used_) {
      size_t cap = std::max(n, kChunk);
      chunks_.emplace_back(new char[cap]);
      adviseHuge(chunks_.back().get(), cap);
      cap_ = cap;
      used_ = 0;
    }
    uint64_t id = (static_cast<uint64_t>(chunks_.size() - 1) << kBits) | used_;
    p = chunks_.back().get() + used_;
    used_ += n;
    return id;
  }
  const char* at(uint64_t id) const { return chunks_[id >> kBits].get() + (id & (kChunk - 1)); }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t cap_ = 0;
  size_t used_ = 0;
};

// SAM_CIGARmaps, chr_maps and chrindex_maps as one table: each read is one
// record in the arena, [start int64][chr uint32][name length][CIGAR
// length][name][CIGAR], a length being one byte, or 255 and four bytes. One
// open-addressing index finds a record by name; its slots hold the record's
// id + 1 (low 40 bits) and a hash tag (high 24 bits).
class AlignmentTable {
 public:
  static constexpr uint64_t kIdBits = 40;
  static constexpr uint64_t kIdMask = (uint64_t{1} << kIdBits) - 1;

  struct Read {
    int64_t start = 0;
    uint32_t chr = 0;
    std::string_view name;
    std::string_view cigar;
  };

  AlignmentTable() { growIndex(1024); }

  // Sizes the index for an alignment table file of `bytes` bytes.
  void reserveFor(uint64_t bytes) {
    size_t want = static_cast<size_t>(bytes / 40);  // a typical line's length
    size_t cap = slots_.size();
    while (cap / 5 * 4 < want) cap *= 2;
    if (cap > slots_.size()) growIndex(cap);
  }

  // Queues one read; a name seen before has all its values replaced.
  // Lookups see a read only after finishLoad().
  void store(std::string_view name, std::string_view chr, std::string_view startText,
             std::string_view cigar) {
    uint32_t chrId = internChr(chr);
    int64_t start = wrapSub(frame::readDecimal(startText), 1);
    size_t n = 12 + lengthSize(name.size()) + lengthSize(cigar.size()) + name.size() + cigar.size();
    char* p;
    uint64_t id = arena_.alloc(n, p);
    std::memcpy(p, &start, 8);
    std::memcpy(p + 8, &chrId, 4);
    p = putLength(p + 12, name.size());
    p = putLength(p, cigar.size());
    std::memcpy(p, name.data(), name.size());
    std::memcpy(p + name.size(), cigar.data(), cigar.size());
    uint64_t h = hashText(name);
    prefetch(slots_.begin() + (h & mask_));
    pending_[npending_++ % kAhead] = {h, id};
    if (npending_ >= kAhead) insert(pending_[npending_ % kAhead]);
  }

  // Inserts the reads still queued by store().
  void finishLoad() {
    for (size_t i = npending_ > kAhead ? npending_ - kAhead + 1 : 0; i < npending_; ++i)
      insert(pending_[i % kAhead]);
    npending_ = 0;
  }

  const void* slotAddress(uint64_t h) const { return &slots_[h & mask_]; }

  // Prefetches the record of the first slot whose tag matches h.
  void prefetchRecord(uint64_t h) const {
    uint64_t tag = h >> kIdBits;
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      uint64_t s = slots_[i];
      if (s == 0) return;
      if ((s >> kIdBits) == tag) return prefetch(arena_.at((s & kIdMask) - 1));
    }
  }

  // Looks a read up by name and hash; false when the table lacks it.
  bool find(std::string_view name, uint64_t h, Read& r) const {
    uint64_t tag = h >> kIdBits;
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      uint64_t s = slots_[i];
      if (s == 0) return false;
      if ((s >> kIdBits) == tag) {
        r = record((s & kIdMask) - 1);
        if (r.name == name) return true;
      }
    }
  }
  bool find(std::string_view name, Read& r) const { return find(name, hashText(name), r); }

  uint32_t internChr(std::string_view name) {
    if (lastChr_ < chrs_.size() && chrs_[lastChr_] == name) return lastChr_;
    auto it = chrIds_.find(name);
    if (it != chrIds_.end()) return lastChr_ = it->second;
    uint32_t id = static_cast<uint32_t>(chrs_.size());
    chrs_.emplace_back(name);
    chrIds_.emplace(chrs_.back(), id);
    return lastChr_ = id;
  }

  const std::vector<std::string>& chrs() const { return chrs_; }
  size_t size() const { return count_; }

 private:
  struct Pending {
    uint64_t h;
    uint64_t id;
  };

  static size_t lengthSize(size_t n) { return n < 255 ? 1 : 5; }
  static char* putLength(char* p, size_t n) {
    if (n < 255) {
      *p = static_cast<char>(n);
      return p + 1;
    }
    *p = static_cast<char>(255);
    uint32_t v = static_cast<uint32_t>(n);
    std::memcpy(p + 1, &v, 4);
    return p + 5;
  }
  static const char* getLength(const char* p, size_t& n) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 255) {
      n = b;
      return p + 1;
    }
    uint32_t v;
    std::memcpy(&v, p + 1, 4);
    n = v;
    return p + 5;
  }

  Read record(uint64_t id) const {
    const char* p = arena_.at(id);
    Read r;
    size_t nl, cl;
    std::memcpy(&r.start, p, 8);
    std::memcpy(&r.chr, p + 8, 4);
    p = getLength(getLength(p + 12, nl), cl);
    r.name = std::string_view(p, nl);
    r.cigar = std::string_view(p + nl, cl);
    return r;
  }

  void insert(const Pending& e) {
    std::string_view name = record(e.id).name;
    uint64_t tag = e.h >> kIdBits;
    uint64_t value = (tag << kIdBits) | (e.id + 1);
    for (uint64_t i = e.h & mask_;; i = (i + 1) & mask_) {
      uint64_t s = slots_[i];
      if (s == 0) {
        slots_[i] = value;
        if (++count_ > slots_.size() / 5 * 4) growIndex(slots_.size() * 2);
        return;
      }
      if ((s >> kIdBits) == tag && record((s & kIdMask) - 1).name == name) {
        slots_[i] = value;  // a later line of the same read replaces it
        return;
      }
    }
  }

  void growIndex(size_t cap) {
    Slots old(cap);
    old.swap(slots_);
    mask_ = cap - 1;
    for (uint64_t s : old) {
      if (s == 0) continue;
      uint64_t h = hashText(record((s & kIdMask) - 1).name);
      uint64_t i = h & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  ChunkArena arena_;
  Slots slots_;
  uint64_t mask_ = 0;
  size_t count_ = 0;
  Pending pending_[kAhead] = {};
  size_t npending_ = 0;
  std::vector<std::string> chrs_;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view t) const { return hashText(t); }
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> chrIds_;
  uint32_t lastChr_ = 0;
};

// The body for one trimmed line of the alignment table. Returns an empty
// text when the line was stored or skipped as empty, else why it was not.
inline std::string_view loadAlignmentLine(AlignmentTable& t, std::string_view line) {
  if (line.empty()) return {};
  std::string_view lineblocks[4];
  size_t n = frame::splitFields(line, '\t', lineblocks);
  if (n < 4) return "fewer than 4 tab-separated fields; line skipped";
  if (lineblocks[0].size() > UINT32_MAX || lineblocks[3].size() > UINT32_MAX)
    return "read name or CIGAR longer than 4 GiB; line skipped";
  t.store(lineblocks[0], lineblocks[1], lineblocks[2], lineblocks[3]);
  return {};
}

// ---- footprint projection -------------------------------------------------


// Walks the CIGAR text and returns the 1-based chromosome position of
// footprint position pse_readindex for a read aligned at 0-based `start`,
// or 0 when the walk does not reach it. Only M, D and N totals count; every
// operation letter ends a length text, which reads by the decimal rule.
inline int64_t project(std::string_view cigar, int64_t start, int64_t pse_readindex) {
  int64_t totalM = 0, totalD = 0, totalN = 0;
  size_t lenthadd = 0;
  for (size_t j = 0; j < cigar.size(); ++j) {
    char c = cigar[j];
    switch (c) {
      case 'M': case 'I': case 'D': case 'N': case 'S':
      case 'H': case 'P': case '=': case 'X': {
        int64_t n = frame::readDecimal(cigar.substr(lenthadd, j - lenthadd));
        if (c == 'M') totalM = wrapAdd(totalM, n);
        else if (c == 'D') totalD = wrapAdd(totalD, n);
        else if (c == 'N') totalN = wrapAdd(totalN, n);
        lenthadd = j + 1;
        if (wrapAdd(totalM, totalD) >= pse_readindex)
          return wrapAdd(wrapAdd(start, pse_readindex), totalN);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

// ---- site allele table ----------------------------------------------------

struct Site {
  int64_t pos;
  uint64_t off;  // allele list in the arena
  uint64_t len;
  uint64_t cap;
  uint32_t chr;
  bool indexed = false;  // its elements are in SiteTable::alleleIndex
};

// chr_index_SNPmaps: site (chromosome, position) -> allele list. Each list
// lives in the arena with room to grow; a full list moves to the arena's
// end with twice the room.
struct SiteTable {
  std::vector<Site> sites;
  SlotIndex index;
  Arena lists;

  static uint64_t keyHash(uint32_t chr, int64_t pos) {
    return mix((static_cast<uint64_t>(pos) * 0x9E3779B97F4A7C15ull) ^ (uint64_t{chr} << 7) ^ chr);
  }

  // A list longer than this many bytes gets its elements indexed by hash,
  // so that a site that gathers thousands of distinct alleles costs no scan
  // of its whole list per allele added (100,000 distinct alleles at one site
  // took 34 s that way). Few sites ever get there.
  uint64_t indexFrom = 256;
  struct AlleleRef {
    uint64_t start, len;  // within the site's list
    uint32_t site;
  };
  SlotIndex alleleIndex;
  std::vector<AlleleRef> alleleRefs;

  SiteTable() { index.reserve(1024); }

  // Reserves room for the sites of a VCF file of `bytes` bytes, so that the
  // site records and allele lists are not copied into fresh memory again at
  // every doubling; untouched reserved pages cost nothing.
  void reserveFor(uint64_t bytes) {
    sites.reserve(static_cast<size_t>(bytes / 256));  // a site per 2 lines at most, typically
    lists.bytes.reserve(static_cast<size_t>(bytes / 16));
  }

  std::string_view list(const Site& s) const { return lists.at(s.off, s.len); }

  uint64_t alleleHash(uint32_t site, std::string_view x) const {
    return mix(hashText(x) ^ (uint64_t{site} + 1) * 0x9E3779B97F4A7C15ull);
  }
  std::string_view alleleText(const AlleleRef& r) const {
    return lists.at(sites[r.site].off + r.start, r.len);
  }
  bool findAllele(uint32_t site, std::string_view x, uint64_t h, size_t& slot) const {
    return alleleIndex.find(h, [&](uint32_t i) {
      return alleleRefs[i].site == site && alleleText(alleleRefs[i]) == x;
    }, slot) >= 0;
  }
  // Indexes the elements of a site's list from byte `from` (an element's
  // start) to the end, each once.
  void indexElements(uint32_t site, uint64_t from) {
    std::string_view l = list(sites[site]);
    for (uint64_t b = from;;) {
      size_t e = l.find(',', b);
      uint64_t end = e == std::string_view::npos ? l.size() : e;
      std::string_view x = l.substr(b, end - b);
      uint64_t h = alleleHash(site, x);
      size_t slot = 0;
      if (!findAllele(site, x, h, slot)) {
        alleleRefs.push_back(AlleleRef{b, end - b, site});
        alleleIndex.insert(slot, h, static_cast<uint32_t>(alleleRefs.size() - 1), [&](uint32_t i) {
          return alleleHash(alleleRefs[i].site, alleleText(alleleRefs[i]));
        });
      }
      if (e == std::string_view::npos) break;
      b = e + 1;
    }
  }
  void prefetchSlot(uint64_t h) const { prefetch(index.slotAddress(h)); }

  // Returns the site's index, or -1 with `slot` set when absent.
  int64_t find(uint32_t chr, int64_t pos, uint64_t h, size_t& slot) const {
    return index.find(h, [&](uint32_t i) { return sites[i].pos == pos && sites[i].chr == chr; }, slot);
  }

  Site& create(uint32_t chr, int64_t pos, uint64_t h, size_t slot, std::string_view a,
               std::string_view b = {}, bool two = false) {
    uint64_t len = a.size() + (two ? 1 + b.size() : 0);
    uint64_t cap = std::max<uint64_t>(len + len / 2, 8);
    uint64_t off = lists.bytes.size();
    lists.bytes.resize(static_cast<size_t>(off + cap));
    char* p = lists.bytes.data() + off;
    std::memcpy(p, a.data(), a.size());
    if (two) {
      p[a.size()] = ',';
      std::memcpy(p + a.size() + 1, b.data(), b.size());
    }
    sites.push_back(Site{pos, off, len, cap, chr});
    index.insert(slot, h, static_cast<uint32_t>(sites.size() - 1), [&](uint32_t i) {
      return keyHash(sites[i].chr, sites[i].pos);
    });
    return sites.back();
  }

  // Appends "," and x unless x already is an element of the list.
  void addAllele(Site& s, std::string_view x) {
    const uint32_t site = static_cast<uint32_t>(&s - sites.data());
    if (s.indexed) {
      // A text with a comma is no element of any list: it is appended.
      size_t slot = 0;
      if (x.find(',') == std::string_view::npos && findAllele(site, x, alleleHash(site, x), slot))
        return;
    } else {
      std::string_view l = list(s);
      for (size_t b = 0;;) {
        size_t e = l.find(',', b);
        std::string_view el = l.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        if (el == x) return;
        if (e == std::string_view::npos) break;
        b = e + 1;
      }
    }
    const uint64_t start = s.len + 1;  // where x goes
    uint64_t need = s.len + 1 + x.size();
    if (need > s.cap) {
      uint64_t cap = std::max(need, s.cap * 2);
      uint64_t off = lists.bytes.size();
      lists.bytes.resize(static_cast<size_t>(off + cap));
      std::memcpy(lists.bytes.data() + off, lists.bytes.data() + s.off, static_cast<size_t>(s.len));
      s.off = off;
      s.cap = cap;
    }
    char* p = lists.bytes.data() + s.off + s.len;
    *p = ',';
    std::memcpy(p + 1, x.data(), x.size());
    s.len = need;
    if (s.indexed) {
      indexElements(site, start);
    } else if (s.len > indexFrom) {
      if (alleleIndex.empty()) alleleIndex.reserve(64);
      s.indexed = true;
      indexElements(site, 0);
    }
  }

  void addRefAlt(uint32_t chr, int64_t pos, std::string_view ref, std::string_view alt) {
    uint64_t h = keyHash(chr, pos);
    size_t slot = 0;
    int64_t id = find(chr, pos, h, slot);
    if (id < 0) {
      create(chr, pos, h, slot, ref, alt, true);
      return;
    }
    Site& s = sites[static_cast<size_t>(id)];
    addAllele(s, ref);
    addAllele(s, alt);
  }

  void addAltAlt(uint32_t chr, int64_t pos, std::string_view alt) {
    uint64_t h = keyHash(chr, pos);
    size_t slot = 0;
    int64_t id = find(chr, pos, h, slot);
    if (id < 0) {
      create(chr, pos, h, slot, alt);
      return;
    }
    // The first two alternate alleles take part; a lone one takes part alone.
    std::string_view alleles[2];
    size_t n = frame::splitFields(alt, ',', alleles);
    Site& s = sites[static_cast<size_t>(id)];
    addAllele(s, alleles[0]);
    if (n >= 2) addAllele(s, alleles[1]);
  }

  // Site indices in output order: chromosome name (byte order), then
  // position (signed, ascending).
  std::vector<uint32_t> order(const std::vector<std::string>& chrNames) const {
    std::vector<uint32_t> byName(chrNames.size());
    std::iota(byName.begin(), byName.end(), 0u);
    std::sort(byName.begin(), byName.end(),
              [&](uint32_t a, uint32_t b) { return chrNames[a] < chrNames[b]; });
    std::vector<uint32_t> rank(chrNames.size());
    for (uint32_t r = 0; r < byName.size(); ++r) rank[byName[r]] = r;
    std::vector<uint32_t> ids(sites.size());
    std::iota(ids.begin(), ids.end(), 0u);
    std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
      const Site& x = sites[a];
      const Site& y = sites[b];
      if (x.chr != y.chr) return rank[x.chr] < rank[y.chr];
      return x.pos < y.pos;
    });
    return ids;
  }

  // Writes "<chr>_<pos>\t<alleles>\n" per site in output order; false when a
  // write fails.
  bool write(frame::Output& out, const std::vector<std::string>& chrNames) const {
    for (uint32_t id : order(chrNames)) {
      const Site& s = sites[id];
      out.write(chrNames[s.chr]);
      out.put('_');
      out.writeDecimal(s.pos);
      out.put('\t');
      out.write(list(s));
      if (!out.put('\n')) return false;
    }
    return !out.failed();
  }
};

// ---- variant pass ---------------------------------------------------------

enum class Kind { kSkip, kRefAlt, kAltAlt };

// Bit masks of the bytes of one block of a line (at most 16 bytes) that
// the line tests look at.
struct BlockMasks {
  uint32_t hash = 0, tab = 0, eq = 0, w = 0;
};

inline BlockMasks blockMasks(const char* p, size_t n) {
  BlockMasks m;
#ifdef __SSE2__
  if (n == 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    m.hash = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
    m.tab = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    m.eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
    m.w = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('W'))));
    return m;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    uint32_t bit = uint32_t{1} << i;
    switch (p[i]) {
      case '#': m.hash |= bit; break;
      case '\t': m.tab |= bit; break;
      case '=': m.eq |= bit; break;
      case 'W': m.w |= bit; break;
      default: break;
    }
  }
  return m;
}

// What the line tests make of one VCF line, in one pass over its bytes:
// skipped when it holds "#", "LOWQUAL" or "AC=2" anywhere or has fewer than
// two tab-separated fields; otherwise a ref/alt variant when it holds
// "AC=1;AN=2", an alt/alt variant when it holds "AC=1,1", else skipped.
// "AC=" is found at its '=' and "LOWQUAL" at its 'W', bytes that are rare in
// VCF lines. Fills the first five fields and returns their count (at most 5).
inline Kind scanVariantLine(std::string_view line, std::string_view (&fields)[5], size_t& nfields) {
  const char* d = line.data();
  size_t len = line.size();
  size_t tabs[4];
  size_t ntabs = 0;
  bool refalt = false, altalt = false;
  for (size_t i = 0; i < len; i += 16) {
    size_t n = std::min<size_t>(16, len - i);
    BlockMasks m = blockMasks(d + i, n);
    if (m.hash) return Kind::kSkip;
    for (; m.tab && ntabs < 4; m.tab &= m.tab - 1) tabs[ntabs++] = i + std::countr_zero(m.tab);
    for (; m.w; m.w &= m.w - 1) {
      size_t j = i + std::countr_zero(m.w);
      if (j >= 2 && line.substr(j - 2, 7) == "LOWQUAL") return Kind::kSkip;
    }
    for (; m.eq; m.eq &= m.eq - 1) {
      size_t j = i + std::countr_zero(m.eq);
      if (j < 2 || d[j - 2] != 'A' || d[j - 1] != 'C') continue;
      std::string_view rest = line.substr(j + 1);
      if (rest.starts_with("2")) return Kind::kSkip;
      if (rest.starts_with("1;AN=2")) refalt = true;
      else if (rest.starts_with("1,1")) altalt = true;
    }
  }
  nfields = ntabs + 1;
  size_t b = 0;
  for (size_t k = 0; k < ntabs; ++k) {
    fields[k] = line.substr(b, tabs[k] - b);
    b = tabs[k] + 1;
  }
  if (ntabs < 4) {
    fields[ntabs] = line.substr(b);
  } else {
    // The fifth field ends at the next tab, if any.
    size_t e = line.find('\t', b);
    fields[4] = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  }
  if (nfields < 2) return Kind::kSkip;
  return refalt ? Kind::kRefAlt : altalt ? Kind::kAltAlt : Kind::kSkip;
}

// The variant pass. line() filters and classifies each VCF line at once;
// a kept variant then goes through three more steps, each kAhead lines
// after the one before, so that the cache misses of its table lookups
// overlap with the work on the lines around it: find the read's slot and
// prefetch its record; project and prefetch the site's slot; add the
// alleles. Sites change in VCF line order. finish() drains the queue.
class VariantPass {
 public:
  VariantPass(const AlignmentTable& table, SiteTable& sites, uint32_t emptyChr)
      : table_(table), sites_(sites), emptyChr_(emptyChr) {}

  // The body for one trimmed VCF line. Returns an empty text, or why a kept
  // line could not be used.
  std::string_view line(std::string_view VCFraw) {
    if (VCFraw.size() < 2) return {};
    std::string_view VCFlineblocks[5];
    size_t n = 0;
    Kind kind = scanVariantLine(VCFraw, VCFlineblocks, n);
    if (kind == Kind::kSkip) return {};
    if (n < 5) return "variant line with fewer than 5 tab-separated fields; line skipped";
    Pending& p = ring_[queued_ % kRing];
    p.kind = kind;
    p.name.assign(VCFlineblocks[0]);
    p.ref.assign(VCFlineblocks[3]);
    p.alt.assign(VCFlineblocks[4]);
    p.pse_readindex = frame::readDecimal(VCFlineblocks[1]);
    p.h = hashText(p.name);
    prefetch(table_.slotAddress(p.h));
    step(queued_++);
    return {};
  }

  void finish() {
    for (uint64_t m = queued_; m < queued_ + 3 * kAhead; ++m) step(m);
    queued_ = 0;
  }

 private:
  static constexpr size_t kRing = 4 * kAhead;

  struct Pending {
    Kind kind = Kind::kSkip;
    std::string name, ref, alt;
    int64_t pse_readindex = 0;
    uint64_t h = 0;
    uint32_t chr = 0;
    int64_t pse_readchrindex = 0;
    uint64_t siteHash = 0;
  };

  // Runs the later steps of the lines kAhead, 2 kAhead and 3 kAhead before m.
  void step(uint64_t m) {
    if (m >= kAhead && m - kAhead < queued_) table_.prefetchRecord(ring_[(m - kAhead) % kRing].h);
    if (m >= 2 * kAhead && m - 2 * kAhead < queued_) place(ring_[(m - 2 * kAhead) % kRing]);
    if (m >= 3 * kAhead && m - 3 * kAhead < queued_) add(ring_[(m - 3 * kAhead) % kRing]);
  }

  void place(Pending& p) {
    AlignmentTable::Read r;
    if (table_.find(p.name, p.h, r)) {
      p.chr = r.chr;
      p.pse_readchrindex = project(r.cigar, r.start, p.pse_readindex);
    } else {
      p.chr = emptyChr_;
      p.pse_readchrindex = 0;
    }
    p.siteHash = SiteTable::keyHash(p.chr, p.pse_readchrindex);
    sites_.prefetchSlot(p.siteHash);
  }

  void add(const Pending& p) {
    if (p.kind == Kind::kRefAlt)
      sites_.addRefAlt(p.chr, p.pse_readchrindex, p.ref, p.alt);
    else
      sites_.addAltAlt(p.chr, p.pse_readchrindex, p.alt);
  }

  const AlignmentTable& table_;
  SiteTable& sites_;
  uint32_t emptyChr_;
  Pending ring_[kRing];
  uint64_t queued_ = 0;
};

// ---- the output file ------------------------------------------------------

// The table is written to a temporary file beside "chr_index_SNP.txt" and
// renamed over it only when complete, so a failed or interrupted run never
// loses or truncates the previous result.
struct OutputFile {
  int fd = -1;
  std::string tmpName;
  bool renamed = false;
};

// A signal that ends the run (hangup, interrupt, termination, a broken
// pipe, the file-size limit) removes the temporary file before the process
// dies of it, so no half-written table is left beside the result. Signals
// that were ignored at the start stay ignored.
inline char signalTmpName[64];
inline volatile sig_atomic_t signalTmpSet = 0;

inline void removeTmpAndDie(int sig) {
  if (signalTmpSet) ::unlink(signalTmpName);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

inline void removeOnSignals(const std::string& name) {
  if (name.size() >= sizeof signalTmpName) return;
  std::memcpy(signalTmpName, name.c_str(), name.size() + 1);
  signalTmpSet = 1;
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = removeTmpAndDie;
    sigfillset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// Creates the temporary file; false when it cannot be created.
inline bool createOutput(OutputFile& f) {
  std::string name = std::string(kOutputName) + ".XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  if (fd <= STDERR_FILENO) {
    // Standard input, output or error was closed, and the table got its
    // descriptor: messages and warnings would land in the result file.
    // Move the table off it; writes to a closed standard output then fail.
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (high < 0) {
      ::unlink(name.c_str());
      return false;
    }
    fd = high;
  }
  f.fd = fd;
  f.tmpName = name;
  removeOnSignals(name);
  return true;
}

// Flushes, gives the file the mode a new file would get (0666 less the
// umask), closes it and renames it into place. False on any failure.
inline bool commitOutput(OutputFile& f, frame::Output& out) {
  bool ok = out.flush();
  mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ok && ::fchmod(f.fd, 0666 & ~mask) == 0;
  ok = ok && ::fsync(f.fd) == 0;
  int fd = f.fd;
  f.fd = -1;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(f.tmpName.c_str(), kOutputName) == 0;
  f.renamed = ok;
  return ok;
}

inline void discardOutput(OutputFile& f) {
  signalTmpSet = 0;
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  if (!f.renamed && !f.tmpName.empty()) ::unlink(f.tmpName.c_str());
}

inline int main(int argc, char** argv) {
  frame::Run run("varpin", argc, argv);
  auto [sam_deal_2filename, VCFfilename] = run.requireInputs(kUsage);

  OutputFile file;
  if (!createOutput(file)) {
    run.message(frame::kOpenFailurePrefix, std::string(kOutputName) + "\n");
    run.endRun(true);
  }
  run.atEnd([&file] { discardOutput(file); });

  // Out of memory (a table larger than the memory the run may use): a
  // message and status 1, the temporary file removed, never an abort.
  try {
    AlignmentTable table;
    frame::Input& samIn = run.openInput(sam_deal_2filename, frame::InputKind::kAlignmentTable);
    try {
      table.reserveFor(samIn.sizeHint());
    } catch (const std::bad_alloc&) {
      // Only a hint (a gzip trailer may claim 4 GiB for a few bytes): the
      // index grows as the reads come.
    }
    run.readAll(samIn, frame::seqTrim, [&](std::string_view line) {
      std::string_view why = loadAlignmentLine(table, line);
      if (!why.empty()) run.warn(samIn, why);
    });
    table.finishLoad();
    run.write(kTableDone);
    run.out().writeDecimal(static_cast<int64_t>(table.size()));
    run.message("\n");

    frame::Input& vcfIn = run.openInput(VCFfilename, frame::InputKind::kVariants);
    SiteTable chr_index_SNPmaps;
    try {
      chr_index_SNPmaps.reserveFor(vcfIn.sizeHint());
    } catch (const std::bad_alloc&) {
      // Only a hint, as above: the tables grow as the sites come.
    }
    VariantPass pass(table, chr_index_SNPmaps, table.internChr(""));
    run.readAll(vcfIn, frame::seqTrim, [&](std::string_view line) {
      std::string_view why = pass.line(line);
      if (!why.empty()) run.warn(vcfIn, why);
    });
    pass.finish();
    run.message(kVcfDone);

    frame::Output out(file.fd);
    if (!chr_index_SNPmaps.write(out, table.chrs()) || !commitOutput(file, out)) {
      run.message(kWriteError);
      run.endRun(true);
    }
    run.endRun();  // inside: it exits without freeing the tables
  } catch (const std::bad_alloc&) {
    run.note("out of memory");
    run.endRun(true);
  }
}

}  // namespace varpin

#ifndef QUORVEL_NO_MAIN
int main(int argc, char** argv) { return varpin::main(argc, argv); }
#endif
