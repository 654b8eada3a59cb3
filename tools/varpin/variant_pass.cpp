/*
 * Classifies VCF lines, projects the kept ones onto chromosomes and hands their alleles on. line()
 * keeps or skips one line at a time and queues a kept one in a ring, whose slots step() works on
 * while later lines come in. Lookup results pass from variant to variant through lastRead_ and
 * lastFound_, so variants must be placed in queue order. Alleles end up in the site table or,
 * after setPlaced(), in lists by part. finish() must run before takeNotes(), since placing the
 * last variants can still add notes.
 */
#include "tools/varpin/variant_pass.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "frame/text.hpp"
#include "tools/varpin/vcf_fields.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace varpin {

namespace {

// Bit masks of the bytes of one block of a line (at most 16 bytes) that the
// line tests look at. "AC=" is found at its '=' and "LOWQUAL" at its 'W',
// bytes that are rare in VCF lines.
struct BlockMasks {
  uint32_t hash = 0, tab = 0, eq = 0, w = 0;
};

// Bit i of a mask stands for byte i: for the four bytes A, tab, C and = the result has tab = 2 and
// eq = 8. The 16-byte load is used on full blocks alone, so a shorter tail goes through the loop
// and nothing past p + n is read.
BlockMasks blockMasks(const char* p, size_t n) {
  BlockMasks m;
#ifdef __SSE2__
  if (n == 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    m.hash = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
    m.tab = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    m.eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
    m.w = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('W'))));
    return m;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    const uint32_t bit = uint32_t{1} << i;
    switch (p[i]) {
      case '#':
        m.hash |= bit;
        break;
      case '\t':
        m.tab |= bit;
        break;
      case '=':
        m.eq |= bit;
        break;
      case 'W':
        m.w |= bit;
        break;
      default:
        break;
    }
  }
  return m;
}

// a == b, cheaper than a call to memcmp when they differ: names of one
// length mostly differ in their last bytes.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Compares the last 8 bytes as one integer, through memcpy because they may lie at any
  // alignment. For read_0001 and read_0002 this settles it; names with equal tails still need the
  // full comparison.
  if (a.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    if (x != y) return false;
  }
  return a == b;
}

}  // namespace

// Sets fields and fieldCount only when the scan reaches the end of the line, so a caller must look
// at the returned kind first.
LineKind scanVariantLine(std::string_view line, std::string_view (&fields)[5], size_t& fieldCount,
                         std::string_view lowqual, bool* unreadAc1) {
  const char* d = line.data();
  const size_t len = line.size();
  size_t tabs[4];
  size_t ntabs = 0;
  bool refAlt = false, altAlt = false, ac1 = false;
  // Another text than LOWQUAL is looked for once the line would be kept.
  const bool otherLowqual = lowqual != frame::kDefaultLowqual;
  for (size_t i = 0; i < len; i += 16) {
    const size_t n = std::min<size_t>(16, len - i);
    BlockMasks m = blockMasks(d + i, n);
    if (m.hash) return LineKind::kSkip;
    if (otherLowqual) m.w = 0;
    // Clearing the lowest set bit moves on to the next match: a mask of 10 gives offsets 1 and 3.
    for (; m.tab && ntabs < 4; m.tab &= m.tab - 1) tabs[ntabs++] = i + std::countr_zero(m.tab);
    for (; m.w; m.w &= m.w - 1) {
      const size_t j = i + std::countr_zero(m.w);
      // Looks in the line, not the block, so that a word split between two blocks is found: a W at
      // 16 is checked from 14 on. The test for AC below does the same.
      if (j >= 2 && line.substr(j - 2, 7) == "LOWQUAL") return LineKind::kSkip;
    }
    for (; m.eq; m.eq &= m.eq - 1) {
      const size_t j = i + std::countr_zero(m.eq);
      if (j < 2 || d[j - 2] != 'A' || d[j - 1] != 'C') continue;
      const std::string_view rest = line.substr(j + 1);
      if (rest.starts_with("2")) return LineKind::kSkip;
      // Recorded rather than returned, because a later block can still hold something that skips
      // the line.
      if (rest.starts_with("1;AN=2"))
        refAlt = true;
      else if (rest.starts_with("1,1"))
        altAlt = true;
      else if (rest.starts_with("1") && (rest.size() == 1 || rest[1] < '0' || rest[1] > '9'))
        ac1 = true;
    }
  }
  fieldCount = ntabs + 1;
  size_t b = 0;
  for (size_t k = 0; k < ntabs; ++k) {
    fields[k] = line.substr(b, tabs[k] - b);
    b = tabs[k] + 1;
  }
  // With fewer than four tabs the last field runs to the end of the line, and the entries after it
  // are left as they were.
  if (ntabs < 4) {
    fields[ntabs] = line.substr(b);
  } else {
    // The fifth field ends at the next tab, if any.
    const size_t e = line.find('\t', b);
    fields[4] = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  }
  if (fieldCount < 2) return LineKind::kSkip;
  if (!(refAlt || altAlt)) {
    if (ac1 && unreadAc1 != nullptr && !(otherLowqual && frame::contains(line, lowqual)))
      *unreadAc1 = true;
    return LineKind::kSkip;
  }
  if (otherLowqual && frame::contains(line, lowqual)) return LineKind::kSkip;
  return refAlt ? LineKind::kRefAlt : LineKind::kAltAlt;
}

VariantPass::VariantPass(const AlignmentTable& table, SiteTable& sites, uint32_t emptyChromosome,
                         const LineRules& rules)
    : VariantPass(table, emptyChromosome, rules) {
  sites_ = &sites;
}

// A table of 64 MiB gives a budget of 8 MiB, raised to 16; one of 256 MiB gives 32; from 384 MiB
// on it stays at 48. lowqual_ is a view, so the text behind rules.lowqual must outlive the pass.
VariantPass::VariantPass(const AlignmentTable& table, uint32_t emptyChromosome,
                         const LineRules& rules)
    : table_(table),
      sites_(nullptr),
      projector_(std::clamp(table.recordBytes() / 8, kMinProjectionBudget, kMaxProjectionBudget)),
      emptyChromosome_(emptyChromosome),
      lowqual_(rules.lowqual) {
  if (rules.header != nullptr) fields_ = std::make_unique<VcfFields>(*rules.header, rules.lowqual);
}

// Defined here because the class's header only declares VcfFields, and unique_ptr needs the
// complete type to delete it.
VariantPass::~VariantPass() = default;

std::string_view VariantPass::line(std::string_view text) {
  const uint64_t lineNumber = ++lines_;
  // Data lines matter only to a pass that keeps none: counted until one is kept.
  if (notes_.kept == 0 && !text.empty() && text[0] != '#') notes_.dataLines.add(lineNumber);
  if (text.size() < 2) return {};
  std::string_view fields[5];
  size_t n = 0;
  std::string_view why;
  bool unreadAc1 = false;
  const LineKind kind = fields_ ? fields_->classify(text, fields, n, why)
                                : scanVariantLine(text, fields, n, lowqual_, &unreadAc1);
  if (kind == LineKind::kSkip) {
    if (unreadAc1) notes_.unreadAc1.add(lineNumber);
    return why;
  }
  // Only the text scan can arrive here with n below 5, since classify() skips lines of fewer than
  // 8 fields itself.
  if (n < 5) return "variant line with fewer than 5 tab-separated fields; line skipped";
  ++notes_.kept;
  Variant& v = ring_[queued_ % kRing];
  v.line = lineNumber;
  // A sorted VCF has a read's variants on consecutive lines: such a line
  // takes the line before's lookup instead of hashing and finding again.
  const Variant& before = ring_[(queued_ + kRing - 1) % kRing];
  // finish() sets queued_ back to 0, so the first variant after it does its own lookup and never
  // compares with a stale slot.
  v.sameRead = queued_ > 0 && sameName(before.readName, fields[0]);
  v.kind = kind;
  if (placed_ != nullptr) {
    v.readName = fields[0];
    v.ref = fields[3];
    v.alt = fields[4];
  } else {
    v.readName = v.readNameCopy.assign(fields[0]);
    v.ref = v.refCopy.assign(fields[3]);
    v.alt = v.altCopy.assign(fields[4]);
  }
  v.footprintPos = frame::readDecimal(fields[1]);
  if (!v.sameRead) {
    v.readHash = table_.hash(v.readName);
    table_.prefetchSlot(v.readHash);
  }
  step(queued_++);
  return {};
}

void VariantPass::finish() {
  // With d for kPrefetchDistance, the last variant, index queued_ - 1, is added at m = queued_ - 1
  // + 3d, the final round of this loop. Indexes past it fail the comparisons with queued_ in
  // step().
  for (uint64_t m = queued_; m < queued_ + 3 * kPrefetchDistance; ++m) step(m);
  queued_ = 0;
}

VariantNotes VariantPass::takeNotes() {
  VariantNotes n = notes_;
  notes_ = VariantNotes();
  lines_ = 0;
  return n;
}

// Runs the later steps of the lines kPrefetchDistance, 2 and 3 times that
// before line m.
void VariantPass::step(uint64_t m) {
  // Variant i is placed at step i + 2d and added at i + 3d; its slot is reused for variant i + 4d,
  // which is why the ring holds four distances. The m >= d tests keep the unsigned subtractions
  // from wrapping.
  constexpr uint64_t d = kPrefetchDistance;
  if (m >= d && m - d < queued_ && !ring_[(m - d) % kRing].sameRead)
    table_.prefetchRecord(ring_[(m - d) % kRing].readHash);
  if (m >= 2 * d && m - 2 * d < queued_) place(ring_[(m - 2 * d) % kRing]);
  if (m >= 3 * d && m - 3 * d < queued_) add(ring_[(m - 3 * d) % kRing]);
}

void VariantPass::place(Variant& v) {
  AlignmentTable::Read& read = lastRead_;
  if (!v.sameRead) lastFound_ = table_.find(v.readName, v.readHash, read);
  if (lastFound_) {
    v.chromosome = read.chromosome;
    v.chromosomePos = projector_.project(read.id, read.cigar, read.start, v.footprintPos);
  } else {
    v.chromosome = emptyChromosome_;
    v.chromosomePos = 0;
    notes_.unknownRead.add(v.line);
  }
  v.siteHash = SiteTable::keyHash(v.chromosome, v.chromosomePos);
  if (sites_ != nullptr) sites_->prefetchSlot(v.siteHash);
}

void VariantPass::add(const Variant& v) {
  if (placed_ != nullptr) {
    // Equal site hashes give equal parts, so all variants of one site land in the same list, in
    // line order.
    placed_[SiteTable::partOf(v.siteHash, parts_)].push_back(
        PlacedVariant{v.siteHash, v.chromosomePos, v.chromosome, v.kind, v.ref, v.alt});
  } else if (v.kind == LineKind::kRefAlt) {
    sites_->addRefAlt(v.chromosome, v.chromosomePos, v.siteHash, v.ref, v.alt);
  } else {
    sites_->addAltAlt(v.chromosome, v.chromosomePos, v.siteHash, v.alt);
  }
}

}  // namespace varpin
