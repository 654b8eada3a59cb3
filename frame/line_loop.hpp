// The one choice of loop for a tool whose lines go through a rounds handler
// (line_rounds.hpp): in rounds on the run's workers, or in turn on the
// calling thread, with the same results and the same warnings in the same
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "input.hpp"
#include "line_rounds.hpp"
#include "pool.hpp"
#include "text.hpp"

namespace frame {

// Hands every line of the input, trimmed, to the handler on this thread as
// worker 0: the lines that one read of the input gives (Input::nextLines)
// go in batches of about batchBytes, each merged before the input is read
// on, and each warning is raised as soon as its line is handled, so that
// an input that warns of its lines itself (Input::warnsItself) keeps its
// warnings in their place. Returns false on a read failure, after the
// lines before it. With start, the lines from start.line on (RoundStart).
template <class Handler, class Warn>
bool forEachLineInTurn(Input& in, Trim trim, Handler& handler, Warn&& warn,
                       size_t batchBytes = RoundLimits{}.batchBytes,
                       const RoundStart* start = nullptr) {
  typename Handler::BatchData data;
  typename Handler::BatchData* const batches[1] = {&data};
  uint64_t first = (start != nullptr ? start->linesBefore : 0) + 1;
  uint64_t lines = 0;  // in the batch
  size_t bytes = 0;
  const auto flush = [&] {
    handler.endBatch(0, data);
    for (size_t part = 0, parts = handler.parts(); part < parts; ++part)
      handler.merge(0, part, batches, &first, 1);
    first += lines;
    lines = 0;
    bytes = 0;
  };
  // One or more lines joined by their line feeds.
  const auto each = [&](std::string_view text) {
    for (;;) {
      const void* nl = std::memchr(text.data(), '\n', text.size());
      const size_t n = nl == nullptr
                           ? text.size()
                           : static_cast<size_t>(static_cast<const char*>(nl) - text.data());
      if (lines == 0) handler.beginBatch(0, data);
      const std::string_view why = handler.line(0, trim(text.substr(0, n)), data);
      if (!why.empty()) warn(first + lines, why);
      ++lines;
      bytes += n + 1;
      if (nl == nullptr) return;
      text.remove_prefix(n + 1);
      if (bytes >= batchBytes) flush();
    }
  };
  ReadStatus status = ReadStatus::kLine;
  if (start != nullptr) {
    each(start->line);
    status = start->status;
  }
  while (status == ReadStatus::kLine) {
    // The next read may reuse the buffer that the batch's lines lie in.
    if (lines > 0) flush();
    std::string_view text;
    status = in.nextLines(text);
    if (status != ReadStatus::kFailure) each(text);
  }
  if (lines > 0) flush();
  return status != ReadStatus::kFailure;
}

// Hands every line of the input to the handler: in rounds on the pool's
// workers when it has any and the input's lines may be handled out of turn
// (not Input::warnsItself()), else in turn on this thread. Returns false
// on a read failure.
template <class Handler, class Warn>
bool forEachLineHandled(Input& in, Trim trim, Pool& pool, Handler& handler, Warn&& warn,
                        RoundLimits limits = {}, const RoundStart* start = nullptr) {
  if (pool.workers() > 0 && !in.warnsItself())
    return forEachLineInRounds(in, trim, pool, handler, warn, limits, start);
  return forEachLineInTurn(in, trim, handler, warn, limits.batchBytes, start);
}

}  // namespace frame
