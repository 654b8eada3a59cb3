#include "tools/dimcase/site_list.hpp"

#include <algorithm>
#include <new>

#include "frame/text.hpp"

namespace dimcase {

void addSite(SiteList& list, std::string_view line, uint64_t lineNumber) {
  if (line.find('#') != std::string_view::npos) return;
  // Only fields 1 and 2 are used; at least two fields means one tab or more.
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return;
  if (!frame::contains(line, "LOWQUAL")) return;
  const std::string_view chrom = line.substr(0, tab);
  std::string_view pos = line.substr(tab + 1);
  pos = pos.substr(0, pos.find('\t'));
  const uint32_t id = list.names.intern(chrom);
  if (id == list.byName.size()) list.byName.emplace_back();
  // Site indices are 32 bits: past 4 G sites the list cannot grow.
  if (list.sites.size() >= kNoSite) throw std::bad_alloc();
  const uint32_t s = static_cast<uint32_t>(list.sites.size());
  // POS is read now rather than at marking: the same reading, done once.
  list.sites.push_back(Site{frame::readDecimal(pos), lineNumber, frame::isDecimal(pos), kNoSite});
  NameSites& n = list.byName[id];
  if (n.lastOutside == kNoSite)
    n.firstOutside = s;
  else
    list.sites[n.lastOutside].next = s;
  n.lastOutside = s;
}

const std::vector<uint64_t>& allMarks(const SiteList& list, uint32_t name, Marks& marks) {
  std::vector<uint64_t>& all = marks.positions;
  if (marks.name != name) {
    // Another name was printed last: its marked list, the fresh ones in it.
    marks.name = name;
    all.clear();
    for (uint32_t i = list.byName[name].firstMarked; i != kNoSite; i = list.sites[i].next)
      all.push_back(static_cast<uint64_t>(list.sites[i].pos) - 1);
    std::sort(all.begin(), all.end());
    return all;
  }
  std::sort(marks.fresh.begin(), marks.fresh.end());
  // Merged from the back, in place: no buffer of its own.
  size_t a = all.size(), b = marks.fresh.size();
  all.resize(a + b);
  for (size_t w = a + b; b > 0;) {
    if (a > 0 && all[a - 1] > marks.fresh[b - 1])
      all[--w] = all[--a];
    else
      all[--w] = marks.fresh[--b];
  }
  return all;
}

std::string outsideReason(const Site& s, std::string_view name, uint64_t length) {
  std::string r;
  char num[24];
  if (!s.numeric) {
    r = "POS is not a number; site on ";
    frame::appendExcerpt(r, name);
    r += "; site not marked";
    return r;
  }
  r = "POS ";
  r.append(num, frame::writeDecimal(num, s.pos));
  if (s.pos < 1) {
    r += " is before the first base of ";
    frame::appendExcerpt(r, name);
  } else {
    r += " is past the last base of ";
    frame::appendExcerpt(r, name);
    r += " (";
    r.append(num, frame::writeDecimal(num, static_cast<int64_t>(length)));
    r += length == 1 ? " byte)" : " bytes)";
  }
  r += "; site not marked";
  return r;
}

}  // namespace dimcase
