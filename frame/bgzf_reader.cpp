#include "bgzf_reader.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "gzip.hpp"
#include "pool.hpp"

namespace frame {

namespace {

// The whole size of the BGZF block at the start of h (its BSIZE field plus
// one), or 0 when h does not start with a BGZF header.
size_t bgzfBlockSize(std::string_view h) {
  if (h.size() < 18 || !isBgzf(h)) return 0;
  const auto u = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(h[i])); };
  const size_t xlen = u(10) | u(11) << 8;
  for (size_t i = 12; i + 4 <= 12 + xlen && i + 4 <= h.size();) {
    const size_t len = u(i + 2) | u(i + 3) << 8;
    if (h[i] == 'B' && h[i + 1] == 'C' && len == 2 && i + 6 <= h.size())
      return (u(i + 4) | u(i + 5) << 8) + 1;
    i += 4 + len;
  }
  return 0;
}

// ---- BGZF text inflated on several threads ------------------------------------

// BGZF blocks are independent gzip members whose header gives their size, so
// a run of them can be inflated apart from the others. The stream is cut into
// batches of whole blocks, each inflated by a GzipSource (the frame's own
// inflater, with its CRC and length checks) on a worker thread, and the
// inflated batches are handed out in file order. Not htslib's threaded reader
// (bgzf_mt): it takes a stream cut inside a block for its end, and refuses
// plain gzip members after BGZF blocks, which the one-thread reading accepts.
class ParallelBgzfSource final : public Source {
 public:
  // With a pool of no worker the batches are inflated in order on the
  // reading thread.
  ParallelBgzfSource(std::unique_ptr<Source> raw, Pool& pool)
      : raw_(std::move(raw)), jobs_(pool, 2 * size_t{pool.slots()}, inflate_) {}
  ParallelBgzfSource(const ParallelBgzfSource&) = delete;
  ParallelBgzfSource& operator=(const ParallelBgzfSource&) = delete;

  long read(char* buf, size_t cap) override {
    if (serial_) return serial_->read(buf, cap);
    for (;;) {
      if (failed_) return -1;
      if (current_ != nullptr && current_->given < current_->out.size()) {
        Job& j = *current_;
        const size_t n = std::min(cap, j.out.size() - j.given);
        std::memcpy(buf, j.out.data() + j.given, n);
        j.given += n;
        return static_cast<long>(n);
      }
      if (!refill()) return failed_ ? -1 : serial_ ? serial_->read(buf, cap) : 0;
    }
  }
  const char* error() const override {
    if (serial_) return serial_->error();
    return failed_ ? why_.c_str() : nullptr;
  }

 private:
  struct Job {
    std::string in;            // whole BGZF blocks (a cut one only as the last job)
    std::string out;           // their inflated bytes
    std::string why;           // set when inflating failed
    bool endBlockDue = false;  // its last member is a BGZF block holding data
    uint64_t size = 0;
    size_t given = 0;
  };
  struct Inflate {
    void operator()(Job& job, unsigned) const { inflateJob(job); }
  };
  // A job ends at whichever limit its blocks reach first. The inflated one
  // bounds the memory of the jobs in flight, however far the data
  // compresses (64 KiB of one byte repeated takes about 100 bytes).
  static constexpr size_t kBatch = 512 * 1024;          // compressed bytes per job
  static constexpr size_t kBatchOut = 4 * 1024 * 1024;  // inflated bytes per job (ISIZE)

  // Hands new jobs to the pool up to the limit and takes the oldest back
  // (whose slot stays its own until the next refill). False at the end, or on a
  // failure (failed_). A job's buffers serve the jobs after it in its slot:
  // fresh ones cost a page fault per 4 KiB.
  bool refill() {
    current_ = nullptr;
    while (!jobs_.full() && !rawDone_) {
      Job& job = jobs_.next();
      job.in.clear();
      job.out.clear();
      job.why.clear();
      job.endBlockDue = false;
      job.size = 0;
      job.given = 0;
      cutBatch(job);
      if (job.in.empty()) break;
      jobs_.submit();
    }
    if (!jobs_.pending()) {
      // The input failed to read after the blocks handed out so far.
      if (rawFailed_) {
        why_ = std::string("cannot read the compressed input: ") +
               std::strerror(rawErrno_ ? rawErrno_ : EIO);
        failed_ = true;
        return false;
      }
      // A member that is not BGZF (the stream's end followed by plain gzip
      // members): the rest is inflated in order, on this thread.
      if (!tail_.empty() || rest_) {
        serial_ = std::make_unique<GzipSource>(std::move(raw_), tail_);
        if (afterMember_) serial_->resumeAfterMember(true, lastBlockData_);
        held_.clear();
        return false;
      }
      // bgzip ends a file with an empty block; without it the file was cut
      // at a block's end.
      if (lastBlockData_) {
        why_ = "BGZF data ends without its end-of-file block (truncated file)";
        failed_ = true;
      }
      return false;
    }
    Job& front = jobs_.take();  // throws std::bad_alloc when inflating it ran out of memory
    if (!front.why.empty()) {
      goSerial(front);
      return false;
    }
    afterMember_ = true;  // the batch ended at a member's end
    lastBlockData_ = front.endBlockDue;
    current_ = &front;
    return true;
  }

  // A batch failed (damage, or blocks whose sizes do not match their gzip
  // members): from its start on, the stream is inflated in order on this
  // thread, exactly as the one-thread reading does, which then reports the
  // damage at its place or reads on. Every batch before it ended at a clean
  // member end, so that start is a member's.
  void goSerial(const Job& failed) {
    std::string rest = failed.in;
    while (jobs_.pending()) {
      const Job& j = jobs_.inFlightJob(0);
      try {
        jobs_.take();
      } catch (const std::bad_alloc&) {
        // Its blocks are inflated again below.
      }
      rest += j.in;
    }
    rest += rest_ ? std::string_view(tail_) : std::string_view(held_).substr(pos_);
    tail_ = std::move(rest);
    serial_ = std::make_unique<GzipSource>(std::move(raw_), tail_);
    if (afterMember_) serial_->resumeAfterMember(true);
  }

  // Reads compressed bytes until held_ holds at least n, or the input ends;
  // false when it fails to read (rawFailed_).
  bool fillHeld(size_t n) {
    while (held_.size() - pos_ < n && !rawEof_) {
      if (pos_ > 0 && pos_ == held_.size()) held_.clear(), pos_ = 0;
      if (pos_ > (1u << 20)) held_.erase(0, pos_), pos_ = 0;
      const size_t old = held_.size();
      held_.resize(old + (1 << 20));
      long got = raw_->read(held_.data() + old, 1 << 20);
      if (got < 0) {
        rawErrno_ = errno;
        held_.resize(old);
        rawFailed_ = true;
        rawDone_ = true;
        return false;
      }
      held_.resize(old + static_cast<size_t>(got));
      if (got == 0) rawEof_ = true;
    }
    return true;
  }

  // Moves the next run of whole blocks (about kBatch bytes, or kBatchOut
  // inflated) into job.in; sets rawDone_ when no block follows them.
  void cutBatch(Job& job) {
    while (job.in.size() < kBatch && job.size < kBatchOut) {
      if (!fillHeld(18)) return;
      const size_t avail = held_.size() - pos_;
      if (avail == 0) {
        rawDone_ = true;
        break;
      }
      std::string_view h(held_.data() + pos_, avail);
      const size_t size = bgzfBlockSize(h);
      if (size == 0) {
        // Not a BGZF block: the rest goes through one serial inflater.
        if (avail >= 18 || rawEof_) {
          tail_.assign(h);
          held_.clear();
          pos_ = 0;
          rest_ = true;
          rawDone_ = true;
          break;
        }
      }
      if (!fillHeld(size)) return;
      const size_t have = std::min(size, held_.size() - pos_);
      if (have == size && have >= 8) {
        // ISIZE, at most 64 KiB in a BGZF block: the job's output may not
        // exceed the sum (inflateJob).
        const unsigned char* t =
            reinterpret_cast<const unsigned char*>(held_.data() + pos_ + have - 4);
        job.size += std::min<uint64_t>(
            uint64_t{t[0]} | uint64_t{t[1]} << 8 | uint64_t{t[2]} << 16 | uint64_t{t[3]} << 24,
            1 << 16);
      }
      job.in.append(held_.data() + pos_, have);
      pos_ += have;
      if (have < size) {  // cut short: this job's inflater reports it
        rawDone_ = true;
        break;
      }
    }
  }

  // Inflates job.in into job.out, which holds at most the blocks' ISIZE
  // sum: a block that inflates to more (a false or clamped ISIZE, a block
  // cut short) fails the job, and the stream is inflated serially from its
  // start, a piece at a time, so no block's real size is ever held whole.
  static void inflateJob(Job& job) {
    GzipSource gz(std::make_unique<ViewSource>(job.in));
    gz.partOfStream();
    job.out.resize(job.size);
    size_t len = 0;
    for (;;) {
      char extra;
      const bool full = len == job.out.size();
      long got = full ? gz.read(&extra, 1) : gz.read(job.out.data() + len, job.out.size() - len);
      if (got < 0) {
        job.why = gz.error() ? gz.error() : "cannot inflate the compressed input";
        break;
      }
      if (got == 0) break;
      if (full) {
        job.why = "BGZF blocks inflate to more than their sizes state";
        break;
      }
      len += static_cast<size_t>(got);
    }
    job.out.resize(len);
    job.endBlockDue = gz.endBlockDue();
  }

  std::unique_ptr<Source> raw_;
  std::string held_;  // compressed bytes read, from pos_ on not yet batched
  size_t pos_ = 0;
  bool rawEof_ = false;
  bool rawDone_ = false;  // every byte has gone into a job (or into tail_)
  bool rawFailed_ = false;
  int rawErrno_ = 0;
  std::string tail_;
  bool rest_ = false;
  std::unique_ptr<GzipSource> serial_;
  bool afterMember_ = false;    // a batch was inflated whole: the stream goes on after a member
  bool lastBlockData_ = false;  // the last batch handed out ended with a block holding data

  bool failed_ = false;
  std::string why_;
  Job* current_ = nullptr;  // the job being handed out, taken back from jobs_
  Inflate inflate_;
  OrderedJobs<Job, Inflate> jobs_;  // in file order; last, so that it waits for its jobs first
};

// ---- a whole BGZF file inflated in place ----------------------------------------

// The blocks of file (a whole BGZF file, mapped) inflated on threads into
// one anonymous mapping: the block headers and trailers give every block's
// place in it, so each worker writes its blocks where they belong. nullptr
// when the file is not a clean run of BGZF blocks ended by the empty
// end-of-file block, or a block fails.
char* inflateBlocks(std::string_view file, Pool& pool, size_t& size) {
  struct Job {
    size_t inOff, inLen, outOff, outLen;
  };
  std::vector<Job> jobs;
  size_t total = 0;
  size_t lastIsize = 0;
  for (size_t off = 0; off < file.size();) {
    const size_t block = bgzfBlockSize(file.substr(off));
    if (block < 26 || block > file.size() - off) return nullptr;
    const auto* t = reinterpret_cast<const unsigned char*>(file.data() + off + block - 4);
    const size_t isize = size_t{t[0]} | size_t{t[1]} << 8 | size_t{t[2]} << 16 | size_t{t[3]} << 24;
    if (isize > (1u << 16)) return nullptr;
    if (jobs.empty() || jobs.back().inLen >= (1u << 20)) jobs.push_back({off, 0, total, 0});
    jobs.back().inLen += block;
    jobs.back().outLen += isize;
    total += isize;
    off += block;
    lastIsize = isize;
  }
  // Not ended by the empty end-of-file block: cut short, which the
  // streaming reader reports.
  if (total == 0 || lastIsize != 0) return nullptr;
  void* out = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (out == MAP_FAILED) return nullptr;
  // Huge pages where the system allows them: faulting in a large genome
  // 4 KiB at a time costs more than inflating it on many threads.
  ::madvise(out, total, MADV_HUGEPAGE);
  char* data = static_cast<char*>(out);
  std::atomic<bool> bad{false};
  try {
    pool.forEach(jobs.size(), [&](size_t i, unsigned) {
      if (bad.load(std::memory_order_relaxed)) return;
      const Job& j = jobs[i];
      GzipSource gz(std::make_unique<ViewSource>(file.substr(j.inOff, j.inLen)));
      gz.partOfStream();
      size_t len = 0;
      long got = 1;
      while (len < j.outLen && (got = gz.read(data + j.outOff + len, j.outLen - len)) > 0)
        len += static_cast<size_t>(got);
      char extra;
      if (len != j.outLen || got < 0 || gz.read(&extra, 1) != 0)
        bad.store(true, std::memory_order_relaxed);
    });
  } catch (const std::bad_alloc&) {
    ::munmap(out, total);
    throw;
  }
  if (bad.load()) {
    ::munmap(out, total);
    return nullptr;
  }
  size = total;
  return data;
}

}  // namespace

std::unique_ptr<Source> parallelBgzfSource(std::unique_ptr<Source> raw, Pool& pool) {
  return std::make_unique<ParallelBgzfSource>(std::move(raw), pool);
}

// Inflated by inflateBlocks.
const char* inflateWhole(int fd, size_t packed, Pool& pool, size_t& size, std::string& changed) {
  struct stat opened;
  if (packed == 0 || ::fstat(fd, &opened) != 0) return nullptr;
  void* in = ::mmap(nullptr, packed, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (in == MAP_FAILED) return nullptr;
  char* data = nullptr;
  size_t total = 0;
  const char* why = nullptr;
  {
    // An access past a new end of the file reads zeros, which no block
    // passes, instead of raising SIGBUS.
    WatchedMapping watch(in, packed);
    if (watch.active()) {
      data = inflateBlocks(std::string_view(static_cast<const char*>(in), packed), pool, total);
      struct stat now;
      why = watch.faulted()                                ? "file shrank while it was read"
            : ::fstat(fd, &now) != 0                       ? std::strerror(errno)
            : opened.st_size != static_cast<off_t>(packed) ? "file changed while it was read"
                                                           : changedSince(opened, now);
    }
  }
  ::munmap(in, packed);
  if (why) {
    changed = why;
    if (data) ::munmap(data, total);
    return nullptr;
  }
  size = total;
  return data;
}
}  // namespace frame
