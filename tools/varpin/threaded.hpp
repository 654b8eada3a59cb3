// varpin's two passes over lines, as line bodies and merges that the frame
// runs in rounds of line batches on worker threads or in turn on one
// (frame/line_loop.hpp), with the same results either way. Loading, the
// bodies parse lines into records and each index part then takes its reads
// in line order, so that the last line of a read wins. In the variant
// pass, the bodies classify, look up and project lines into placed
// variants, and each site table part then takes its variants in VCF line
// order, so that every site's alleles keep the order of first sight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "frame/input.hpp"
#include "frame/line_loop.hpp"
#include "frame/pool.hpp"
#include "tools/varpin/alignment_table.hpp"
#include "tools/varpin/site_table.hpp"
#include "tools/varpin/variant_pass.hpp"

namespace varpin {

// Warnings in line order: line number, text.
using LineWarn = std::function<void(uint64_t, std::string_view)>;

// The index parts for a load on `threads` workers of a table of about
// `bytes` bytes: each part sized from the hint (reserveFor) at least a huge
// page, whose untouched slots then read as the one huge zero page, so that
// a part's first writes fault a few times, not once every 4 KiB (each
// such fault flushes every worker's TLB).
size_t indexPartsForThreads(unsigned threads, uint64_t bytes);
// The site table parts for a variant pass on `threads` workers: one a
// worker, so that each part's pages are far from the others' (workers
// that fault in pages near each other wait on one page-table lock).
size_t sitePartsForThreads(unsigned threads);

// Loads every line of `in` into `table`, on the pool's workers where
// frame::forEachLineHandled lets it; false on a read failure (the lines
// before it loaded). Calls finishLoad() itself. Lines that looksLikeSamLine
// are added to samLike.
bool loadTable(frame::Input& in, AlignmentTable& table, frame::Pool& pool, const LineWarn& warn,
               frame::NoteTally& samLike, frame::RoundLimits limits = {});

// The variant pass over every line of `in` (from start on, when given)
// into `sites`, one site table a part (sized before), on the pool's
// workers where frame::forEachLineHandled lets it, the lines classified by
// rules; false on a read failure. Its notes, the same as one VariantPass
// over those lines would take, their numbers those of the input, are
// added to `notes`.
bool variantPass(frame::Input& in, const AlignmentTable& table, uint32_t emptyChromosome,
                 std::vector<SiteTable>& sites, frame::Pool& pool, const LineWarn& warn,
                 VariantNotes& notes, frame::RoundLimits limits = {}, const LineRules& rules = {},
                 const frame::RoundStart* start = nullptr);

}  // namespace varpin
