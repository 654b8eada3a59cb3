// The result file "chr_index_SNP.txt": written to a temporary file beside it
// and renamed over it only when complete, so a failed or interrupted run
// never loses or truncates the previous result.
#pragma once

#include <string>

#include "frame/output.hpp"

namespace varpin {

inline constexpr const char* kResultName = "chr_index_SNP.txt";

class ResultFile {
 public:
  ResultFile() = default;
  ~ResultFile() { discard(); }
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // Creates the temporary file; false when it cannot be created. From here
  // on a signal that ends the run (hangup, interrupt, termination, a broken
  // pipe, the file-size limit) removes it before the process dies of it;
  // signals that were ignored at the start stay ignored.
  bool create(const char* path = kResultName);
  int fd() const { return fd_; }
  // Flushes out, gives the file the mode a new file would get (0666 less
  // the umask), syncs, closes and renames it into place. False on any
  // failure.
  bool commit(frame::Output& out);
  // Removes the temporary file unless it was committed.
  void discard();

 private:
  int fd_ = -1;
  std::string path_;
  std::string tmpName_;
  bool committed_ = false;
};

}  // namespace varpin
