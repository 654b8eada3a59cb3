// dimcase's low-quality site list, from the VCF file: a line that holds no
// '#', has at least two tab-separated fields and holds "LOWQUAL" anywhere
// gives one site, field 2 (POS) under the name in field 1 (CHROM), in VCF
// order, repeats kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/name_table.hpp"

namespace dimcase {

inline constexpr size_t kNone = SIZE_MAX;

// A low-quality site, linked to the next site of the same name.
struct Site {
  int64_t pos;       // POS read as a decimal number; 0 when it is not one
  uint64_t vcfLine;  // the VCF line that gave it, for warnings
  size_t next;       // next site of the same name, or kNone
  bool numeric;      // POS was a decimal number
};

// The sites of one name. A site is marked once its name's sequence reaches
// it, and stays marked, since the sequence only grows: it then leaves the
// list of sites still outside for the 0-based position it marks.
struct NameSites {
  size_t firstOutside = kNone, lastOutside = kNone;  // in VCF order
  std::vector<uint64_t> marked;                      // ascending, repeats kept
};

struct SiteList {
  frame::NameTable names;       // CHROM names; ids index byName
  std::vector<NameSites> byName;
  std::vector<Site> sites;      // every site; a name's are linked
};

// Appends item i (already in `items`) to the list that runs from first to
// last through the items' `next` links.
template <class Items>
void appendLinked(Items& items, size_t& first, size_t& last, size_t i) {
  if (last == kNone)
    first = i;
  else
    items[last].next = i;
  last = i;
}

// The body for each trimmed VCF line; lineNumber is its 1-based number.
void addSite(SiteList& list, std::string_view line, uint64_t lineNumber);

// Keeps sites.marked ascending after marks were appended from `before` on.
void sortNewMarks(NameSites& sites, size_t before);

// Marks the sites of `sites` that a sequence of `length` bytes now holds
// (their positions join `sites.marked`) and hands every other one, in VCF
// order, to outside(site).
template <class Outside>
void markSites(SiteList& list, NameSites& sites, uint64_t length, Outside&& outside) {
  const size_t before = sites.marked.size();
  size_t prev = kNone;
  for (size_t i = sites.firstOutside; i != kNone;) {
    const Site& s = list.sites[i];
    const size_t next = s.next;
    if (s.pos >= 1 && static_cast<uint64_t>(s.pos) <= length) {
      sites.marked.push_back(static_cast<uint64_t>(s.pos) - 1);
      if (prev == kNone)
        sites.firstOutside = next;
      else
        list.sites[prev].next = next;
      if (sites.lastOutside == i) sites.lastOutside = prev;
    } else {
      outside(s);
      prev = i;
    }
    i = next;
  }
  sortNewMarks(sites, before);
}

// Why a site is outside the sequence `name` of `length` bytes.
std::string outsideReason(const Site& s, std::string_view name, uint64_t length);

}  // namespace dimcase
