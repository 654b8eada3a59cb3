#include "tools/varpin/threaded.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#include "frame/text.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace varpin {

namespace {

// Sorts a batch's items by part, keeping their order within each part:
// starts[p] .. starts[p + 1] are part p's items in `sorted`.
template <class Item, class PartOf>
void sortByPart(const std::vector<Item>& items, size_t parts, PartOf&& partOf,
                std::vector<Item>& sorted, std::vector<uint32_t>& starts) {
  starts.assign(parts + 1, 0);
  for (const Item& item : items) ++starts[partOf(item) + 1];
  for (size_t p = 0; p < parts; ++p) starts[p + 1] += starts[p];
  sorted.resize(items.size());
  std::vector<uint32_t>& next = starts;  // advanced while placing, then shifted back
  for (const Item& item : items) sorted[next[partOf(item)]++] = item;
  for (size_t p = parts; p > 0; --p) starts[p] = starts[p - 1];
  starts[0] = 0;
}

class TableLoad {
 public:
  struct Entry {
    uint64_t hash;
    uint32_t id;
  };
  struct BatchData {
    std::vector<Entry> entries, sorted;
    std::vector<uint32_t> starts;
  };

  TableLoad(AlignmentTable& table, unsigned workers) : table_(table), writers_(workers) {}

  size_t parts() const { return table_.parts(); }
  void beginBatch(unsigned, BatchData& data) { data.entries.clear(); }
  std::string_view line(unsigned worker, std::string_view line, BatchData& data) {
    if (line.empty()) return {};
    std::string_view fields[4];
    if (frame::splitFields(line, '\t', fields) < 4) return kFewFieldsWarning;
    if (fields[0].size() > UINT32_MAX || fields[3].size() > UINT32_MAX) return kLongFieldWarning;
    const uint32_t id = table_.add(writers_[worker], fields[0], fields[1], fields[2], fields[3]);
    data.entries.push_back(Entry{table_.hash(fields[0]), id});
    return {};
  }
  void endBatch(unsigned, BatchData& data) {
    sortByPart(
        data.entries, parts(), [&](const Entry& e) { return table_.partOf(e.hash); }, data.sorted,
        data.starts);
  }
  void merge(unsigned, size_t part, BatchData* const* batches, size_t count) {
    for (size_t b = 0; b < count; ++b) {
      const BatchData& data = *batches[b];
      const Entry* e = data.sorted.data() + data.starts[part];
      const size_t n = data.starts[part + 1] - data.starts[part];
      for (size_t i = 0; i < n; ++i) {
        if (i + kPrefetchDistance < n) table_.prefetchSlot(e[i + kPrefetchDistance].hash);
        table_.index(e[i].hash, e[i].id);
      }
    }
  }

 private:
  AlignmentTable& table_;
  std::vector<AlignmentTable::Writer> writers_;
};

class VariantRounds {
 public:
  struct BatchData {
    std::vector<PlacedVariant> placed, sorted;
    std::vector<uint32_t> starts;
  };

  VariantRounds(const AlignmentTable& table, uint32_t emptyChromosome,
                std::vector<SiteTable>& sites, unsigned workers)
      : sites_(sites) {
    for (unsigned i = 0; i < workers; ++i)
      passes_.push_back(std::make_unique<VariantPass>(table, emptyChromosome));
  }

  size_t parts() const { return sites_.size(); }
  size_t partOf(uint64_t h) const { return static_cast<size_t>(((h >> 32) * sites_.size()) >> 32); }
  void beginBatch(unsigned worker, BatchData& data) {
    data.placed.clear();
    passes_[worker]->setPlaced(&data.placed);
  }
  std::string_view line(unsigned worker, std::string_view line, BatchData&) {
    return passes_[worker]->line(line);
  }
  void endBatch(unsigned worker, BatchData& data) {
    passes_[worker]->finish();
    passes_[worker]->setPlaced(nullptr);
    sortByPart(
        data.placed, parts(), [&](const PlacedVariant& v) { return partOf(v.siteHash); },
        data.sorted, data.starts);
  }
  void merge(unsigned, size_t part, BatchData* const* batches, size_t count) {
    SiteTable& sites = sites_[part];
    for (size_t b = 0; b < count; ++b) {
      const BatchData& data = *batches[b];
      const PlacedVariant* v = data.sorted.data() + data.starts[part];
      const size_t n = data.starts[part + 1] - data.starts[part];
      for (size_t i = 0; i < n; ++i) {
        if (i + kPrefetchDistance < n) sites.prefetchSlot(v[i + kPrefetchDistance].siteHash);
        if (v[i].kind == LineKind::kRefAlt)
          sites.addRefAlt(v[i].chromosome, v[i].pos, v[i].siteHash, v[i].ref, v[i].alt);
        else
          sites.addAltAlt(v[i].chromosome, v[i].pos, v[i].siteHash, v[i].alt);
      }
    }
  }

 private:
  std::vector<SiteTable>& sites_;
  std::vector<std::unique_ptr<VariantPass>> passes_;
};

}  // namespace

size_t indexPartsForThreads(unsigned threads, uint64_t bytes) {
  if (threads <= 1) return 1;
  // reserveFor's slots (8 bytes, a read per 32 bytes, filled to 0.8 at most)
  // over a huge page of 2 MiB.
  const uint64_t hugePages = bytes / 32 * 8 / 4 * 5 / (uint64_t{2} << 20);
  const size_t most = std::min<size_t>(1024, std::bit_ceil(size_t{threads}) * 8);
  return std::clamp<size_t>(std::bit_floor(std::max<uint64_t>(hugePages, 1)), 1, most);
}

size_t sitePartsForThreads(unsigned threads) { return std::max(1u, threads); }

bool loadTableInRounds(frame::Input& in, AlignmentTable& table, frame::WorkerPool& pool,
                       const LineWarn& warn, frame::RoundLimits limits) {
  TableLoad load(table, std::max(1u, pool.size()));
  const bool ok = frame::forEachLineInRounds(in, frame::seqTrim, pool, load, warn, limits);
  table.finishLoad();
  return ok;
}

bool variantPassInRounds(frame::Input& in, const AlignmentTable& table, uint32_t emptyChromosome,
                         std::vector<SiteTable>& sites, frame::WorkerPool& pool,
                         const LineWarn& warn, frame::RoundLimits limits) {
  VariantRounds rounds(table, emptyChromosome, sites, std::max(1u, pool.size()));
  return frame::forEachLineInRounds(in, frame::seqTrim, pool, rounds, warn, limits);
}

}  // namespace varpin
