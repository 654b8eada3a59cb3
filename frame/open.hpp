// Opening an input: its first bytes are read once, and one table (open.cpp)
// decides from the input's kind, its format, whether it is a regular file
// or a stream, whether its lines are kept and the threads how it is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input.hpp"
#include "input_kind.hpp"

namespace frame {

// The rows of the table: how an input is read.
enum class Reading : uint8_t {
  kFailed,         // cannot be opened; Opened::failure says why
  kPlain,          // a regular file's bytes as stored
  kMappedFile,     // a regular plain file mapped whole and watched
  kGzip,           // a regular gzip or BGZF file inflated on this thread
  kSniffed,        // a stream, or standard input read part way: gzip or
                   // plain, told at its first read
  kPeeked,         // a stream whose start was peeked at for a binary format
  kBgzfThreads,    // BGZF text inflated on threads
  kInflatedWhole,  // a regular BGZF file inflated whole into memory
  kDecoded,        // BAM, CRAM or BCF decoded by htslib
};

// A source to read, or a mapping.
struct Opened {
  Reading reading = Reading::kFailed;
  // SAM text under an alignment kind: the lines of the reading above are
  // parsed by htslib, and the source warns of them itself.
  bool samText = false;
  // Every reading but the mapped ones (and kInflatedWhole when the file
  // changed while it was inflated: a source whose first read fails).
  std::unique_ptr<Source> source;
  uint64_t sizeHint = 0;
  // kMappedFile and kInflatedWhole: the input over the mapping.
  std::unique_ptr<Input> mapping;
  // kFailed: why.
  std::string failure;

  // The input to read, named by path: the mapping, or a line reader over
  // the source.
  std::unique_ptr<Input> input(const std::string& path) &&;
};

// Opens the file on fd (just opened for reading, or standard input as it
// stands; path as the command line gave it) as an input of the given kind,
// and takes the descriptor. mapped: the program keeps the input's lines to
// the end of the run (Run::openMapped), so a regular plain file is mapped
// and a regular BGZF text file read on several threads is inflated whole.
// warn: receives the warnings of SAM record lines (Opened::samText).
Opened openDescriptor(int fd, const std::string& path, InputKind kind, const ReadOptions& options,
                      bool mapped = false, LineWarning warn = {});

}  // namespace frame
