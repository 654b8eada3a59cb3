// BGZF text inflated on several threads: a stream read through a pool of
// inflaters, and a whole regular file inflated in place.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "input.hpp"

namespace frame {

class Pool;

// BGZF blocks are independent gzip members whose header gives their size, so
// a run of them can be inflated apart from the others. The stream raw
// delivers is cut into batches of whole blocks, each inflated by a
// GzipSource on one of the pool's workers, and the inflated batches
// are handed out in file order. A stream that is not a clean run of BGZF
// blocks reads as the one-thread GzipSource reads it.
std::unique_ptr<Source> parallelBgzfSource(std::unique_ptr<Source> raw, Pool& pool);

// A regular BGZF file that an input keeps to the end of the run (a FASTA
// file) is inflated whole on the pool's workers, and the program reads the result in
// place, as it reads a plain file. nullptr when that cannot be done or a
// block fails: the caller then streams the file, which reports a failure at
// its place in the input. A file that shrinks or changes while it is
// inflated is a read failure: nullptr, with changed saying how. packed: the
// file's size; size: the inflated size, for munmap.
const char* inflateWhole(int fd, size_t packed, Pool& pool, size_t& size, std::string& changed);

}  // namespace frame
