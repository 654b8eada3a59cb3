// varpin's reference model: the alignment table, the projection, the line
// tests and the site table written straight from the rules with standard
// containers. The unit tests and the fuzz target check the tool against it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tools/varpin/variant_pass.hpp"

namespace quorvel_test {

// The chromosome position of a footprint position: per letter a running
// total; at every operation letter, once M + = + X + D (wrapping) reaches the
// position, start + position + the N total; 0 when no letter does.
int64_t modelProject(std::string_view cigar, int64_t start, int64_t footprintPos);

// The line tests as plain substring tests on the whole line, in their order.
varpin::LineKind modelKind(std::string_view line);

// A whole run over trimmed lines: the alignment table, then the VCF.
class VarpinModel {
 public:
  // One line of the alignment table; a line that is not empty and has
  // fewer than four fields is counted as a warning.
  void alignmentLine(std::string_view line);
  // One line of the VCF; a kept line with fewer than five fields is
  // counted as a warning.
  void vcfLine(std::string_view line);
  // The result file's text.
  std::string table() const;

  size_t reads() const { return reads_.size(); }
  uint64_t warnings() const { return warnings_; }

 private:
  struct Read {
    std::string chromosome;
    int64_t start;
    std::string cigar;
  };
  std::map<std::string, Read, std::less<>> reads_;
  std::map<std::pair<std::string, int64_t>, std::string> sites_;
  uint64_t warnings_ = 0;
};

}  // namespace quorvel_test
