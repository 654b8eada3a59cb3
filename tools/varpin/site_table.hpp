// The site table: per chromosome site (chromosome id, position), the list
// of its distinct alleles in the order first seen, joined by commas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "frame/output.hpp"
#include "frame/pool.hpp"

namespace varpin {

class SiteTable {
 public:
  SiteTable();

  // Reserves room for the sites of a VCF file of `bytes` bytes, so that the
  // site records and allele lists are not copied at every doubling; only a
  // hint, so a refusal is no failure.
  void reserveFor(uint64_t bytes);

  // Which of `parts` site tables holds the site of key hash h.
  static size_t partOf(uint64_t h, size_t parts) {
    return static_cast<size_t>(((h >> 32) * parts) >> 32);
  }
  // The same for every site table of the run.
  static uint64_t keyHash(uint32_t chromosome, int64_t pos) {
    return frame::hashWords(static_cast<uint64_t>(pos), chromosome, frame::runHashSeed());
  }
  void prefetchSlot(uint64_t h) const { index_.prefetch(h); }

  // A ref/alt line: adds REF and ALT to the site.
  void addRefAlt(uint32_t chromosome, int64_t pos, uint64_t h, std::string_view ref,
                 std::string_view alt);
  // An alt/alt line: adds its first two alternate alleles (a lone one alone).
  void addAltAlt(uint32_t chromosome, int64_t pos, uint64_t h, std::string_view alt);

  // Writes "<chromosome>_<pos>\t<alleles>\n" per site, sorted by chromosome
  // name (byte order), then position (signed); false when a write fails.
  bool write(frame::Output& out, const frame::NameTable& chromosomes) const;
  // The same for the sites of several tables, each site in one of them;
  // each table's sites are sorted on the pool's workers, when given.
  static bool write(frame::Output& out, const frame::NameTable& chromosomes,
                    const std::vector<SiteTable>& tables, frame::Pool* pool = nullptr);

  // A list longer than this many bytes gets its elements indexed by hash,
  // so that a site that gathers thousands of distinct alleles costs no scan
  // of its whole list per allele added. Few sites ever get there.
  void setIndexFrom(uint64_t bytes) { indexFrom_ = bytes; }

 private:
  struct Site {
    int64_t pos;
    uint64_t offset;  // allele list in lists_
    uint64_t length;
    uint64_t capacity;
    uint32_t chromosome;
    bool indexed = false;  // its elements are in alleleIndex_
  };
  struct AlleleRef {
    uint64_t start, length;  // within the site's list
    uint32_t site;
  };

  std::string_view list(const Site& s) const { return lists_.view(s.offset, s.length); }
  // The id of the site at chromosome:pos of hash h, a new one holding a
  // (and b after a comma when `two`) when there is none: `added` says so.
  uint32_t internSite(uint32_t chromosome, int64_t pos, uint64_t h, std::string_view a,
                      std::string_view b, bool two, bool& added);
  uint32_t create(uint32_t chromosome, int64_t pos, std::string_view a, std::string_view b,
                  bool two);
  void addAllele(Site& s, std::string_view allele);
  uint64_t alleleHash(uint32_t site, std::string_view allele) const {
    return frame::hashWords(frame::hashBytes(allele, seed_), site, seed_);
  }
  std::string_view alleleText(const AlleleRef& r) const {
    return lists_.view(sites_[r.site].offset + r.start, r.length);
  }
  bool isAllele(uint32_t id, uint32_t site, std::string_view allele) const;
  void indexElements(uint32_t site, uint64_t from);
  // A site's place in the output.
  struct SortKey {
    uint32_t rank;  // of its chromosome's name
    uint32_t site;
    int64_t pos;
    bool operator<(const SortKey& o) const { return rank != o.rank ? rank < o.rank : pos < o.pos; }
  };
  std::vector<SortKey> sortedKeys(const std::vector<uint32_t>& rank) const;
  static bool write(frame::Output& out, const frame::NameTable& chromosomes,
                    const SiteTable* tables, size_t count, frame::Pool* pool);
  bool writeSite(frame::Output& out, const frame::NameTable& chromosomes, uint32_t site) const;

  uint64_t seed_;
  std::vector<Site> sites_;
  frame::HashIndex index_;
  frame::ByteArena lists_;
  uint64_t indexFrom_ = 256;
  frame::HashIndex alleleIndex_;
  std::vector<AlleleRef> alleleRefs_;
};

}  // namespace varpin
