// Lines handled by worker threads in ordered batches: the reading thread
// cuts an input into batches of lines, workers run a body over each batch
// into the batch's own output buffer and warning list, and the reading
// thread writes the buffers and raises the warnings in input order. So the
// output, the warnings and their line numbers are the same for every
// thread count.
//
//   frame::forEachLineInBatches<Scratch>(run, input, trim, run.pool(),
//       [&](std::string_view line, auto& out, Scratch& scratch) {
//         out.write(...);          // the record's bytes
//         out.warn("what");        // a warning for this line
//         out.note(kWhat, kHint);  // a note for this line (Run::addNote)
//       });
//
// The body must be safe to run on several threads at once: it may read
// shared tables but change only `out` and its worker's `scratch` (one per
// worker, default-constructed). With a pool of no workers (-@ 1) the body
// writes straight to the run; an input that fits in one batch starts no
// thread.
// out.write and out.put may throw (BatchFull, when a batch's output buffer
// is full); the body must leave its scratch usable when they do, and the
// rest of that batch is then handled by the reading thread, writing
// straight to the run, so that no batch holds more than
// BatchLimits::outputBytes however much a line writes.
//
// The reading thread only moves whole buffers of lines (Input::nextLines)
// into batches; the workers split them into lines, so the reading thread
// does next to no work per line. Memory is bounded: at most 2 x workers
// batches are in flight, each about BatchLimits::bytes of input (whole
// lines; a longer line makes a batch of its own) and at most
// BatchLimits::outputBytes of output; a line of BatchLimits::lineBytes or
// more is handled by the reading thread where the input holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "input.hpp"
#include "line_batches.hpp"
#include "pool.hpp"
#include "run.hpp"
#include "text.hpp"

namespace frame {

// Where a batch ends: at the last line end before `bytes` bytes, or after
// its first line when that is longer. A worker stops a batch at the line
// whose output would take it past `outputBytes`. A line of `lineBytes` or
// more goes into no batch: the reading thread handles it in place.
struct BatchLimits {
  size_t bytes = 256 * 1024;
  size_t outputBytes = 4 << 20;
  size_t lineBytes = 16 << 20;
};

// Thrown by BatchOutput when the batch's output buffer is full.
struct BatchFull {};

// The body's output when it writes straight to the run (one thread).
class DirectOutput {
 public:
  DirectOutput(Run& run, const Input& in) : run_(run), in_(in) {}
  void write(std::string_view s) { run_.write(s); }
  void put(char c) { run_.put(c); }
  // A warning for the line being handled.
  void warn(std::string_view what) { run_.warn(in_, what); }
  // A note for the line being handled (Run::addNote).
  void note(std::string_view what, std::string_view hint) {
    run_.addNote(what, in_, in_.lineNumber(), 1, hint);
  }
  // True once warnings are only counted: the body may skip their text.
  bool warningsMuted() const { return run_.warningsMuted(); }

 private:
  Run& run_;
  const Input& in_;
};

// The body's output inside a batch: bytes and warnings kept until the
// batch is written.
class BatchOutput {
 public:
  void write(std::string_view s) {
    if (s.size() > cap_ - bytes_.size()) throw BatchFull{};
    bytes_.append(s);
  }
  void put(char c) {
    if (bytes_.size() == cap_) throw BatchFull{};
    bytes_.push_back(c);
  }
  void warn(std::string_view what) { warnings_.add(lineIndex_, what, muted_); }
  bool warningsMuted() const { return muted_; }
  // A note for the line; its texts must outlive the batch (constants).
  void note(std::string_view what, std::string_view hint) {
    notes_.push_back(Note{lineIndex_, what, hint});
  }

 private:
  template <class Scratch, class Body>
  friend class OrderedBatches;
  struct Note {
    uint64_t lineIndex;
    std::string_view what, hint;
  };
  // Keeps the buffers' memory for the next batch.
  void clear() {
    bytes_.clear();
    warnings_.clear();
    notes_.clear();
  }
  std::string bytes_;
  size_t cap_ = 0;  // bytes_ never grows past it
  DeferredWarnings warnings_;
  std::vector<Note> notes_;
  uint64_t lineIndex_ = 0;
  bool muted_ = false;
};

template <class Scratch, class Body>
class OrderedBatches {
 public:
  OrderedBatches(Run& run, Input& in, Trim trim, Body& body, Pool& pool, BatchLimits limits)
      : run_(run),
        in_(in),
        trim_(trim),
        body_(body),
        limits_{limits.bytes == 0 ? 1 : limits.bytes, limits.outputBytes,
                limits.lineBytes == 0 ? 1 : limits.lineBytes},
        scratch_(pool.slots()),
        work_{this},
        jobs_(pool, 2 * size_t{pool.slots()}, work_) {}
  OrderedBatches(const OrderedBatches&) = delete;
  OrderedBatches& operator=(const OrderedBatches&) = delete;

  // Adds whole lines, joined by their line feeds (Input::nextLines).
  void add(std::string_view lines) {
    for (;;) {
      std::string& text = jobs_.next().text;
      const LineCut c = cutLines(text, lines, limits_.bytes, limits_.lineBytes);
      if (c.isLong) {
        // Copied into a batch, a line this long would be held twice: it is
        // handled here, straight to the run, once the batches before it
        // are written.
        if (!text.empty()) submit();
        drain();
        RestOutput direct{*this, ++linesBefore_};
        Scratch scratch;
        body_(trim_(lines.substr(0, c.longLine)), direct, scratch);
        if (c.longLine == lines.size()) return;
        lines.remove_prefix(c.longLine + 1);
        continue;
      }
      if (c.full) submit();
      if (c.all) return;
    }
  }

  // Hands on the batch being filled and writes every batch in flight, then
  // flushes the run's output: for an input that has nothing more for now.
  void catchUp() {
    if (!jobs_.next().text.empty()) submit();
    drain();
    if (!run_.out().flush()) recordsFailed();
  }

  // After the last line: handles and writes what is left, in order.
  void finish() {
    Batch& b = jobs_.next();
    if (!submitted_) {
      // The whole input is one batch: no thread is worth starting.
      if (!b.text.empty()) {
        prepare(b);
        handle(b, scratch_[0]);
        writeOut(b);
      }
      return;
    }
    if (!b.text.empty()) submit();
    drain();
  }

 private:
  // The body's output for the rest of a full batch, on the reading thread,
  // straight to the run while the workers go on.
  struct RestOutput {
    OrderedBatches& batches;
    uint64_t line;  // the line's number in the input
    void write(std::string_view s) {
      if (!batches.run_.out().write(s)) batches.recordsFailed();
    }
    void put(char c) {
      if (!batches.run_.out().put(c)) batches.recordsFailed();
    }
    void warn(std::string_view what) { batches.run_.warn(batches.in_, line, what); }
    void note(std::string_view what, std::string_view hint) {
      batches.run_.addNote(what, batches.in_, line, 1, hint);
    }
    bool warningsMuted() const { return batches.run_.warningsMuted(); }
  };

  // A failed write: the workers are done with their batches before the
  // run ends and its inputs (which they may be reading) go away.
  [[noreturn]] void recordsFailed() {
    jobs_.stop();
    run_.recordsFailed();
    // Returns only in a run that keeps going after a failed standard
    // output, which the stopped batches cannot serve.
    run_.endRun(true);
  }

  struct Batch {
    std::string text;    // the lines, each ended by a line feed
    uint64_t lines = 0;  // how many were handled, once handled
    size_t rest = 0;     // where in text the lines not handled begin (a full batch)
    BatchOutput out;
  };
  struct Work {
    OrderedBatches* self;
    void operator()(Batch& b, unsigned worker) { self->handle(b, self->scratch_[worker]); }
  };

  void prepare(Batch& b) {
    b.out.cap_ = limits_.outputBytes;
    b.out.muted_ = run_.warningsMuted();
  }

  // Hands the batch being filled to the workers; once every slot is in
  // flight, the oldest batch is written to free one.
  void submit() {
    prepare(jobs_.next());
    submitted_ = true;
    jobs_.submit();
    if (jobs_.full()) writeOut(jobs_.take());
  }

  void drain() {
    while (jobs_.pending()) writeOut(jobs_.take());
  }

  // Writes a handled batch to the run and empties it.
  void writeOut(Batch& b) {
    BatchOutput& o = b.out;
    if (!o.bytes_.empty() && !run_.out().writeLarge(o.bytes_)) recordsFailed();
    o.warnings_.each([&](uint64_t lineIndex, std::string_view what) {
      run_.warn(in_, linesBefore_ + lineIndex + 1, what);
    });
    for (const BatchOutput::Note& n : o.notes_)
      run_.addNote(n.what, in_, linesBefore_ + n.lineIndex + 1, 1, n.hint);
    linesBefore_ += b.lines;
    if (b.rest < b.text.size()) {
      // The batch was full: its other lines go straight to the run.
      RestOutput direct{*this, 0};
      Scratch scratch;
      forEachBatchLine(b, b.rest, [&](std::string_view line) {
        direct.line = ++linesBefore_;
        body_(line, direct, scratch);
      });
    }
    o.clear();
    b.text.clear();
  }

  // Calls f(trimmed line) for the lines of b.text from offset `from` on,
  // and returns where the line that f ended by BatchFull begins, or the
  // end of the text.
  template <class F>
  size_t forEachBatchLine(Batch& b, size_t from, F&& f) {
    const char* const text = b.text.data();
    const char* p = text + from;
    const char* const end = text + b.text.size();
    while (p != end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      try {
        f(trim_(std::string_view(p, static_cast<size_t>(nl - p))));
      } catch (const BatchFull&) {
        return static_cast<size_t>(p - text);
      }
      p = nl + 1;
    }
    return b.text.size();
  }

  void handle(Batch& b, Scratch& scratch) {
    BatchOutput& o = b.out;
    uint64_t i = 0;
    size_t lineBytes = 0, lineWarnings = 0, lineNotes = 0;  // the output before the line
    b.rest = forEachBatchLine(b, 0, [&](std::string_view line) {
      lineBytes = o.bytes_.size();
      lineWarnings = o.warnings_.size();
      lineNotes = o.notes_.size();
      o.lineIndex_ = i;
      body_(line, o, scratch);
      ++i;
    });
    if (b.rest < b.text.size()) {
      // The line that filled the batch is done again, straight to the run.
      o.bytes_.resize(lineBytes);
      o.warnings_.truncate(lineWarnings);
      o.notes_.resize(lineNotes);
    }
    b.lines = i;
  }

  Run& run_;
  Input& in_;
  Trim trim_;
  Body& body_;
  BatchLimits limits_;
  PerWorker<Scratch> scratch_;
  Work work_;
  OrderedJobs<Batch, Work> jobs_;
  bool submitted_ = false;    // a batch went to the workers
  uint64_t linesBefore_ = 0;  // lines of the batches written
};

// Hands every line of the input, trimmed, to body(line, out, scratch), on
// the pool's workers in ordered batches (see the top of this file). Ends the
// run with the read-failure message on a read error, after writing what the
// lines before it gave.
template <class Scratch, class Body>
void forEachLineInBatches(Run& run, Input& in, Trim trim, Pool& pool, Body&& body,
                          BatchLimits limits = {}) {
  if (pool.workers() == 0 || in.warnsItself()) {
    DirectOutput out(run, in);
    Scratch scratch;
    run.readAll(in, trim, [&](std::string_view line) {
      body(line, out, scratch);
      // Lines that come slowly (a pipe): what they gave goes out before the
      // wait for more.
      if (in.wouldWait() && !run.out().flush()) run.recordsFailed();
    });
    return;
  }
  OrderedBatches<Scratch, std::remove_reference_t<Body>> batches(run, in, trim, body, pool, limits);
  std::string_view lines;
  ReadStatus st;
  do {
    st = in.nextLines(lines);
    if (st != ReadStatus::kFailure) batches.add(lines);
    // Lines that come slowly (a pipe) are written before the wait for more.
    if (st == ReadStatus::kLine && in.wouldWait()) batches.catchUp();
  } while (st == ReadStatus::kLine);
  batches.finish();  // also before a read failure: the lines before it are written
  if (st == ReadStatus::kFailure) run.readFailed(in);
}

}  // namespace frame
