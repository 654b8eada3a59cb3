// Lines handled by worker threads in ordered batches: the reading thread
// cuts an input into batches of lines, workers run a body over each batch
// into the batch's own output buffer and warning list, and the reading
// thread writes the buffers and raises the warnings in input order. So the
// output, the warnings and their line numbers are the same for every
// thread count.
//
//   frame::forEachLineInBatches<Scratch>(run, input, trim, run.threads(),
//       [&](std::string_view line, auto& out, Scratch& scratch) {
//         out.write(...);          // the record's bytes
//         out.warn("what");        // a warning for this line
//         out.note(kWhat, kHint);  // a note for this line (Run::addNote)
//       });
//
// The body must be safe to run on several threads at once: it may read
// shared tables but change only `out` and its worker's `scratch` (one per
// worker, default-constructed). With one thread, or an input that fits in
// one batch, no thread is started and the body writes straight to the run.
// out.write and out.put may throw (BatchFull, when a batch's output buffer
// is full); the body must leave its scratch usable when they do, and the
// rest of that batch is then handled by the reading thread, writing
// straight to the run, so that no batch holds more than
// BatchLimits::outputBytes however much a line writes.
//
// The reading thread only moves whole buffers of lines (Input::nextLines)
// into batches; the workers split them into lines, so the reading thread
// does next to no work per line. Memory is bounded: at most 2 x threads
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
#include "run.hpp"
#include "text.hpp"
#include "threads.hpp"

namespace frame {

// The workers of a ring of slots, shared by OrderedPool and OrderedBatches.
// A Slot has std::atomic<uint64_t> filled and done and bool outOfMemory:
// `filled` is n + 1 once item n is in the slot (kStop: no more items),
// `done` is n + 1 once it is handled. Each worker claims the next item
// number, waits until its slot holds it, handles it and says so; running
// out of memory is left in the slot for the owner to rethrow.
class SlotWorkers {
 public:
  static constexpr uint64_t kStop = UINT64_MAX;

  bool empty() const { return threads_.empty(); }

  // Starts `count` threads running body(); false when not even one could
  // be started.
  template <class Body>
  bool start(unsigned count, Body body) {
    return startThreads(threads_, count, [body](size_t) { body(); }) > 0;
  }

  // A worker's loop: handle(slot) for every item claimed, until kStop.
  template <class Slot, class Handle>
  void serve(std::vector<Slot>& slots, Handle&& handle) {
    for (;;) {
      const uint64_t n = claimed_.fetch_add(1, std::memory_order_relaxed);
      Slot& s = slots[n % slots.size()];
      uint64_t v = s.filled.load(std::memory_order_acquire);
      while (v != n + 1) {
        if (v == kStop) return;
        s.filled.wait(v, std::memory_order_acquire);
        v = s.filled.load(std::memory_order_acquire);
      }
      try {
        handle(s);
      } catch (const std::bad_alloc&) {
        s.outOfMemory = true;  // the owner ends the run when it takes the item
      }
      s.done.store(n + 1, std::memory_order_release);
      s.done.notify_all();
    }
  }

  // Tells every worker to stop and joins them; items in flight are dropped.
  template <class Slot>
  void stop(std::vector<Slot>& slots) {
    if (threads_.empty()) return;
    for (Slot& s : slots) {
      s.filled.store(kStop, std::memory_order_release);
      s.filled.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<uint64_t> claimed_{0};
};

// Jobs handled by worker threads and taken back in the order they were
// handed over, for a caller whose units of work are not lines (dimcase's
// chunks of a mapped FASTA file). One thread, the owner, fills next(),
// submits it and takes the jobs back in order; at most 2 x threads jobs are
// in flight, each in a slot of its own that is reused, so a job's buffers
// keep their memory from one use to the next. work(job) runs on a worker
// and may change only its job; running out of memory there is rethrown by
// take(). The handshakes are per slot, as in OrderedBatches.
template <class Job, class Work>
class OrderedPool {
 public:
  OrderedPool(unsigned threads, Work& work)
      : work_(work), threads_(threads == 0 ? 1 : threads), slots_(2 * size_t{threads_}) {}
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  // Stops and joins the workers on every way out, an exception included.
  ~OrderedPool() { stop(); }

  // The job to fill next; free once full() is false.
  Job& next() { return slots_[submitted_ % slots_.size()].job; }
  // True when every slot holds a job not taken back: take() one first.
  bool full() const { return submitted_ - taken_ == slots_.size(); }
  // True while a job handed over is not taken back.
  bool pending() const { return taken_ < submitted_; }
  // Hands next() to the workers, starting them the first time. False when
  // not even one thread could be started: the owner then does the job.
  bool submit() {
    if (workers_.empty() && (cannotStart_ || !start())) return false;
    Slot& s = slots_[submitted_ % slots_.size()];
    s.outOfMemory = false;
    s.filled.store(submitted_ + 1, std::memory_order_release);
    s.filled.notify_all();
    ++submitted_;
    return true;
  }
  // The oldest job not taken back, once handled; valid until the next
  // submit(). Throws std::bad_alloc (the workers stopped) when handling it
  // ran out of memory.
  Job& take() {
    Slot& s = slots_[taken_ % slots_.size()];
    for (uint64_t v = s.done.load(std::memory_order_acquire); v != taken_ + 1;
         v = s.done.load(std::memory_order_acquire))
      s.done.wait(v, std::memory_order_acquire);
    ++taken_;
    if (s.outOfMemory) {
      stop();
      throw std::bad_alloc();
    }
    return s.job;
  }
  // Stops and joins the workers; jobs in flight are dropped. No worker
  // starts after it: submit() returns false.
  void stop() {
    cannotStart_ = true;
    workers_.stop(slots_);
  }

 private:
  struct Slot {
    Job job;
    bool outOfMemory = false;
    // `filled` is n + 1 once job n is in the slot (kStop: no more jobs);
    // `done` is n + 1 once job n is handled.
    std::atomic<uint64_t> filled{0};
    std::atomic<uint64_t> done{0};
  };

  bool start() {
    cannotStart_ = !workers_.start(
        threads_, [this] { workers_.serve(slots_, [this](Slot& s) { work_(s.job); }); });
    return !cannotStart_;
  }

  Work& work_;
  unsigned threads_;
  std::vector<Slot> slots_;
  SlotWorkers workers_;
  bool cannotStart_ = false;
  uint64_t submitted_ = 0;  // jobs handed over
  uint64_t taken_ = 0;      // jobs taken back
};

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
  void warn(std::string_view what) {
    warnings_.push_back(Warning{lineIndex_, texts_.size(), muted_ ? 0 : what.size()});
    if (!muted_) texts_.append(what);
  }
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
  struct Warning {
    uint64_t lineIndex;     // the line's index in its batch
    size_t offset, length;  // in texts_
  };
  // Keeps the buffers' memory for the next batch, unless the warnings'
  // texts grew past what batches normally need.
  void clear() {
    constexpr size_t kKeep = 16 << 20;
    if (texts_.capacity() > kKeep) std::string().swap(texts_);
    bytes_.clear();
    texts_.clear();
    warnings_.clear();
    notes_.clear();
  }
  std::string bytes_;
  size_t cap_ = 0;  // bytes_ never grows past it
  std::string texts_;
  std::vector<Warning> warnings_;
  std::vector<Note> notes_;
  uint64_t lineIndex_ = 0;
  bool muted_ = false;
};

template <class Scratch, class Body>
class OrderedBatches {
 public:
  OrderedBatches(Run& run, Input& in, Trim trim, Body& body, unsigned threads, BatchLimits limits)
      : run_(run),
        in_(in),
        trim_(trim),
        body_(body),
        threads_(threads),
        limits_{limits.bytes == 0 ? 1 : limits.bytes, limits.outputBytes,
                limits.lineBytes == 0 ? 1 : limits.lineBytes},
        slots_(2 * static_cast<size_t>(threads)) {
    for (Slot& s : slots_) s.out.cap_ = limits_.outputBytes;
  }
  OrderedBatches(const OrderedBatches&) = delete;
  OrderedBatches& operator=(const OrderedBatches&) = delete;
  // Stops and joins the workers on every way out, an exception included.
  ~OrderedBatches() { stopWorkers(); }

  // Adds whole lines, joined by their line feeds (Input::nextLines).
  void add(std::string_view lines) {
    for (;;) {
      std::string& text = slots_[filling_ % slots_.size()].text;
      if (const size_t n = longFirstLine(lines, limits_.lineBytes); n != std::string_view::npos) {
        // Copied into a batch, a line this long would be held twice: it is
        // handled here, straight to the run, once the batches before it
        // are written.
        if (!text.empty()) submit();
        drain();
        RestOutput direct{*this, ++linesBefore_};
        Scratch scratch;
        body_(trim_(lines.substr(0, n)), direct, scratch);
        if (n == lines.size()) return;
        lines.remove_prefix(n + 1);
        continue;
      }
      const LinesTaken t = appendWholeLines(text, lines, limits_.bytes);
      if (t.all) {
        if (text.size() >= limits_.bytes) submit();
        return;
      }
      submit();
      lines.remove_prefix(t.taken);
    }
  }

  // Hands on the batch being filled and writes every batch in flight, then
  // flushes the run's output: for an input that has nothing more for now.
  void catchUp() {
    Slot& s = slots_[filling_ % slots_.size()];
    if (!s.text.empty()) submit();
    drain();
    if (!run_.out().flush()) recordsFailed();
  }

  // After the last line: handles and writes what is left, in order.
  void finish() {
    Slot& s = slots_[filling_ % slots_.size()];
    if (filling_ == 0 && workers_.empty()) {
      // The whole input is one batch: no thread is worth starting.
      if (!s.text.empty()) handleHere(s);
      return;
    }
    if (!s.text.empty()) submit();
    drain();
    stopWorkers();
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

  // A failed write: the workers stop before the run ends and its inputs
  // (which they may be reading) go away.
  [[noreturn]] void recordsFailed() {
    stopWorkers();
    run_.recordsFailed();
    // Returns only in a run that keeps going after a failed standard
    // output, which the stopped workers cannot serve.
    run_.endRun(true);
  }

  struct Slot {
    std::string text;    // the lines, each ended by a line feed
    uint64_t lines = 0;  // how many were handled, once handled
    size_t rest = 0;     // where in text the lines not handled begin (a full batch)
    BatchOutput out;
    bool outOfMemory = false;
    // Handshakes: `filled` is n + 1 once batch n is in the slot (kStop:
    // no more batches); `done` is n + 1 once batch n is handled.
    std::atomic<uint64_t> filled{0};
    std::atomic<uint64_t> done{0};
  };

  // Hands the slot being filled to the workers and makes the next one
  // free: the batch that held it before is written first.
  void submit() {
    Slot& s = slots_[filling_ % slots_.size()];
    if (workers_.empty() && (cannotStart_ || !startWorkers())) {
      // No thread could be started: the reading thread does the work.
      handleHere(s);
      return;
    }
    s.out.muted_ = run_.warningsMuted();
    s.filled.store(filling_ + 1, std::memory_order_release);
    s.filled.notify_all();
    ++filling_;
    if (filling_ - written_ >= slots_.size()) {
      // The next slot still holds batch filling_ - slots, not written yet
      // (catchUp may have written it and more): write it out.
      writeNext(slots_[filling_ % slots_.size()]);
    }
  }

  void writeNext(Slot& s) {
    waitDone(s, written_);
    if (s.outOfMemory) {
      stopWorkers();
      throw std::bad_alloc();
    }
    writeOut(s);
    ++written_;
  }

  void drain() {
    while (written_ < filling_) writeNext(slots_[written_ % slots_.size()]);
  }

  void waitDone(Slot& s, uint64_t n) {
    for (uint64_t v = s.done.load(std::memory_order_acquire); v != n + 1;
         v = s.done.load(std::memory_order_acquire))
      s.done.wait(v, std::memory_order_acquire);
  }

  // Writes a handled batch to the run and empties the slot.
  void writeOut(Slot& s) {
    BatchOutput& o = s.out;
    if (!o.bytes_.empty() && !run_.out().writeLarge(o.bytes_)) recordsFailed();
    for (const BatchOutput::Warning& w : o.warnings_)
      run_.warn(in_, linesBefore_ + w.lineIndex + 1,
                std::string_view(o.texts_).substr(w.offset, w.length));
    for (const BatchOutput::Note& n : o.notes_)
      run_.addNote(n.what, in_, linesBefore_ + n.lineIndex + 1, 1, n.hint);
    linesBefore_ += s.lines;
    if (s.rest < s.text.size()) {
      // The batch was full: its other lines go straight to the run.
      RestOutput direct{*this, 0};
      Scratch scratch;
      forEachBatchLine(s, s.rest, [&](std::string_view line) {
        direct.line = ++linesBefore_;
        body_(line, direct, scratch);
      });
    }
    o.clear();
    s.text.clear();
    s.outOfMemory = false;
  }

  // Calls f(trimmed line) for the lines of s.text from offset `from` on,
  // and returns where the line that f ended by BatchFull begins, or the
  // end of the text.
  template <class F>
  size_t forEachBatchLine(Slot& s, size_t from, F&& f) {
    const char* const text = s.text.data();
    const char* p = text + from;
    const char* const end = text + s.text.size();
    while (p != end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      try {
        f(trim_(std::string_view(p, static_cast<size_t>(nl - p))));
      } catch (const BatchFull&) {
        return static_cast<size_t>(p - text);
      }
      p = nl + 1;
    }
    return s.text.size();
  }

  void handle(Slot& s, Scratch& scratch) {
    BatchOutput& o = s.out;
    uint64_t i = 0;
    size_t lineBytes = 0, lineWarnings = 0, lineNotes = 0;  // the output before the line
    s.rest = forEachBatchLine(s, 0, [&](std::string_view line) {
      lineBytes = o.bytes_.size();
      lineWarnings = o.warnings_.size();
      lineNotes = o.notes_.size();
      o.lineIndex_ = i;
      body_(line, o, scratch);
      ++i;
    });
    if (s.rest < s.text.size()) {
      // The line that filled the batch is done again, straight to the run.
      o.bytes_.resize(lineBytes);
      o.warnings_.resize(lineWarnings);
      o.notes_.resize(lineNotes);
    }
    s.lines = i;
  }

  // Handles and writes a batch on the reading thread, whose running out of
  // memory is the run's own to handle.
  void handleHere(Slot& s) {
    s.out.muted_ = run_.warningsMuted();
    Scratch scratch;
    handle(s, scratch);
    writeOut(s);
  }

  // Starts the workers, each with a scratch of its own; false when not
  // even one thread can be started.
  bool startWorkers() {
    cannotStart_ = !workers_.start(threads_, [this] {
      Scratch scratch;
      workers_.serve(slots_, [&](Slot& s) { handle(s, scratch); });
    });
    return !cannotStart_;
  }

  void stopWorkers() { workers_.stop(slots_); }

  Run& run_;
  Input& in_;
  Trim trim_;
  Body& body_;
  unsigned threads_;
  BatchLimits limits_;
  std::vector<Slot> slots_;
  SlotWorkers workers_;
  bool cannotStart_ = false;
  uint64_t filling_ = 0;      // the batch being filled
  uint64_t written_ = 0;      // the next batch to write
  uint64_t linesBefore_ = 0;  // lines of the batches written
};

// Hands every line of the input, trimmed, to body(line, out, scratch), with
// `threads` workers in ordered batches (see the top of this file). Ends the
// run with the read-failure message on a read error, after writing what the
// lines before it gave.
template <class Scratch, class Body>
void forEachLineInBatches(Run& run, Input& in, Trim trim, unsigned threads, Body&& body,
                          BatchLimits limits = {}) {
  if (threads <= 1 || in.warnsItself()) {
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
  OrderedBatches<Scratch, std::remove_reference_t<Body>> batches(run, in, trim, body, threads,
                                                                 limits);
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
