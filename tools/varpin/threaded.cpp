/*
 * Supplies the line bodies and merges for loading alignments and for placing variants, and the
 * functions that run them over an input. In both, a worker turns a batch's lines into records
 * sorted into one list per part, and a merge then feeds one part's lists to its share of the
 * table. Records of one key hash share a part, so replaying batches and records in order keeps the
 * line order that matters per read or site. Line numbers are relative to the batch until a merge
 * adds the batch's first line.
 */
#include "tools/varpin/threaded.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "frame/text.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace varpin {

namespace {

class TableLoad {
 public:
  struct Entry {
    uint64_t hash;
    uint32_t id;
    uint32_t lineIndex;  // in the batch (a batch holds fewer than 4 G lines)
  };
  struct BatchData {
    std::vector<std::vector<Entry>> byPart;
    uint32_t lines = 0;
    frame::NoteTally samLike;  // lines counted from the batch's first, as 1
  };

  TableLoad(AlignmentTable& table, unsigned workers) : table_(table), writers_(workers) {}

  size_t parts() const { return table_.parts(); }
  void beginBatch(unsigned, BatchData& data) {
    data.byPart.resize(parts());
    // Clearing the lists keeps their memory for the next batch that uses this data.
    for (auto& part : data.byPart) part.clear();
    data.lines = 0;
    data.samLike = {};
  }
  std::string_view line(unsigned worker, std::string_view line, BatchData& data) {
    const uint32_t index = data.lines++;
    if (line.empty()) return {};
    std::string_view fields[4];
    if (frame::splitFields(line, '\t', fields) < 4) return kFewFieldsWarning;
    if (fields[0].size() > UINT32_MAX || fields[3].size() > UINT32_MAX) return kLongFieldWarning;
    if (looksLikeSamLine(line, fields[3])) data.samLike.add(index + 1);
    const uint32_t id = table_.add(writers_[worker], fields[0], fields[1], fields[2], fields[3]);
    // The hash picks the part and travels with the entry, so the merge can prefetch and index
    // without the read's name.
    const uint64_t h = table_.hash(fields[0]);
    data.byPart[table_.partOf(h)].push_back(Entry{h, id, index});
    return {};
  }
  void endBatch(unsigned, BatchData&) {}
  void merge(unsigned, size_t part, BatchData* const* batches, const uint64_t* firstLines,
             size_t count) {
    for (size_t b = 0; b < count; ++b) {
      // Partition 0's merges, one at a time, also gather the batches' notes.
      if (part == 0) samLike_.add(batches[b]->samLike, firstLines[b] - 1);
      const std::vector<Entry>& entries = batches[b]->byPart[part];
      const Entry* e = entries.data();
      const size_t n = entries.size();
      // Entries go in by ascending line, which lets a read's last line win. The prefetch runs
      // ahead of the insertion and stops short of the list's end.
      for (size_t i = 0; i < n; ++i) {
        if (i + kPrefetchDistance < n) table_.prefetchSlot(e[i + kPrefetchDistance].hash);
        table_.index(e[i].hash, e[i].id, firstLines[b] + e[i].lineIndex);
      }
    }
  }
  const frame::NoteTally& samLike() const { return samLike_; }

 private:
  AlignmentTable& table_;
  frame::PerWorker<AlignmentTable::Writer> writers_;
  frame::NoteTally samLike_;
};

class VariantRounds {
 public:
  struct BatchData {
    std::vector<std::vector<PlacedVariant>> byPart;
    VariantNotes notes;  // lines counted from the batch's first, as 1
  };

  VariantRounds(const AlignmentTable& table, uint32_t emptyChromosome,
                std::vector<SiteTable>& sites, unsigned workers, const LineRules& rules)
      : sites_(sites), passes_(workers) {
    // Every worker slot gets its pass here, before any batch dereferences the optional.
    for (unsigned i = 0; i < workers; ++i) passes_[i].emplace(table, emptyChromosome, rules);
  }

  size_t parts() const { return sites_.size(); }
  void beginBatch(unsigned worker, BatchData& data) {
    data.byPart.resize(parts());
    for (auto& part : data.byPart) part.clear();
    // The pass writes straight into this batch's lists, so byPart must not be resized until
    // endBatch() detaches it.
    passes_[worker]->setPlaced(data.byPart.data(), parts());
  }
  std::string_view line(unsigned worker, std::string_view line, BatchData&) {
    return passes_[worker]->line(line);
  }
  void endBatch(unsigned worker, BatchData& data) {
    // The order matters: finish() runs while the pass still points at this batch's lists, so
    // whatever it still places lands there, and the notes are taken after it.
    passes_[worker]->finish();
    passes_[worker]->setPlaced(nullptr, 0);
    data.notes = passes_[worker]->takeNotes();
  }
  void merge(unsigned, size_t part, BatchData* const* batches, const uint64_t* firstLines,
             size_t count) {
    SiteTable& sites = sites_[part];
    for (size_t b = 0; b < count; ++b) {
      // Partition 0's merges, one at a time, also gather the batches' notes.
      if (part == 0) notes_.add(batches[b]->notes, firstLines[b] - 1);
      const std::vector<PlacedVariant>& placed = batches[b]->byPart[part];
      const PlacedVariant* v = placed.data();
      const size_t n = placed.size();
      for (size_t i = 0; i < n; ++i) {
        if (i + kPrefetchDistance < n) sites.prefetchSlot(v[i + kPrefetchDistance].siteHash);
        if (v[i].kind == LineKind::kRefAlt)
          sites.addRefAlt(v[i].chromosome, v[i].pos, v[i].siteHash, v[i].ref, v[i].alt);
        else
          sites.addAltAlt(v[i].chromosome, v[i].pos, v[i].siteHash, v[i].alt);
      }
    }
  }
  const VariantNotes& notes() const { return notes_; }

 private:
  std::vector<SiteTable>& sites_;
  // A pass writes its counters and its ring on every line: its own cache
  // lines keep it from stalling the worker whose pass lay next to it.
  frame::PerWorker<std::optional<VariantPass>> passes_;
  VariantNotes notes_;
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

bool loadTable(frame::Input& in, AlignmentTable& table, frame::Pool& pool, const LineWarn& warn,
               frame::NoteTally& samLike, frame::RoundLimits limits) {
  TableLoad load(table, pool.slots());
  const bool ok = frame::forEachLineHandled(in, frame::seqTrim, pool, load, warn, limits);
  // Runs after a read failure too, so that the lines loaded before it are finished like a whole
  // table.
  table.finishLoad();
  samLike.add(load.samLike());
  return ok;
}

bool variantPass(frame::Input& in, const AlignmentTable& table, uint32_t emptyChromosome,
                 std::vector<SiteTable>& sites, frame::Pool& pool, const LineWarn& warn,
                 VariantNotes& notes, frame::RoundLimits limits, const LineRules& rules,
                 const frame::RoundStart* start) {
  VariantRounds rounds(table, emptyChromosome, sites, pool.slots(), rules);
  const bool ok = frame::forEachLineHandled(in, frame::seqTrim, pool, rounds, warn, limits, start);
  // The offset is 0 because the merges have already shifted the notes to input line numbers.
  notes.add(rounds.notes(), 0);
  return ok;
}

}  // namespace varpin
