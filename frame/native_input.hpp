// The binary formats of the field as inputs: SAM, BAM and CRAM alignments and
// BCF variants are decoded with htslib into the text lines the programs
// already read, and BGZF text is inflated on several threads. Everything goes
// through the frame's Source, so the programs' line logic does not change.
//
// Formats are told by content, never by the file name:
//   CRAM  the bytes "CRAM";
//   BAM   gzip data (BGZF) whose inflated bytes start with "BAM\1";
//   BCF   "BCF\2", inflated from BGZF or stored plain;
//   SAM   text (plain or compressed) whose first line starts with @HD, @SQ,
//         @RG, @PG or @CO and a tab.
//
// Decoded alignments (kAlignmentTable and kFootprints): one line per primary
// mapped record with a CIGAR (flags 0x4, 0x100 and 0x800 clear). The name is
// QNAME, with "/1" or "/2" added by flag 0x40 or 0x80 when the record is
// paired (0x1); the position is 1-based; in the CIGAR, = and X count as M and
// neighbouring M, = and X operations are merged into one M. kFootprints adds
// as field 5 the reference stretches covered by M, D, = and X, one
// "start_end" region (1-based, inclusive) per stretch between N operations,
// joined by "|". Every other record, and every header line, gives an empty
// line (which the programs skip), so that line N of the decoded text is line
// N of the SAM text (for BAM and CRAM: as `samtools view -h --no-PG` prints
// it) and a warning names the record's line.
//
// Decoded BCF: the VCF text `bcftools view --no-version` prints, header
// included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "input.hpp"
#include "input_kind.hpp"

namespace frame {

// Receives a per-line warning of a decoded input: a SAM record line that
// htslib rejects ("<line>", what is wrong). The run goes on.
using LineWarning = std::function<void(uint64_t line, std::string_view what)>;

struct NativeOpened {
  // The decoded or inflated input; nullptr when the descriptor is still the
  // caller's, untouched and at its start: read it as before.
  std::unique_ptr<Source> source;
  uint64_t size_hint = 0;
  // Not empty: the input cannot be opened (no CRAM reference, a bad header),
  // and why. The descriptor has been closed.
  std::string failure;
  // A kept input inflated whole into an anonymous mapping (source is then
  // nullptr): read it in place, as an Input over a mapped file (which
  // unmaps it).
  const char* mapped = nullptr;
  size_t mapped_size = 0;
  // The source warns of lines itself (SAM text that htslib rejects), in
  // step with the reading: its lines must be handled as they are read.
  bool warnsItself = false;
};

// Opens the file on fd (just opened for reading; path as the command line
// gave it) as an input of the given kind. Takes the descriptor (sets fd to
// -1) unless the result has neither a source, a mapping nor a failure; that
// happens for a regular file that is none of the formats this kind decodes
// and needs no threaded inflating.
// keep: the program keeps the input's lines to the end of the run
// (Run::openKept); a regular BGZF text file read on several threads is then
// inflated whole into a mapping.
NativeOpened openNative(int& fd, const std::string& path, InputKind kind,
                        const ReadOptions& options, LineWarning warn = {}, bool keep = false);

// What an input's first bytes show; for the tests and for openNative.
enum class Detected { kText, kSam, kBam, kCram, kBcf, kBgzfText };
// head: the input's first bytes as stored (up to 64 KiB is enough).
Detected detectFormat(std::string_view head);

// REF_PATH without the entries that name a URL (scheme://… or URL=…), so
// that htslib never fetches a reference over the network; a value that is
// left empty becomes one that names no file, since htslib turns an empty or
// unset REF_PATH into a download address.
std::string localRefPath(const char* refPath);

}  // namespace frame
