// Notes: input that is valid but almost surely not what was meant (a SAM
// file without its header read as a table, names that match nothing). A
// tool counts each kind of note with a NoteTally as its lines go by and
// hands the tally to Run::addNote; the run prints one line per kind at its
// end. Notes change neither the output nor the exit status.
#pragma once

#include <cstdint>
#include <string_view>

namespace frame {

// How many lines gave one kind of note, and the number of the first. The
// first is the smallest number added, so tallies kept apart (by batch, by
// worker) and added up in any order give the same result.
struct NoteTally {
  uint64_t count = 0;
  uint64_t first = 0;  // meaningful when count > 0

  void add(uint64_t line, uint64_t n = 1) {
    if (n == 0) return;
    if (count == 0 || line < first) first = line;
    count += n;
  }
  // Another tally whose line numbers count from `offset` + 1.
  void add(const NoteTally& t, uint64_t offset = 0) {
    if (t.count > 0) add(t.first + offset, t.count);
  }
};

// True when a line looks like a SAM alignment record: 11 or more
// tab-separated fields, FLAG (field 2) and POS (field 4) decimal digits,
// CIGAR (field 6) "*" or operations of SAM's letters.
bool looksLikeSamRecord(std::string_view line);

// The note for table lines that looksLikeSamRecord, and its hint.
inline constexpr std::string_view kSamLikeNote =
    "lines that look like SAM records without their header";
inline constexpr std::string_view kSamLikeHint =
    "give the SAM, BAM or CRAM file itself, or the output of samtools view -h";

}  // namespace frame
