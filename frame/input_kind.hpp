// What a program says about each of its inputs when it opens it, and the
// options of the opening (open.hpp). Kept apart so that the frame's headers
// need no htslib declaration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace frame {

class Pool;

// What an argument holds; it decides which binary formats of the field are
// decoded into the text lines the program reads (open.hpp).
//   kText            read as it is (plain, gzip or BGZF text)
//   kAlignmentTable  SAM, BAM or CRAM → "name\tref\tpos\tcigar" lines
//   kFootprints      SAM, BAM or CRAM → "name\tref\tpos\tcigar\tregions" lines
//   kVariants        BCF → VCF text
// Whatever input is not of such a format is read as text, as with kText.
enum class InputKind { kText, kAlignmentTable, kFootprints, kVariants };

// The inflaters a build may have: zlib always; ISA-L's igzip when the
// build found it. Both give the same bytes and the same failures.
enum class Inflater { kZlib, kIsal };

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
  // The inflater of gzip inputs read on one thread; a build without ISA-L
  // uses zlib.
  Inflater inflater = Inflater::kIsal;
  // A file mapped whole (Run::openMapped) has its pages mapped in at once,
  // by the opening thread; false leaves each page to the thread that first
  // reads it, for a reader that reads the file in pieces on its workers.
  bool populateMapping = true;
};

// Receives a per-line warning of a decoded input: a SAM record line that
// htslib rejects ("<line>", what is wrong). The run goes on.
using LineWarning = std::function<void(uint64_t line, std::string_view what)>;

}  // namespace frame
