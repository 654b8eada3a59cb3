// Where a run's output file goes, opened so that it never harms what it
// names.
//
// A regular file, or a path where there is none yet, is replaced when the
// run completes: the bytes go to an unnamed file in the target's directory
// (O_TMPFILE), named only when complete, as the target itself when there is
// none yet, else under a temporary name beside it that is renamed over it at
// once. A failed or interrupted run never loses or truncates an earlier
// file, and whatever ends the process (SIGKILL included) leaves no other
// file, but for the instant between that link and the rename. Where the
// file system lacks O_TMPFILE (or /proc cannot name the file) a named
// temporary file is used from the start, which a catchable signal removes
// and SIGKILL leaves. The replacement keeps the old file's mode (and owner,
// where the process may set it). Symbolic links are followed: the file they
// lead to is replaced, the link stays.
//
// Anything else (a character device, a FIFO, a socket, standard output as
// "-", /dev/stdout or /dev/fd/N) is written in place and in order, with no
// temporary file. A directory, a missing directory, a place the process may
// not write and a file that is also one of the run's inputs are refused.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

namespace frame {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens where the bytes go; false when the target is refused or cannot be
  // opened (errorText()). inputs are the run's input paths ("-" is standard
  // input): an output that is the same file as one of them, through any
  // path or link, is refused. From here on a signal that ends the run
  // (hangup, interrupt, termination, a broken pipe, the file-size limit)
  // removes a named temporary file before the process dies of it; signals
  // that were ignored at the start stay ignored. A FIFO blocks here until it
  // has a reader.
  bool create(const std::string& path, std::span<const char* const> inputs = {});
  // The file's descriptor; never 0, 1 or 2.
  int fd() const { return fd_; }
  // The path as given.
  const std::string& path() const { return path_; }
  // True when the path ends in ".gz" or ".bgz": the bytes are to be written
  // BGZF-compressed (Output::compressBgzf).
  bool compressed() const;
  // True when the bytes are written in place (not a regular file).
  bool inPlace() const { return inPlace_; }
  // True when the path names standard output ("-", /dev/stdout, /dev/fd/1).
  bool isStandardOutput() const { return standardOutput_; }
  // Puts the file in place: a replacement gets the old file's mode (or, for
  // a new file, 0666 less the umask), is synced, named, closed and renamed
  // over the target; a file written in place is closed. The caller has
  // written everything. False on any failure (errorText()).
  bool commit();
  // Removes the temporary file unless it was committed.
  void discard();
  // Why create() or commit() failed: the system's error text, or that the
  // output is an input.
  const char* errorText() const;

 private:
  bool openInPlace(int fd, std::span<const char* const> inputs);
  bool replaceRegular();
  // Links the unnamed file in as `name`: 0, or the system's error number.
  int linkUnnamed(const char* name);
  // Links it in under a new temporary name (tmpName_).
  bool nameUnnamed();
  bool failed(int err);

  int fd_ = -1;
  std::string path_;     // as given
  std::string target_;   // path_ with its symbolic links followed
  std::string tmpName_;  // empty while the file is unnamed
  bool inPlace_ = false;
  bool standardOutput_ = false;
  bool existed_ = false;  // target_ was a regular file: keep its mode and owner
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool committed_ = false;
  int error_ = 0;  // errno, or -1: the output is an input
};

}  // namespace frame
