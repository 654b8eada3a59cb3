// An output file written in full or not at all. The bytes go to an unnamed
// file in the target's directory (O_TMPFILE), named only when complete: as
// the target itself when there is none yet, else under a temporary name
// beside it that is renamed over it at once. A failed or interrupted run
// never loses or truncates an earlier file, and whatever ends the process
// (SIGKILL included) leaves no other file, but for the instant between that
// link and the rename. Where the file system lacks O_TMPFILE (or /proc
// cannot name the file) a named temporary file is used from the start,
// which a catchable signal removes and SIGKILL leaves.
#pragma once

#include <string>

namespace frame {

class ReplacedFile {
 public:
  ReplacedFile() = default;
  ~ReplacedFile() { discard(); }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Creates the file the bytes go to; false when it cannot be created
  // (error()). From here on a signal that ends the run (hangup, interrupt,
  // termination, a broken pipe, the file-size limit) removes a named
  // temporary file before the process dies of it; signals that were ignored
  // at the start stay ignored.
  bool create(const std::string& path);
  // The file's descriptor; never 0, 1 or 2.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Gives the file the mode a new file would get (0666 less the umask),
  // syncs, names, closes and renames it into place; the caller has written
  // everything. False on any failure (error()).
  bool commit();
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
  std::string path_;     // the target
  std::string tmpName_;  // empty while the file is unnamed
  bool committed_ = false;
  int error_ = 0;
};

}  // namespace frame
