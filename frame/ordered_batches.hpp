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
//       });
//
// The body must be safe to run on several threads at once: it may read
// shared tables but change only `out` and its worker's `scratch` (one per
// worker, default-constructed). With one thread, or an input that fits in
// one batch, no thread is started and the body writes straight to the run.
//
// Memory is bounded: at most 2 x threads batches are in flight, each at
// most BatchLimits::bytes of input (a longer line makes a batch of its own).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "input.hpp"
#include "run.hpp"

namespace frame {

// Where a batch ends: when its lines reach `bytes` bytes or `lines` lines.
struct BatchLimits {
  size_t bytes = 256 * 1024;
  size_t lines = 4096;
};

// The body's output when it writes straight to the run (one thread).
class DirectOutput {
 public:
  DirectOutput(Run& run, const Input& in) : run_(run), in_(in) {}
  void write(std::string_view s) { run_.write(s); }
  void put(char c) { run_.put(c); }
  // A warning for the line being handled.
  void warn(std::string_view what) { run_.warn(in_, what); }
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
  void write(std::string_view s) { bytes_.append(s); }
  void put(char c) { bytes_.push_back(c); }
  void warn(std::string_view what) {
    warnings_.push_back(Warning{line_, texts_.size(), muted_ ? 0 : what.size()});
    if (!muted_) texts_.append(what);
  }
  bool warningsMuted() const { return muted_; }

 private:
  template <class Scratch, class Body>
  friend class OrderedBatches;
  struct Warning {
    uint64_t line;
    size_t offset, length;  // in texts_
  };
  // Keeps the buffers' memory for the next batch, unless one grew past
  // what batches normally need (a line that asked for a huge record).
  void clear() {
    constexpr size_t kKeep = 16 << 20;
    if (bytes_.capacity() > kKeep) std::string().swap(bytes_);
    if (texts_.capacity() > kKeep) std::string().swap(texts_);
    bytes_.clear();
    texts_.clear();
    warnings_.clear();
  }
  std::string bytes_;
  std::string texts_;
  std::vector<Warning> warnings_;
  uint64_t line_ = 0;
  bool muted_ = false;
};

template <class Scratch, class Body>
class OrderedBatches {
 public:
  OrderedBatches(Run& run, Input& in, Body& body, unsigned threads, BatchLimits limits)
      : run_(run), in_(in), body_(body), threads_(threads), limits_(limits),
        slots_(2 * static_cast<size_t>(threads)) {}
  OrderedBatches(const OrderedBatches&) = delete;
  OrderedBatches& operator=(const OrderedBatches&) = delete;
  // Stops and joins the workers on every way out, an exception included.
  ~OrderedBatches() { stopWorkers(); }

  // Adds a line; lineNumber is its number in the input.
  void add(std::string_view line, uint64_t lineNumber) {
    Slot& s = slots_[filling_ % slots_.size()];
    if (s.ends.empty()) s.firstLine = lineNumber;
    s.text.append(line);
    s.ends.push_back(s.text.size());
    if (s.text.size() >= limits_.bytes || s.ends.size() >= limits_.lines) submit();
  }

  // After the last line: handles and writes what is left, in order.
  void finish() {
    Slot& s = slots_[filling_ % slots_.size()];
    if (filling_ == 0 && workers_.empty()) {
      // The whole input is one batch: no thread is worth starting.
      if (!s.ends.empty()) handleHere(s);
      return;
    }
    if (!s.ends.empty()) submit();
    drain();
    stopWorkers();
  }

 private:
  static constexpr uint64_t kStop = UINT64_MAX;

  struct Slot {
    std::string text;           // the lines, one after another
    std::vector<size_t> ends;   // where each line ends in text
    uint64_t firstLine = 0;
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
    if (filling_ >= slots_.size()) {
      // The next slot still holds batch filling_ - slots: write it out.
      Slot& next = slots_[filling_ % slots_.size()];
      writeNext(next);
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
    if (!o.bytes_.empty() && !run_.out().write(o.bytes_)) {
      stopWorkers();  // before the run ends and its inputs go away
      run_.recordsFailed();
    }
    for (const BatchOutput::Warning& w : o.warnings_)
      run_.warn(in_, w.line, std::string_view(o.texts_).substr(w.offset, w.length));
    o.clear();
    s.text.clear();
    s.ends.clear();
    s.outOfMemory = false;
  }

  void handle(Slot& s, Scratch& scratch) {
    BatchOutput& o = s.out;
    size_t begin = 0;
    for (size_t i = 0; i < s.ends.size(); ++i) {
      o.line_ = s.firstLine + i;
      body_(std::string_view(s.text).substr(begin, s.ends[i] - begin), o, scratch);
      begin = s.ends[i];
    }
  }

  // Handles and writes a batch on the reading thread, whose running out of
  // memory is the run's own to handle.
  void handleHere(Slot& s) {
    s.out.muted_ = run_.warningsMuted();
    Scratch scratch;
    handle(s, scratch);
    writeOut(s);
  }

  void work() {
    Scratch scratch;
    for (;;) {
      const uint64_t n = claimed_.fetch_add(1, std::memory_order_relaxed);
      Slot& s = slots_[n % slots_.size()];
      uint64_t v = s.filled.load(std::memory_order_acquire);
      while (v != n + 1) {
        if (v == kStop) return;
        s.filled.wait(v, std::memory_order_acquire);
        v = s.filled.load(std::memory_order_acquire);
      }
      try {
        handle(s, scratch);
      } catch (const std::bad_alloc&) {
        s.outOfMemory = true;  // the reading thread ends the run when it gets here
      }
      s.done.store(n + 1, std::memory_order_release);
      s.done.notify_all();
    }
  }

  // Starts the workers; false when not even one thread can be started.
  bool startWorkers() {
    try {
      workers_.reserve(threads_);
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    cannotStart_ = workers_.empty();
    return !cannotStart_;
  }

  void stopWorkers() {
    if (workers_.empty()) return;
    for (Slot& s : slots_) {
      s.filled.store(kStop, std::memory_order_release);
      s.filled.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  Run& run_;
  Input& in_;
  Body& body_;
  unsigned threads_;
  BatchLimits limits_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  bool cannotStart_ = false;
  uint64_t filling_ = 0;  // the batch being filled
  uint64_t written_ = 0;  // the next batch to write
  std::atomic<uint64_t> claimed_{0};
};

// Hands every line of the input, trimmed, to body(line, out, scratch), with
// `threads` workers in ordered batches (see the top of this file). Ends the
// run with the read-failure message on a read error, after writing what the
// lines before it gave.
template <class Scratch, class Body>
void forEachLineInBatches(Run& run, Input& in, Trim trim, unsigned threads, Body&& body,
                          BatchLimits limits = {}) {
  if (threads <= 1) {
    DirectOutput out(run, in);
    Scratch scratch;
    run.readAll(in, trim, [&](std::string_view line) { body(line, out, scratch); });
    return;
  }
  OrderedBatches<Scratch, std::remove_reference_t<Body>> batches(run, in, body, threads, limits);
  const bool complete =
      forEachLine(in, trim, [&](std::string_view line) { batches.add(line, in.lineNumber()); });
  batches.finish();  // also before a read failure: the lines before it are written
  if (!complete) run.readFailed(in);
}

}  // namespace frame
