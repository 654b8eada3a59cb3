// The variant pass: each footprint VCF line classified by the line tests,
// its read looked up, its position projected and its alleles added to the
// site table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/notes.hpp"
#include "frame/options.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/projection.hpp"
#include "tools/varpin/site_table.hpp"

namespace varpin {

// What one pass's projector may keep of CIGAR totals: an eighth of the
// table's bytes within these bounds. The upper one keeps each worker within
// its share of memory whatever the table holds, and one read's totals (a
// quarter of the budget at most) small beside a long line that the table
// already holds twice while it loads.
inline constexpr size_t kMinProjectionBudget = size_t{16} << 20;
inline constexpr size_t kMaxProjectionBudget = size_t{48} << 20;

enum class LineKind { kSkip, kRefAlt, kAltAlt };

// What the line tests make of one VCF line, in one pass over its bytes:
// skipped when it holds "#", the low-quality text (lowqual) or "AC=2"
// anywhere or has fewer than two tab-separated fields; otherwise a ref/alt
// variant when it holds "AC=1;AN=2", an alt/alt variant when it holds
// "AC=1,1", else skipped. Fills the first five fields and their count (at
// most 5) in fieldCount. A line skipped for holding neither although it
// holds "AC=1" (not followed by a digit) and not the low-quality text sets
// *unreadAc1.
LineKind scanVariantLine(std::string_view line, std::string_view (&fields)[5], size_t& fieldCount,
                         std::string_view lowqual = frame::kDefaultLowqual,
                         bool* unreadAc1 = nullptr);

class VcfHeader;
class VcfFields;

// How the lines are classified: by the line tests with this low-quality
// text or, when header is set (--parse-vcf), as VCF fields with it
// (vcf_fields.hpp).
struct LineRules {
  std::string_view lowqual = frame::kDefaultLowqual;
  const VcfHeader* header = nullptr;
};

// What the variant pass notes (frame/notes.hpp), lines numbered from the
// first line handed to the pass.
struct VariantNotes {
  frame::NoteTally unknownRead;  // kept variants whose read the table lacks
  frame::NoteTally unreadAc1;    // lines that scanVariantLine says hold AC=1 unread
  frame::NoteTally dataLines;    // lines not empty nor beginning with '#', while kept is 0
  uint64_t kept = 0;             // variants placed
  // Another pass's notes, its lines counting from offset + 1.
  void add(const VariantNotes& o, uint64_t offset) {
    unknownRead.add(o.unknownRead, offset);
    unreadAc1.add(o.unreadAc1, offset);
    dataLines.add(o.dataLines, offset);
    kept += o.kept;
  }
};

inline constexpr std::string_view kUnknownReadNote =
    "variants whose read is not in the alignment table, placed at site _0";
inline constexpr std::string_view kUnknownReadHint =
    "the VCF's CHROM must be a read name of the table (read/1 and read/2 for mates of "
    "a SAM, BAM or CRAM file)";
inline constexpr std::string_view kUnreadAc1Note =
    "lines holding AC=1 but neither AC=1;AN=2 nor AC=1,1, skipped";
inline constexpr std::string_view kUnreadAc1Hint =
    "this INFO order (such as GATK's AC=1;AF=0.500;AN=2) is not the one the text tests "
    "read; --parse-vcf reads AC and AN as fields, in any order";
inline constexpr std::string_view kNoneKeptNote = "data lines of the VCF, none of them kept";
inline constexpr std::string_view kNoneKeptHint =
    "a kept line is a heterozygous call (AC=1 with AN=2, or AC=1,1) not marked low-quality; "
    "calls on each read's own footprint are AC=2";

// A kept variant placed on its site, for a site table to take later: the
// alleles are views into the line, which must outlive it.
struct PlacedVariant {
  uint64_t siteHash;
  int64_t pos;
  uint32_t chromosome;
  LineKind kind;
  std::string_view ref, alt;
};

// Kept variants go through three more steps, each kPrefetchDistance lines
// after the one before, so that the cache misses of the table lookups overlap
// with the work on the lines around them: find the read's slot and prefetch
// its record; project and prefetch the site's slot; add the alleles. Sites
// change in VCF line order; finish() drains the queue.
class VariantPass {
 public:
  // The projector keeps CIGAR totals in an eighth of the table's bytes,
  // within kMinProjectionBudget and kMaxProjectionBudget.
  VariantPass(const AlignmentTable& table, SiteTable& sites, uint32_t emptyChromosome,
              const LineRules& rules = {});
  // The same, the variants placed appended to placed[part] (setPlaced),
  // part = SiteTable::partOf(site hash, parts), instead of added to a site
  // table; the lines handed to line() must then stay valid until the
  // variants are taken.
  VariantPass(const AlignmentTable& table, uint32_t emptyChromosome, const LineRules& rules = {});
  ~VariantPass();
  void setPlaced(std::vector<PlacedVariant>* placed, size_t parts) {
    placed_ = placed;
    parts_ = parts;
  }

  // The body for one trimmed VCF line. Returns an empty text, or why a kept
  // line could not be used.
  std::string_view line(std::string_view text);
  void finish();
  // The notes since the pass began or the last takeNotes(), with their
  // line numbers (counted by line()) then starting again from 1; after
  // finish().
  VariantNotes takeNotes();

 private:
  static constexpr size_t kRing = 4 * kPrefetchDistance;

  struct Variant {
    LineKind kind = LineKind::kSkip;
    std::string_view readName, ref, alt;  // the line's, or copies in the texts below
    std::string readNameCopy, refCopy, altCopy;
    int64_t footprintPos = 0;
    uint64_t line = 0;  // its number, from the first line handed to the pass
    uint64_t readHash = 0;
    bool sameRead = false;  // the read of the line before: its lookup is reused
    uint32_t chromosome = 0;
    int64_t chromosomePos = 0;
    uint64_t siteHash = 0;
  };

  void step(uint64_t m);
  void place(Variant& v);
  void add(const Variant& v);

  const AlignmentTable& table_;
  SiteTable* sites_;                              // the site table, or
  std::vector<PlacedVariant>* placed_ = nullptr;  // where placed variants go, by part
  size_t parts_ = 0;
  Projector projector_;
  uint32_t emptyChromosome_;
  std::string_view lowqual_;
  std::unique_ptr<VcfFields> fields_;  // with --parse-vcf
  Variant ring_[kRing];
  uint64_t queued_ = 0;
  AlignmentTable::Read lastRead_;  // the lookup of the last variant placed
  bool lastFound_ = false;
  uint64_t lines_ = 0;  // handed to line() since the notes were last taken
  VariantNotes notes_;
};

}  // namespace varpin
