// What a program says about each of its inputs when it opens it, and the
// options of the opening. Kept apart from native_input.hpp so that the frame's
// header needs no htslib declaration.
#pragma once

#include <string>

namespace frame {

class Pool;

// What an argument holds; it decides which binary formats of the field are
// decoded into the text lines the program reads (native_input.hpp).
//   kText            read as it is (plain, gzip or BGZF text)
//   kAlignmentTable  SAM, BAM or CRAM → "name\tref\tpos\tcigar" lines
//   kFootprints      SAM, BAM or CRAM → "name\tref\tpos\tcigar\tregions" lines
//   kVariants        BCF → VCF text
// Whatever input is not of such a format is read as text, as with kText.
enum class InputKind { kText, kAlignmentTable, kFootprints, kVariants };

// How inputs are opened.
struct ReadOptions {
  // Threads that inflate a BGZF input (and decode BAM, CRAM and BCF); with 1,
  // gzip and BGZF text go through the frame's own inflater (gzip.hpp).
  int threads = 1;
  // The run's workers, which inflate BGZF text when threads > 1.
  Pool* pool = nullptr;
  // The reference FASTA of a CRAM input; empty: what htslib finds through
  // REF_PATH and REF_CACHE (never through the network).
  std::string reference;
  // The reference is the program's own FASTA argument (fragpull), not -T:
  // what a CRAM failure's cause names.
  bool referenceIsInput = false;
};

}  // namespace frame
