// varpin --parse-vcf: footprint VCF lines read as VCF fields through
// htslib's VCF parser, in any INFO order, instead of the line tests.
//
// A line that begins with '#' is a header line: those before the first data
// line make the header (its ##INFO, ##FORMAT and ##FILTER definitions and
// its samples; ##contig lines are left out, since CHROM names a read, which
// is looked up in the alignment table and never in the header). AC and AN
// (Integer) and GT are defined when the header does not define them, and a
// VCF without a #CHROM line gets one sample.
//
// A data line is
//   skipped   when one of its FILTER names is the low-quality text
//             (case-sensitive), when AC is 2 (with AN or without), or
//             when AC and AN decide nothing below;
//   ref/alt   when AC is 1 and AN is 2;
//   alt/alt   when AC is 1,1;
// and, when it lacks AC or AN (or either holds a missing value), the first
// sample's GT decides: 0/1 (either order, phased or not) is ref/alt, 1/2 is
// alt/alt, anything else is skipped. A line with fewer than 8 tab-separated
// fields, or one that the parser rejects, is skipped with a warning.
#pragma once

#include <htslib/vcf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/input.hpp"
#include "frame/line_rounds.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace varpin {

// The header, from the VCF's header lines.
class VcfHeader {
 public:
  VcfHeader() = default;
  ~VcfHeader();
  VcfHeader(const VcfHeader&) = delete;
  VcfHeader& operator=(const VcfHeader&) = delete;

  // True for a trimmed line that is a header line.
  static bool isHeaderLine(std::string_view line) { return !line.empty() && line[0] == '#'; }
  // Takes a header line, numbered lineNumber.
  void addLine(std::string_view line, uint64_t lineNumber);
  // Builds the header from the lines taken. Returns an empty text, or why
  // the VCF's own header could not be used (the line number of its #CHROM
  // line, or of its first line, in lineNumber); the header is then the one
  // a VCF without header lines gets.
  std::string_view finish(uint64_t& lineNumber);
  // After finish(): htslib's header.
  const bcf_hdr_t* get() const { return hdr_; }

 private:
  std::string text_;         // the ## lines taken, each ended by a line feed
  std::string columnsText_;  // the #CHROM line, ended by a line feed
  bool fileformat_ = false, columns_ = false;
  uint64_t firstLine_ = 0, columnsLine_ = 0;
  bcf_hdr_t* hdr_ = nullptr;
};

// The header lines at the start of an input (lines of under 2 bytes among
// them pass as well), read into a header, which is finished; the pass then
// goes on from `start`, the first data line.
struct HeaderRead {
  bool failed = false;       // a read failure (Run::readFailed)
  bool data = false;         // start holds a data line
  std::string_view warning;  // VcfHeader::finish's, at line warningLine
  uint64_t warningLine = 0;
};
HeaderRead readVcfHeader(frame::Input& in, VcfHeader& header, frame::RoundStart& start);

// Reads data lines; one for each thread, since the parser adds the FILTER,
// INFO and FORMAT names that the header lacks to its own copy of it.
class VcfFields {
 public:
  VcfFields(const VcfHeader& header, std::string_view lowqual);
  ~VcfFields();
  VcfFields(const VcfFields&) = delete;
  VcfFields& operator=(const VcfFields&) = delete;

  // The kind of a trimmed line (header lines are skipped), with its first
  // five fields and their count (at most 5) in fields and fieldCount as
  // scanVariantLine gives them. Sets why to the warning of a line skipped
  // for its form, else leaves it empty.
  LineKind classify(std::string_view line, std::string_view (&fields)[5], size_t& fieldCount,
                    std::string_view& why);

 private:
  LineKind byGenotype();
  bool filtered() const;

  bcf_hdr_t* hdr_;
  bcf1_t* rec_;
  std::string lowqual_;
  kstring_t text_ = {0, 0, nullptr};  // the line as the parser takes it
  int32_t* values_ = nullptr;
  int valuesCap_ = 0;
};

}  // namespace varpin
