// Lines handled by worker threads in rounds, for a tool that gathers what
// its lines give into tables split in partitions. The reading thread fills
// a round with whole lines, cut into batches; the workers run the
// handler's line step over every line of every batch (any batch on any
// worker), then, once every batch of the round is done, its merge step
// over every partition, which sees the round's batches in input order.
// Meanwhile the reading thread reads the next round. A round's warnings
// are raised when it is done, in line order, with their line numbers. So
// whatever a partition's merge makes of the lines, and the warnings, are
// the same for every thread count.
//
// The handler:
//   struct BatchData { ... };  // per batch, kept from round to round
//   size_t parts() const;      // the number of partitions
//   void beginBatch(unsigned worker, BatchData& data);
//   // A trimmed line; returns the text of its warning, or an empty text.
//   std::string_view line(unsigned worker, std::string_view line, BatchData& data);
//   void endBatch(unsigned worker, BatchData& data);
//   // The round's batches of partition `part`, in input order, with the
//   // number of each batch's first line in the input (for notes).
//   void merge(unsigned worker, size_t part, BatchData* const* batches,
//              const uint64_t* firstLines, size_t count);
// The line steps of one round run at once on several workers, as do the
// merges (one worker per partition), never a line step and a merge at
// once. A worker's own state is the handler's to keep, by `worker`.
//
// Memory: two rounds of at most workers x RoundLimits::batchesPerWorker
// batches of about RoundLimits::batchBytes (whole lines; a longer line
// makes a batch of its own). A line of RoundLimits::lineBytes or more is a
// round of its own, handled where the input holds it, and the input is not
// read on until it is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "line_batches.hpp"
#include "pool.hpp"
#include "text.hpp"

namespace frame {

struct RoundLimits {
  size_t batchBytes = 256 * 1024;
  size_t batchesPerWorker = 4;
  size_t lineBytes = 16 << 20;
};

// A pass that goes on from where the caller's own reading stopped: `line`
// is the last line that Input::next() gave it, with its status, not yet
// handled; it is line linesBefore + 1 of the input.
struct RoundStart {
  std::string_view line;
  ReadStatus status = ReadStatus::kLine;
  uint64_t linesBefore = 0;
};

template <class Handler>
class LineRounds {
 public:
  using BatchData = typename Handler::BatchData;

  LineRounds(Input& in, Trim trim, Pool& pool, Handler& handler, RoundLimits limits)
      : in_(in),
        trim_(trim),
        pool_(pool),
        handler_(handler),
        batchBytes_(limits.batchBytes == 0 ? 1 : limits.batchBytes),
        lineBytes_(limits.lineBytes == 0 ? 1 : limits.lineBytes),
        maxBatches_(std::max<size_t>(1, limits.batchesPerWorker) * pool.slots()) {
    for (Round& r : rounds_) {
      r.batches.resize(maxBatches_);
      r.firstLines.resize(maxBatches_);
    }
  }

  // Goes on from start instead of the input's first line; before run().
  void resume(const RoundStart& start) {
    pending_ = start.line;
    pendingActive_ = true;
    status_ = start.status;
    linesBefore_ = start.linesBefore;
  }

  // Handles every line; warn(line number, text) gets the warnings in line
  // order. False on a read failure, after the lines before it.
  template <class Warn>
  bool run(Warn&& warn) {
    // Should anything throw here, the workers are done with the rounds
    // before they go.
    struct Waiter {
      Pool::Job& job;
      bool armed = false;
      ~Waiter() {
        if (!armed) return;
        try {
          job.wait();
        } catch (const std::bad_alloc&) {
        }
      }
    } waiter{job_};
    fill(rounds_[0]);
    for (unsigned cur = 0; rounds_[cur].count > 0; cur ^= 1) {
      Round& r = rounds_[cur];
      launch(r);
      waiter.armed = true;
      // A line handled in place lies in the input's buffer, which the next
      // read may reuse: the next round is read once this one is done.
      if (!r.inPlace) fill(rounds_[cur ^ 1]);
      waiter.armed = false;
      job_.wait();
      if (r.inPlace) fill(rounds_[cur ^ 1]);
      for (size_t i = 0; i < r.count; ++i) {
        Batch& b = r.batches[i];
        b.warnings.each([&](uint64_t lineIndex, std::string_view what) {
          warn(linesBefore_ + lineIndex + 1, what);
        });
        linesBefore_ += b.lines;
        if (b.text.capacity() > 4 * batchBytes_) std::string().swap(b.text);
        b.text.clear();
        b.inPlace = {};
      }
      r.count = 0;
      r.inPlace = false;
    }
    return status_ != ReadStatus::kFailure;
  }

 private:
  struct Batch {
    std::string text;          // whole lines, each ended by a line feed
    std::string_view inPlace;  // or one long line where the input holds it
    uint64_t lines = 0;
    DeferredWarnings warnings;
    BatchData data;
  };
  struct Round {
    std::vector<Batch> batches;
    size_t count = 0;      // batches filled
    bool inPlace = false;  // one batch of one line in place
    std::vector<BatchData*> data;
    std::vector<uint64_t> firstLines;  // of the batches, once their lines are handled
  };

  // Run once between the line steps and the merges: the first line number
  // of each of the round's batches.
  void numberBatches() {
    Round& r = *merging_;
    uint64_t line = linesBefore_ + 1;
    for (size_t i = 0; i < r.count; ++i) {
      r.firstLines[i] = line;
      line += r.batches[i].lines;
    }
  }

  // A line step; the last of a round posts the round's merges, unless a
  // line step ran out of memory (the run then ends).
  struct LineStep {
    LineRounds* self;
    void operator()(size_t i, unsigned worker) const {
      LineRounds& s = *self;
      bool outOfMemory = false;
      try {
        s.handle(worker, s.merging_->batches[i]);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        s.failed_.store(true, std::memory_order_relaxed);
      }
      if (s.linesLeft_.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
          !s.failed_.load(std::memory_order_relaxed)) {
        s.numberBatches();
        s.pool_.post(s.job_, s.handler_.parts(), s.mergeStep_);
      }
      if (outOfMemory) throw std::bad_alloc();
    }
  };
  struct MergeStep {
    LineRounds* self;
    void operator()(size_t part, unsigned worker) const {
      Round& r = *self->merging_;
      self->handler_.merge(worker, part, r.data.data(), r.firstLines.data(), r.count);
    }
  };

  // Reads lines into r until it is full or the input ends.
  void fill(Round& r) {
    r.count = 0;
    for (;;) {
      if (pendingActive_ && take(r)) return;
      if (status_ != ReadStatus::kLine) break;
      status_ = in_.nextLines(pending_);
      if (status_ == ReadStatus::kFailure) break;
      pendingActive_ = true;
    }
    if (!r.batches[r.count].text.empty()) ++r.count;
  }

  // Moves pending_ and its closing line feed into r's batches; true when
  // r is full (what is left stays pending).
  bool take(Round& r) {
    while (pendingActive_) {
      std::string& text = r.batches[r.count].text;
      const LineCut c = cutLines(text, pending_, batchBytes_, lineBytes_);
      if (c.isLong) {
        // The round so far ends before the long line; the line alone is
        // the next one.
        if (r.count > 0 || !text.empty()) {
          if (!text.empty()) ++r.count;
          return true;
        }
        r.batches[0].inPlace = pending_.substr(0, c.longLine);
        r.count = 1;
        r.inPlace = true;
        if (c.longLine == pending_.size())
          pendingActive_ = false;
        else
          pending_.remove_prefix(c.longLine + 1);
        return true;
      }
      if (c.all) pendingActive_ = false;
      if (!c.full) return false;
      if (++r.count == maxBatches_) return true;
    }
    return false;
  }

  void launch(Round& r) {
    r.data.clear();
    for (size_t i = 0; i < r.count; ++i) r.data.push_back(&r.batches[i].data);
    merging_ = &r;
    linesLeft_.store(r.count, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    pool_.post(job_, r.count, lineStep_);
  }

  void handle(unsigned worker, Batch& b) {
    b.lines = 0;
    b.warnings.clear();
    handler_.beginBatch(worker, b.data);
    auto line = [&](std::string_view text) {
      const std::string_view why = handler_.line(worker, trim_(text), b.data);
      if (!why.empty()) b.warnings.add(b.lines, why);
      ++b.lines;
    };
    if (b.inPlace.data() != nullptr) line(b.inPlace);
    const char* p = b.text.data();
    const char* const end = p + b.text.size();
    while (p != end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      line(std::string_view(p, static_cast<size_t>(nl - p)));
      p = nl + 1;
    }
    handler_.endBatch(worker, b.data);
  }

  Input& in_;
  Trim trim_;
  Pool& pool_;
  Handler& handler_;
  size_t batchBytes_;
  size_t lineBytes_;
  size_t maxBatches_;
  Round rounds_[2];
  std::string_view pending_;  // lines from the input not yet in a batch
  bool pendingActive_ = false;
  ReadStatus status_ = ReadStatus::kLine;
  uint64_t linesBefore_ = 0;
  std::atomic<size_t> linesLeft_{0};  // line steps of the round not done
  std::atomic<bool> failed_{false};
  Round* merging_ = nullptr;  // the round the workers are on
  Pool::Job job_;             // the round's line steps and merges
  LineStep lineStep_{this};
  MergeStep mergeStep_{this};
};

// Hands every line of the input, trimmed, to the handler in rounds on the
// pool's workers (see the top of this file); warn(line number, text) gets
// the warnings in line order. Returns false on a read failure, after the
// lines before it were handled and their warnings raised.
// With start, the lines from start.line on (RoundStart).
template <class Handler, class Warn>
bool forEachLineInRounds(Input& in, Trim trim, Pool& pool, Handler& handler, Warn&& warn,
                         RoundLimits limits = {}, const RoundStart* start = nullptr) {
  LineRounds<Handler> rounds(in, trim, pool, handler, limits);
  if (start != nullptr) rounds.resume(*start);
  return rounds.run(warn);
}

}  // namespace frame
