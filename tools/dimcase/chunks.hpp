// dimcase over a FASTA file mapped whole: the text is cut into chunks of
// whole lines, workers join each chunk's sequence lines into a buffer of
// its own (scanChunk; lines of one width at a fixed pitch are copied by
// arithmetic), and the owner thread takes the chunks back in file order
// (ChunkWriter): it knows which record a chunk's first lines continue and
// where in that record's sequence they start, so it lower-cases the sites
// that fall in them, writes them, and reports what records.hpp reports, in
// the same order. So the output, the warnings and their line numbers are
// those of the line-by-line path (records.hpp), which pipes and gzip
// inputs still take. With one thread the owner does the chunks itself.
//
// A name that heads a second record continues the sequence of the first:
// the owner then puts the lines of the name's record before into the line
// store (Tables::fasta) and writes the sequence so far again from there.
// Memory is bounded: at most 2 x threads chunks in flight, each about
// chunkBytes of text and no more of joined sequence (a line longer than
// kInTextBytes is written from the text, not copied).
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/pool.hpp"
#include "tools/dimcase/records.hpp"

namespace dimcase {

inline constexpr size_t kChunkBytes = 512 << 10;
// A sequence line at least this long goes out from the text, uncopied.
inline constexpr size_t kInTextBytes = 64 * 1024;

// Marks and writes every record of the mapped FASTA text on the pool's
// workers, in chunks of about chunkBytes, leaving in t what addFastaLine()
// and finishFasta() over its lines would (the lost lines; t.fasta reads
// from the text). With no worker, or a text of one chunk, the chunks are
// done one after the other in this thread.
void markInChunks(Tables& t, std::string_view text, frame::Pool& workers, size_t chunkBytes,
                  Sink& sink);

}  // namespace dimcase
