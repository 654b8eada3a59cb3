// Reference models of fragpull and dimcase: their rules read literally,
// with standard containers, every sequence kept as its lines or one growing
// string, no arithmetic shortcut. The unit tests and the fuzz targets
// compare the tools with these. Texts are split at line
// feeds, the text after the last one included, as the line reader does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_test {

// fragpull: the FASTA lines as lfTrim leaves them, grouped by the name of
// the last header (a line holding '>', named by it without its '>'s; the
// empty name before the first), empty lines dropped. A region s_e takes
// position p from line (p-1) div W, column (p-1) mod W, W being the width of
// the sequence's first line, and is valid only when every position holds a
// byte.
class FragpullModel {
 public:
  explicit FragpullModel(std::string_view fasta);

  // The output record for a coordinate line (">name\nbytes\n"), or false
  // when the line may write nothing.
  bool record(std::string_view coordinateLine, std::string& out) const;
  // The bytes of positions s to e of a sequence, or false.
  bool cut(std::string_view name, int64_t s, int64_t e, std::string& out) const;

  const std::map<std::string, std::vector<std::string>, std::less<>>& sequences() const {
    return sequences_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> sequences_;
};

// dimcase over a VCF text and a FASTA text: what it prints, the VCF lines
// of the sites it reports as outside their sequence (once per ending of a
// record of their name, in VCF order), and the sequence lines under no
// named record.
struct DimcaseOutcome {
  std::string out;
  std::vector<uint64_t> warnedLines;
  uint64_t lostLines = 0;
};
DimcaseOutcome dimcaseModel(std::string_view vcf, std::string_view fasta);

}  // namespace quorvel_test
