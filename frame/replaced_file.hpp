// An output file that is written in full or not at all: the bytes go to a
// temporary file beside it, renamed over it only when the run completes,
// so a failed or interrupted run never leaves a half-written file and
// never touches an earlier one.
#pragma once

#include <string>

namespace frame {

class ReplacedFile {
 public:
  ReplacedFile() = default;
  ~ReplacedFile() { discard(); }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Creates "<path>.XXXXXX" beside path; false (errno set) when it cannot.
  // From here on a signal that ends the process (hangup, interrupt,
  // termination, a broken pipe, the file-size limit) removes the temporary
  // file first; signals ignored at the start stay ignored.
  bool create(const std::string& path);
  // The temporary file's descriptor; never 0, 1 or 2.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Gives the file the mode of a new file (0666 less the umask), syncs,
  // closes and renames it over path. False (errno set) on any failure; the
  // temporary file is then removed.
  bool commit();
  // Removes the temporary file unless it was committed.
  void discard();

 private:
  int fd_ = -1;
  std::string path_;
  std::string tmpName_;
  bool committed_ = false;
};

}  // namespace frame
