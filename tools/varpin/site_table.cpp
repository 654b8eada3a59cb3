/*
 * Gathers the alleles seen at each chromosome position and writes them out as sorted lines. The
 * add calls find or create a site through a hash index, whose ids are places in sites_, then
 * append to the site's text in a shared arena, addressed by offset. A short list is scanned for
 * duplicates, while a long one has its elements in a second hash index. Writing ranks the
 * chromosome names, sorts each table's keys and merges the tables through a heap. Callers pass the
 * keyHash() of the same chromosome and position.
 */
#include "tools/varpin/site_table.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>

#include "frame/text.hpp"

namespace varpin {

SiteTable::SiteTable() : seed_(frame::runHashSeed()) { index_.reserve(1024); }

void SiteTable::reserveFor(uint64_t bytes) {
  try {
    sites_.reserve(static_cast<size_t>(bytes / 256));  // a site per 2 lines at most, typically
  } catch (const std::bad_alloc&) {
  }
  lists_.tryReserve(static_cast<size_t>(bytes / 16));
}

uint32_t SiteTable::internSite(uint32_t chromosome, int64_t pos, uint64_t h, std::string_view a,
                               std::string_view b, bool two, bool& added) {
  added = false;
  // The hash only narrows the search: position and chromosome decide a match. The id kept is the
  // record's place in sites_, so records must not be reordered.
  return index_.intern(
      h, [&](uint32_t i) { return sites_[i].pos == pos && sites_[i].chromosome == chromosome; },
      [&] {
        added = true;
        return create(chromosome, pos, a, b, two);
      });
}

bool SiteTable::isAllele(uint32_t id, uint32_t site, std::string_view allele) const {
  return alleleRefs_[id].site == site && alleleText(alleleRefs_[id]) == allele;
}

// Splits the list from byte `from` on, which must be where an element starts, and indexes each
// piece. An appended text with commas thus enters as several elements. References count from the
// list's start, not the arena's, so they still hold after the list moves.
void SiteTable::indexElements(uint32_t site, uint64_t from) {
  const std::string_view l = list(sites_[site]);
  for (uint64_t b = from;;) {
    const size_t e = l.find(',', b);
    const uint64_t end = e == std::string_view::npos ? l.size() : e;
    const std::string_view x = l.substr(b, end - b);
    const uint64_t h = alleleHash(site, x);
    alleleIndex_.intern(
        h, [&](uint32_t i) { return isAllele(i, site, x); },
        [&] {
          alleleRefs_.push_back(AlleleRef{b, end - b, site});
          return static_cast<uint32_t>(alleleRefs_.size() - 1);
        });
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
}

uint32_t SiteTable::create(uint32_t chromosome, int64_t pos, std::string_view a, std::string_view b,
                           bool two) {
  const uint64_t length = a.size() + (two ? 1 + b.size() : 0);
  // Leaves half as much room again, at least 8 bytes: "A" and "G" make the 3-byte list "A,G" with
  // room for 8, so "T" and "C" later fit in place.
  const uint64_t capacity = std::max<uint64_t>(length + length / 2, 8);
  const uint64_t offset = lists_.allocate(static_cast<size_t>(capacity));
  char* p = lists_.data() + offset;
  if (!a.empty()) std::memcpy(p, a.data(), a.size());
  if (two) {
    p[a.size()] = ',';
    if (!b.empty()) std::memcpy(p + a.size() + 1, b.data(), b.size());
  }
  // Ids must stay below kNone, which find() returns for no match.
  if (sites_.size() >= frame::HashIndex::kNone) throw std::bad_alloc();
  sites_.push_back(Site{pos, offset, length, capacity, chromosome});
  return static_cast<uint32_t>(sites_.size() - 1);
}

// Appends "," and the allele unless it already is an element of the list.
void SiteTable::addAllele(Site& s, std::string_view allele) {
  const uint32_t site = static_cast<uint32_t>(&s - sites_.data());
  if (s.indexed) {
    // A text with a comma is no element of any list: it is appended.
    if (allele.find(',') == std::string_view::npos &&
        alleleIndex_.find(alleleHash(site, allele), [&](uint32_t i) {
          return isAllele(i, site, allele);
        }) != frame::HashIndex::kNone)
      return;
  } else {
    const std::string_view l = list(s);
    // Compares whole elements, so "AT" is not taken as present in "A,ATT".
    for (size_t b = 0;;) {
      const size_t e = l.find(',', b);
      if (l.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b) == allele)
        return;
      if (e == std::string_view::npos) break;
      b = e + 1;
    }
  }
  const uint64_t start = s.length + 1;  // where the allele goes
  const uint64_t need = s.length + 1 + allele.size();
  if (need > s.capacity) {
    // A full list moves to a range at least twice as large: 7 bytes of 8 plus ",AT" need 10 and
    // get 16. lists_.data() is read after allocate(), which may move the bytes.
    const uint64_t capacity = std::max(need, s.capacity * 2);
    const uint64_t offset = lists_.allocate(static_cast<size_t>(capacity));
    std::memcpy(lists_.data() + offset, lists_.data() + s.offset, static_cast<size_t>(s.length));
    s.offset = offset;
    s.capacity = capacity;
  }
  char* p = lists_.data() + s.offset + s.length;
  *p = ',';
  if (!allele.empty()) std::memcpy(p + 1, allele.data(), allele.size());
  s.length = need;
  if (s.indexed) {
    indexElements(site, start);
  } else if (s.length > indexFrom_) {
    // On first passing the limit, all elements are indexed from byte 0; later calls index only
    // what they append, from just past its comma.
    s.indexed = true;
    indexElements(site, 0);
  }
}

void SiteTable::addRefAlt(uint32_t chromosome, int64_t pos, uint64_t h, std::string_view ref,
                          std::string_view alt) {
  bool added;
  const uint32_t id = internSite(chromosome, pos, h, ref, alt, true, added);
  if (added) return;
  // This reference holds through both calls because addAllele() adds nothing to sites_.
  Site& s = sites_[id];
  addAllele(s, ref);
  addAllele(s, alt);
}

void SiteTable::addAltAlt(uint32_t chromosome, int64_t pos, uint64_t h, std::string_view alt) {
  bool added;
  const uint32_t id = internSite(chromosome, pos, h, alt, {}, false, added);
  if (added) return;
  std::string_view alleles[2];
  const size_t n = frame::splitFields(alt, ',', alleles);
  Site& s = sites_[id];
  addAllele(s, alleles[0]);
  if (n >= 2) addAllele(s, alleles[1]);
}

std::vector<SiteTable::SortKey> SiteTable::sortedKeys(const std::vector<uint32_t>& rank) const {
  std::vector<SortKey> keys(sites_.size());
  for (uint32_t i = 0; i < sites_.size(); ++i)
    keys[i] = SortKey{rank[sites_[i].chromosome], i, sites_[i].pos};
  // Sites are distinct (chromosome, position) pairs: the order is total.
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool SiteTable::writeSite(frame::Output& out, const frame::NameTable& chromosomes,
                          uint32_t site) const {
  const Site& s = sites_[site];
  out.write(chromosomes.name(s.chromosome));
  out.put('_');
  out.writeDecimal(s.pos);
  out.put('\t');
  out.write(list(s));
  return out.put('\n');
}

bool SiteTable::write(frame::Output& out, const frame::NameTable& chromosomes) const {
  return write(out, chromosomes, this, 1, nullptr);
}

bool SiteTable::write(frame::Output& out, const frame::NameTable& chromosomes,
                      const std::vector<SiteTable>& tables, frame::Pool* pool) {
  return write(out, chromosomes, tables.data(), tables.size(), pool);
}

bool SiteTable::write(frame::Output& out, const frame::NameTable& chromosomes,
                      const SiteTable* tables, size_t count, frame::Pool* pool) {
  std::vector<uint32_t> byName(chromosomes.size());
  std::iota(byName.begin(), byName.end(), 0u);
  std::sort(byName.begin(), byName.end(),
            [&](uint32_t a, uint32_t b) { return chromosomes.name(a) < chromosomes.name(b); });
  // Turns name order into integers for the sort: with chr2 as id 0 and chr10 as id 1, byName is
  // {1, 0} and rank[0] is 1, as "chr10" precedes "chr2" by bytes.
  std::vector<uint32_t> rank(chromosomes.size());
  for (uint32_t r = 0; r < byName.size(); ++r) rank[byName[r]] = r;

  std::vector<std::vector<SortKey>> keys(count);
  if (pool != nullptr && count > 1) {
    pool->forEach(count, [&](size_t t, unsigned) { keys[t] = tables[t].sortedKeys(rank); });
  } else {
    for (size_t t = 0; t < count; ++t) keys[t] = tables[t].sortedKeys(rank);
  }

  // The tables' sorted sites merged: the table whose next site comes first
  // is at the heap's top.
  std::vector<size_t> at(count, 0);
  // Standard heaps keep the greatest on top, so the comparison is reversed to bring up the
  // smallest key. Each table in the heap must have a key left.
  const auto later = [&](uint32_t a, uint32_t b) { return keys[b][at[b]] < keys[a][at[a]]; };
  std::vector<uint32_t> heap;
  for (uint32_t t = 0; t < count; ++t)
    if (!keys[t].empty()) heap.push_back(t);
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const uint32_t t = heap.back();
    if (!tables[t].writeSite(out, chromosomes, keys[t][at[t]].site)) return false;
    // The cursor moves only while pop_heap has t outside the heap's range, so the heap order stays
    // valid.
    if (++at[t] < keys[t].size())
      std::push_heap(heap.begin(), heap.end(), later);
    else
      heap.pop_back();
  }
  return !out.failed();
}

}  // namespace varpin
