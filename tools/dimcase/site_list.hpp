// dimcase's low-quality site list, from the VCF file: a line that holds no
// '#', has at least two tab-separated fields and holds the low-quality text
// ("LOWQUAL" unless --lowqual names another) anywhere gives one site, field
// 2 (POS) under the name in field 1 (CHROM), in VCF order, repeats kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/name_table.hpp"
#include "frame/notes.hpp"
#include "frame/options.hpp"
#include "frame/pool.hpp"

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
  // For the note on names that head no record: the name's sites, the VCF
  // line of the first, and whether a FASTA record has the name.
  uint64_t count = 0;
  uint64_t firstLine = 0;
  bool headed = false;
};

// How many names of each side the note on unmatched names quotes.
inline constexpr size_t kNamesQuoted = 3;

struct SiteList {
  std::string_view lowqual = frame::kDefaultLowqual;  // the text that marks a site's line
  frame::NameTable names;                             // CHROM names; ids index byName
  std::vector<NameSites> byName;
  std::vector<Site> sites;
  // Lines that would be low-quality lines but hold the text only in another
  // letter case, counted while no line gave a site (noteOtherCase).
  frame::NoteTally otherCase;
  std::vector<std::string> recordNames;  // the FASTA file's first names (headRecord)
};

// The body for each trimmed VCF line; lineNumber is its 1-based number.
void addSite(SiteList& list, std::string_view line, uint64_t lineNumber);

// addSite() for each line of `lines` (whole lines joined by their line
// feeds, the last one's left off, as Input::nextLines hands them out), the
// first numbered firstLine; returns how many lines they are. Only the
// lines that hold the low-quality text are looked at: LOWQUAL is found at
// its 'W', a byte rare in VCF text, another text by a search for it whole.
uint64_t addSites(SiteList& list, std::string_view lines, uint64_t firstLine);

// addSites() on the pool's workers: `lines` is cut into pieces of whole
// lines, about pieceBytes each, whose sites the workers find; the sites
// then join the list in VCF order on this thread, their names interned
// here. The list, its line numbers and its otherCase tally are those that
// addSites() over `lines` leaves.
uint64_t addSitesInPieces(SiteList& list, std::string_view lines, uint64_t firstLine,
                          frame::Pool& pool, size_t pieceBytes);

// Counts in list.otherCase the lines of `lines` (whole lines joined by
// their line feeds, the first numbered firstLine) that hold no '#', have
// two fields or more and hold list.lowqual in another letter case
// (LowQual for LOWQUAL), and not as it is. Callers look only while the
// list has no site: once one line holds the text as it is, the note has
// nothing to say.
void noteOtherCase(SiteList& list, std::string_view lines, uint64_t firstLine);

// A FASTA record named `name` begins; `siteName` is the name's id in the
// list (frame::NameTable::kNone when the VCF gave it no site).
inline void headRecord(SiteList& list, uint32_t siteName, std::string_view name) {
  if (siteName != frame::NameTable::kNone) list.byName[siteName].headed = true;
  if (list.recordNames.size() < kNamesQuoted &&
      (list.recordNames.empty() || list.recordNames.back() != name))
    list.recordNames.emplace_back(name);
}

// The notes of the site list, once the FASTA file was read: sites on names
// that head no record, with the first few names of each side, and lines
// that hold the low-quality text in another case when no line gave a site. Each is a
// what, a tally of VCF lines and a hint; none is empty only when it is due.
struct SiteNote {
  std::string what;
  frame::NoteTally lines;
  std::string hint;
};
std::vector<SiteNote> siteNotes(const SiteList& list);

// Marks the sites of name `name` that a sequence of `length` bytes now
// holds, and sets `outside` to the others (indices into list.sites), in VCF
// order.
void markSites(SiteList& list, uint32_t name, uint64_t length, std::vector<uint32_t>& outside);

// The 0-based positions of the sites of every name, ascending, repeats
// kept: what a piece of a sequence needs to be lower-cased on its own.
// Built once the site list is complete; only read after that.
class SitePositions {
 public:
  void build(const SiteList& list);
  bool built() const { return !begin_.empty(); }
  // The positions of name's sites in [from, to).
  std::pair<const uint64_t*, const uint64_t*> range(uint32_t name, uint64_t from,
                                                    uint64_t to) const;

 private:
  std::vector<uint64_t> positions_;
  std::vector<size_t> begin_;  // name id's positions: [begin_[id], begin_[id + 1])
};

// Why a site is outside the sequence `name` of `length` bytes.
std::string outsideReason(const Site& s, std::string_view name, uint64_t length);

}  // namespace dimcase
