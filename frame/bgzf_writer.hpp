// BGZF output deflated on the run's workers: what bgzip writes (gzip members
// of at most 65280 bytes of data each, the empty end-of-file block last),
// written in order by the thread that writes the output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "pool.hpp"

struct libdeflate_compressor;

namespace frame {

class BgzfWriter {
 public:
  // The sinks given below: bool(const char* p, size_t n), writing the
  // deflated bytes in order.
  explicit BgzfWriter(Pool& pool);
  ~BgzfWriter();
  BgzfWriter(const BgzfWriter&) = delete;
  BgzfWriter& operator=(const BgzfWriter&) = delete;

  // Takes n bytes; the pieces done go to sink. False when sink failed.
  // Running out of memory on a worker throws std::bad_alloc here.
  template <class Sink>
  bool write(const char* p, size_t n, Sink&& sink) {
    while (n > 0) {
      std::string& in = jobs_.next().in;
      const size_t take = std::min(n, kPiece - in.size());
      in.append(p, take);
      p += take;
      n -= take;
      if (in.size() == kPiece && !submit(sink)) return false;
    }
    return true;
  }
  // Deflates what is left and writes it with the end-of-file block.
  template <class Sink>
  bool finish(Sink&& sink) {
    if (!jobs_.next().in.empty() && !submit(sink)) return false;
    while (jobs_.pending())
      if (!writeOut(jobs_.take(), sink)) return false;
    return sink(kEndBlock, sizeof kEndBlock);
  }

  static constexpr size_t kBlockData = 0xff00;  // as bgzip: fits one block however it deflates
  static const char kEndBlock[28];

 private:
  static constexpr size_t kPiece = 16 * kBlockData;  // the data of one job
  struct Piece {
    std::string in, out;
  };
  struct Deflate {
    BgzfWriter* self;
    void operator()(Piece& piece, unsigned worker) const { self->deflate(piece, worker); }
  };
  template <class Sink>
  bool submit(Sink& sink) {
    jobs_.submit();
    return !jobs_.full() || writeOut(jobs_.take(), sink);
  }
  template <class Sink>
  bool writeOut(Piece& piece, Sink& sink) {
    const bool ok = sink(piece.out.data(), piece.out.size());
    piece.in.clear();
    piece.out.clear();
    return ok;
  }
  void deflate(Piece& piece, unsigned worker);

  std::vector<libdeflate_compressor*> compressors_;  // one per worker, made on first use
  Deflate deflate_{this};
  OrderedJobs<Piece, Deflate> jobs_;  // last: waits for its jobs before the rest goes
};

}  // namespace frame
