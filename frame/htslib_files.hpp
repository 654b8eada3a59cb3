// BAM, CRAM and BCF inputs decoded by htslib into the text lines the
// programs read: alignments as decoding.hpp describes them; BCF as the VCF
// text `bcftools view --no-version` prints, header included.
#pragma once

#include <htslib/hfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "input.hpp"
#include "input_kind.hpp"

namespace frame {

// The BAM or CRAM file (alignment kinds) or BCF file (kVariants) that hf
// reads, from its start; takes hf. packed: the file's size when it is a
// regular file, else 0 (a stream, never decoded on threads). A header that
// cannot be read gives a source whose first read fails; nullptr, with
// failure set, when the input cannot be opened at all (no CRAM reference,
// no thread).
std::unique_ptr<Source> openDecoded(hFILE* hf, const std::string& path, InputKind kind,
                                    const ReadOptions& options, uint64_t packed,
                                    std::string& failure);

}  // namespace frame
