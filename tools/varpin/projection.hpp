// Projection of a footprint position onto the chromosome through a CIGAR.
#pragma once

#include <cstdint>
#include <string_view>

namespace varpin {

// Walks the CIGAR text and returns the 1-based chromosome position of
// footprint position `footprintPos` for a read aligned at 0-based `start`,
// or 0 when the walk does not reach it. Only M, D and N totals count; every
// operation letter ends a length text, which reads by the decimal rule.
// Sums wrap at 64 bits.
int64_t project(std::string_view cigar, int64_t start, int64_t footprintPos);

}  // namespace varpin
