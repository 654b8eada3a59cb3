// The site table: per chromosome site (chromosome id, position), the list
// of its distinct alleles in the order first seen, joined by commas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "frame/output.hpp"

namespace varpin {

class SiteTable {
 public:
  SiteTable();

  // Reserves room for the sites of a VCF file of `bytes` bytes, so that the
  // site records and allele lists are not copied at every doubling; only a
  // hint, so a refusal is no failure.
  void reserveFor(uint64_t bytes);

  uint64_t keyHash(uint32_t chromosome, int64_t pos) const {
    return frame::hashWords(static_cast<uint64_t>(pos), chromosome, seed_);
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
  uint32_t findSite(uint32_t chromosome, int64_t pos, uint64_t h, size_t& slot) const;
  Site& create(uint32_t chromosome, int64_t pos, uint64_t h, size_t slot, std::string_view a,
               std::string_view b, bool two);
  void addAllele(Site& s, std::string_view allele);
  uint64_t alleleHash(uint32_t site, std::string_view allele) const {
    return frame::hashWords(frame::hashBytes(allele, seed_), site, seed_);
  }
  std::string_view alleleText(const AlleleRef& r) const {
    return lists_.view(sites_[r.site].offset + r.start, r.length);
  }
  uint32_t findAllele(uint32_t site, std::string_view allele, uint64_t h, size_t& slot) const;
  void indexElements(uint32_t site, uint64_t from);
  std::vector<uint32_t> order(const frame::NameTable& chromosomes) const;

  uint64_t seed_;
  std::vector<Site> sites_;
  frame::HashIndex index_;
  frame::ByteArena lists_;
  uint64_t indexFrom_ = 256;
  frame::HashIndex alleleIndex_;
  std::vector<AlleleRef> alleleRefs_;
};

}  // namespace varpin
