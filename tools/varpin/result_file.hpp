// The result file, "chr_index_SNP.txt" or -o's: written to an unnamed file in
// its directory (O_TMPFILE) and named only when complete, as the result
// itself when there is none yet, else under a temporary name beside it that
// is renamed over it at once. A failed or interrupted run never loses or
// truncates the previous result, and whatever ends the process (SIGKILL
// included) leaves no other file, but for the instant between that link
// and the rename. Where the file system lacks O_TMPFILE the table is written
// to a named temporary file instead, which SIGKILL leaves behind.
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

  // Creates the file the table is written to; false when it cannot be
  // created (error()). From here on a signal that ends the run (hangup,
  // interrupt, termination, a broken pipe, the file-size limit) removes a
  // named temporary file before the process dies of it; signals that were
  // ignored at the start stay ignored.
  bool create(const char* path = kResultName);
  int fd() const { return fd_; }
  // Flushes out, gives the file the mode a new file would get (0666 less
  // the umask), syncs, names, closes and renames it into place. False on
  // any failure (error()).
  bool commit(frame::Output& out);
  // Removes the temporary file unless it was committed.
  void discard();
  // The system's error number of the failure, after create() or commit().
  int error() const { return error_; }

 private:
  // Links the unnamed file in as `name`: 0, or the system's error number.
  int linkUnnamed(const char* name);
  // Links it in under a new temporary name (tmpName_).
  bool nameUnnamed();

  int fd_ = -1;
  std::string path_;     // the result's
  std::string tmpName_;  // empty while the file is unnamed
  bool committed_ = false;
  int error_ = 0;
};

}  // namespace varpin
