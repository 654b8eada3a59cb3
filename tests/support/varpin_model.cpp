/*
 * Predicts varpin's site table from lines fed one at a time. The alignment lines must all come
 * before the VCF lines, because each VCF line looks up its read at once and is never revisited. A
 * kept line is projected through the read's CIGAR to a chromosome position, and its alleles are
 * merged into the list stored under that chromosome and position.
 */
#include "tests/support/varpin_model.hpp"

#include <string>

#include "frame/text.hpp"
#include "tests/support/text_model.hpp"

namespace quorvel_test {

namespace {

bool has(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

// Appends "," and the allele unless it is an element of the list already.
void addAllele(std::string& list, std::string_view allele) {
  // Elements are compared whole, so AT is still added to A,ATT.
  for (std::string_view e : splitAll(list, ','))
    if (e == allele) return;
  list += ',';
  list += allele;
}

}  // namespace

int64_t modelProject(std::string_view cigar, int64_t start, int64_t footprintPos) {
  static constexpr std::string_view kLetters = "MIDNSHP=X";
  std::map<char, int64_t> totals;
  size_t lengthFrom = 0;
  for (size_t j = 0; j < cigar.size(); ++j) {
    if (kLetters.find(cigar[j]) == std::string_view::npos) continue;
    totals[cigar[j]] = frame::wrapAdd(totals[cigar[j]],
                                      modelReadDecimal(cigar.substr(lengthFrom, j - lengthFrom)));
    lengthFrom = j + 1;
    const int64_t matches = frame::wrapAdd(frame::wrapAdd(totals['M'], totals['=']), totals['X']);
    // For 10M5N10M, start 99 and position 15, the first M reaches 10 and the N adds nothing to the
    // reach; the second M makes it 20, so the result is 99 + 15 + 5 = 119.
    if (frame::wrapAdd(matches, totals['D']) >= footprintPos)
      return frame::wrapAdd(frame::wrapAdd(start, footprintPos), totals['N']);
  }
  return 0;
}

varpin::LineKind modelKind(std::string_view line) {
  using Kind = varpin::LineKind;
  if (has(line, "#") || splitAll(line, '\t').size() < 2) return Kind::kSkip;
  if (has(line, "LOWQUAL") || has(line, "AC=2")) return Kind::kSkip;
  // A line that also holds AC=1,1 is kRefAlt, since this test comes first.
  if (has(line, "AC=1;AN=2")) return Kind::kRefAlt;
  if (has(line, "AC=1,1")) return Kind::kAltAlt;
  return Kind::kSkip;
}

void VarpinModel::alignmentLine(std::string_view line) {
  if (line.empty()) return;
  const auto f = splitAll(line, '\t');
  if (f.size() < 4) {
    ++warnings_;
    return;
  }
  // A later line for the same read replaces the earlier one. The start is stored less 1, so that
  // footprint position 1 lands on the table's own start.
  reads_[std::string(f[0])] =
      Read{std::string(f[1]), frame::wrapSub(modelReadDecimal(f[2]), 1), std::string(f[3])};
}

void VarpinModel::vcfLine(std::string_view line) {
  if (line.size() < 2) return;
  const varpin::LineKind kind = modelKind(line);
  if (kind == varpin::LineKind::kSkip) return;
  const auto f = splitAll(line, '\t');
  if (f.size() < 5) {
    ++warnings_;
    return;
  }
  // A read that is not in the table has no chromosome, start 0 and an
  // empty CIGAR.
  std::string chromosome;
  int64_t start = 0;
  // An empty CIGAR projects to 0, so the kept lines of all unknown reads share one site, printed
  // as _0.
  std::string_view cigar;
  if (auto it = reads_.find(f[0]); it != reads_.end()) {
    chromosome = it->second.chromosome;
    start = it->second.start;
    cigar = it->second.cigar;
  }
  const auto key = std::make_pair(chromosome, modelProject(cigar, start, modelReadDecimal(f[1])));
  auto site = sites_.find(key);
  const bool refAlt = kind == varpin::LineKind::kRefAlt;
  if (site == sites_.end()) {
    // The first line of a site stores its alleles unsplit and unchecked: equal REF and ALT give
    // A,A, and an ALT of C,G,T keeps all three, whereas a later kAltAlt line adds at most its
    // first two.
    sites_[key] = refAlt ? std::string(f[3]) + "," + std::string(f[4]) : std::string(f[4]);
    return;
  }
  if (refAlt) {
    addAllele(site->second, f[3]);
    addAllele(site->second, f[4]);
  } else {
    const auto alts = splitAll(f[4], ',');
    addAllele(site->second, alts[0]);
    if (alts.size() >= 2) addAllele(site->second, alts[1]);
  }
}

std::string VarpinModel::table() const {
  std::string out;
  for (const auto& [key, list] : sites_)
    out += key.first + "_" + std::to_string(key.second) + "\t" + list + "\n";
  return out;
}

}  // namespace quorvel_test
