// dimcase's low-quality site list, from the VCF file: a line that holds no
// '#', has at least two tab-separated fields and holds the low-quality text
// ("LOWQUAL" unless --lowqual names another) anywhere gives one site, field
// 2 (POS) under the name in field 1 (CHROM), in VCF order, repeats kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/name_table.hpp"
#include "frame/options.hpp"

namespace dimcase {

inline constexpr uint32_t kNoSite = UINT32_MAX;

// A low-quality site, linked to the next site of its name's list.
struct Site {
  int64_t pos;              // POS read as a decimal number; 0 when it is not one
  uint64_t vcfLine : 63;    // the VCF line that gave it, for warnings
  uint64_t numeric : 1;     // POS was a decimal number
  uint32_t next = kNoSite;  // the next site of the same list
};

// The sites of one name, in two lists. A site is marked once its name's
// sequence reaches it, and stays marked, since the sequence only grows: it
// then moves from the list of sites outside (in VCF order) to the marked
// ones (in no order).
struct NameSites {
  uint32_t firstOutside = kNoSite, lastOutside = kNoSite;
  uint32_t firstMarked = kNoSite;
};

struct SiteList {
  std::string_view lowqual = frame::kDefaultLowqual;  // the text that marks a site's line
  frame::NameTable names;                             // CHROM names; ids index byName
  std::vector<NameSites> byName;
  std::vector<Site> sites;
};

// The body for each trimmed VCF line; lineNumber is its 1-based number.
void addSite(SiteList& list, std::string_view line, uint64_t lineNumber);

// addSite() for each line of `lines` (whole lines joined by their line
// feeds, the last one's left off, as Input::nextLines hands them out), the
// first numbered firstLine; returns how many lines they are. Only the
// lines that hold the low-quality text are looked at: LOWQUAL is found at
// its 'W', a byte rare in VCF text, another text by a search for it whole.
uint64_t addSites(SiteList& list, std::string_view lines, uint64_t firstLine);

// The ascending 0-based positions (repeats kept) of one name's marked
// sites, for printing. When the same name is printed again, as a name that
// heads a run of records is, only its new marks are merged in.
struct Marks {
  uint32_t name = kNoSite;  // the name whose marks `positions` holds
  std::vector<uint64_t> positions;
  std::vector<uint64_t> fresh;  // marked by the last markSites()
};

// Marks the sites of name `name` that a sequence of `length` bytes now
// holds, setting `fresh` to their positions, and hands every other one, in
// VCF order, to outside(site).
template <class Outside>
void markSites(SiteList& list, uint32_t name, uint64_t length, std::vector<uint64_t>& fresh,
               Outside&& outside) {
  fresh.clear();
  NameSites& sites = list.byName[name];
  uint32_t prev = kNoSite;
  for (uint32_t i = sites.firstOutside; i != kNoSite;) {
    Site& s = list.sites[i];
    const uint32_t next = s.next;
    if (s.pos >= 1 && static_cast<uint64_t>(s.pos) <= length) {
      if (prev == kNoSite)
        sites.firstOutside = next;
      else
        list.sites[prev].next = next;
      if (sites.lastOutside == i) sites.lastOutside = prev;
      s.next = sites.firstMarked;
      sites.firstMarked = i;
      fresh.push_back(static_cast<uint64_t>(s.pos) - 1);
    } else {
      outside(s);
      prev = i;
    }
    i = next;
  }
}

// After markSites() on `name` with marks.fresh: the positions of all its
// marked sites.
const std::vector<uint64_t>& allMarks(const SiteList& list, uint32_t name, Marks& marks);

// Why a site is outside the sequence `name` of `length` bytes.
std::string outsideReason(const Site& s, std::string_view name, uint64_t length);

}  // namespace dimcase
