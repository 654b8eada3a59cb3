// fragpull's FASTA line store: frame::LineStore with fragpull's rules. Every
// line is taken as lfTrim left it; a line holding '>' anywhere is a header,
// and the sequence name is that line with every '>' removed; an empty line
// is skipped; lines before the first header belong to the empty name, and a
// repeated name continues its sequence. A region is found by arithmetic on
// the sequence's line width, the width of its first line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/line_store.hpp"
#include "frame/pool.hpp"

namespace fragpull {

// The sequence name of a header line: the line without its '>'s.
std::string_view headerName(std::string_view header, std::string& scratch);

struct FastaStore {
  frame::LineStore lines{frame::lfTrim, headerName};

  // For each sequence of many runs (ragged line widths; indexRuns()), in
  // order of id: per run, the first run at or after it that holds a line
  // shorter than the width, or the run count. A region check jumps over the
  // runs between, whose every line holds the whole width.
  struct ShortRuns {
    uint32_t id;
    std::vector<uint64_t> next;
  };
  std::vector<ShortRuns> shortRuns;
  // The short-run index of a sequence, or nullptr when it has none.
  const std::vector<uint64_t>* shortRunsOf(uint32_t id) const;
  // By id (indexRuns()): the index of the first line, the last aside, that
  // is not as wide as the sequence's first, or kEven. Regions are placed by
  // the first line's width all the same, so the bytes of a position on a
  // later line are not the sequence's base there.
  static constexpr uint32_t kEven = UINT32_MAX;
  std::vector<uint32_t> unevenFrom;

  // The last name a caller looked up, and what it found: the coordinate
  // lines of one sequence tend to come together. Each thread has its own
  // (a worker's scratch), kept from one lookup to the next.
  struct Lookup {
    const FastaStore* store = nullptr;
    uint64_t version = 0;
    std::string name;
    uint32_t id = frame::LineStore::kNone;
    frame::SequenceLines lines;
  };

  // The lines of a name, or nullptr when the name has none: a view held in
  // `last`, valid until its next lookup. Safe to call from several threads
  // at once once the store is loaded, each with a Lookup of its own.
  const frame::SequenceLines* find(std::string_view name, uint32_t& id, Lookup& last) const;
  // The same, copied: false when the name has none.
  bool linesOf(std::string_view name, frame::SequenceLines& out) const {
    uint32_t id;
    Lookup last;
    const frame::SequenceLines* found = find(name, id, last);
    if (found != nullptr) out = *found;
    return found != nullptr;
  }

 private:
  // Changes with every change of the store, to a value no other store had,
  // so that a lookup remembered from before one is not used after it.
  uint64_t version_ = 0;
  friend void storeLine(FastaStore& store, std::string_view line);
  friend void storeMapped(FastaStore& store, std::string_view text, frame::Pool* pool,
                          size_t pieces);
};

// Before the first line: keep the lines in a mapped input, or copy them.
inline void readFrom(FastaStore& store, const frame::Input& in) { store.lines.readFrom(in); }

// The body of the first phase: one FASTA line, trimmed by lfTrim.
void storeLine(FastaStore& store, std::string_view line);

// The whole first phase over a mapped FASTA text (store.lines reads from
// that mapping): the store ends as storeLine() over each of its lines would
// leave it. The records are found by their header lines; a record whose
// lines lie at one width and a line feed apart is stored by arithmetic,
// once one pass that looks for '>' has counted its line feeds and the line
// feed at each line's end is found where the width puts it. Any other
// record, and the lines before the first header, go line by line.
void storeMapped(FastaStore& store, std::string_view text);
// The same, the text cut at line starts into `pieces` pieces (0: about 4
// for each of the pool's workers, none under a megabyte) that the pool's
// workers scan for header lines and line widths while the calling thread
// hands each piece's findings to the store in file order, joining a record
// that crosses a cut. The store ends exactly as storeMapped(store, text)
// leaves it. One piece, or no pool: all on the calling thread.
void storeMapped(FastaStore& store, std::string_view text, frame::Pool* pool, size_t pieces = 0);

// After the first phase: the short-run index of every sequence of more than
// `minRuns` runs (FastaStore::shortRuns), and where each sequence's lines
// stop being of one width (FastaStore::unevenFrom). Without the index a check that finds nothing
// wrong walks every run that its region covers.
void indexRuns(FastaStore& store, size_t minRuns = 16);

}  // namespace fragpull
