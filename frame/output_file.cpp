#include "output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include "text.hpp"

namespace frame {

namespace {

// The error of an output that is one of the inputs.
constexpr int kIsInput = -1;

char signalTmpName[64];
volatile sig_atomic_t signalTmpSet = 0;

void removeTmpAndDie(int sig) {
  if (signalTmpSet) ::unlink(signalTmpName);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// From here on a catchable signal that ends the process removes the named
// temporary file, once there is one (publishTmpName).
void removeOnSignals() {
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTmpAndDie;
    sigfillset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

void publishTmpName(const std::string& name) {
  if (name.size() >= sizeof signalTmpName) return;
  signalTmpSet = 0;
  std::memcpy(signalTmpName, name.c_str(), name.size() + 1);
  signalTmpSet = 1;
}

// Moves a descriptor that took the place of a closed standard input,
// output or error above them; -1 (fd closed) on failure.
int offStandardDescriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  // Messages and warnings would land in the result file.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  ::close(fd);
  errno = err;
  return high;
}

// The path, "." and six random letters or digits, as mkstemp makes.
std::string randomTmpName(const std::string& path) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // A name taken already is tried again; the clock and pid only spread.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(::getpid()) << 32;
    for (unsigned char& b : bytes) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string name = path + ".";
  for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
  return name;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The directory that holds path: "." for a name without one.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor a path such as "/dev/stdout" or "/dev/fd/3" names, or -1.
// Such a path is written through a copy of that descriptor, so the output
// goes where the shell pointed it, at its offset, as a redirection would.
int descriptorAlias(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  std::string_view rest;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"})
    if (path.starts_with(prefix)) rest = std::string_view(path).substr(prefix.size());
  // Digits only (no sign), few enough for an int.
  int64_t fd = 0;
  if (rest.empty() || rest.size() > 9 || rest[0] < '0' || rest[0] > '9' || !readDecimal(rest, fd))
    return -1;
  return static_cast<int>(fd);
}

// path with the symbolic links of its last component followed: the file
// that a replacement must take the place of. Empty with errno ELOOP when
// the links go round.
std::string followLinks(const std::string& path) {
  std::string cur = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(cur.c_str(), link.data(), link.size());
    if (n < 0) return cur;
    link.resize(static_cast<size_t>(n));
    cur = link.starts_with('/') ? link : directoryOf(cur) + "/" + link;
  }
  errno = ELOOP;
  return {};
}

// True when one of the inputs is the file st describes.
bool isAnInput(const struct stat& out, std::span<const char* const> inputs) {
  for (const char* in : inputs) {
    struct stat st;
    const bool standard = in[0] == '-' && in[1] == '\0';
    if ((standard ? ::fstat(STDIN_FILENO, &st) : ::stat(in, &st)) != 0) continue;
    if (st.st_dev == out.st_dev && st.st_ino == out.st_ino) return true;
  }
  return false;
}

}  // namespace

bool OutputFile::compressed() const { return path_.ends_with(".gz") || path_.ends_with(".bgz"); }

const char* OutputFile::errorText() const {
  return error_ == kIsInput ? "input file is output file" : std::strerror(error_);
}

bool OutputFile::failed(int err) {
  if (error_ == 0) error_ = err;
  return false;
}

bool OutputFile::create(const std::string& path, std::span<const char* const> inputs) {
  path_ = path;
  if (const int alias = descriptorAlias(path_); alias >= 0) {
    standardOutput_ = alias == STDOUT_FILENO;
    const int fd = ::fcntl(alias, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd < 0) return failed(errno);
    return openInPlace(fd, inputs);
  }
  target_ = followLinks(path_);
  if (target_.empty()) return failed(errno);
  struct stat st;
  if (::stat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) return failed(errno);
    return replaceRegular();  // a new file; a missing directory fails there
  }
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(errno);
    return openInPlace(offStandardDescriptors(fd), inputs);
  }
  if (isAnInput(st, inputs)) return failed(kIsInput);
  // A file the process may not write is not replaced behind its back.
  if (::access(target_.c_str(), W_OK) != 0) return failed(errno);
  existed_ = true;
  mode_ = st.st_mode;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  return replaceRegular();
}

bool OutputFile::openInPlace(int fd, std::span<const char* const> inputs) {
  if (fd < 0) return failed(errno);
  fd_ = fd;
  inPlace_ = true;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return failed(errno);
  // A device such as /dev/null may be an input and the output at once.
  if (!S_ISCHR(st.st_mode) && isAnInput(st, inputs)) return failed(kIsInput);
  return true;
}

bool OutputFile::replaceRegular() {
  // An unnamed file in the target's directory: nothing to leave behind
  // whatever ends the process, until commit() names it.
  // It is named through /proc/self/fd; without /proc (a bare chroot) only
  // a privileged process could name it, so a named file is used there.
  int fd = ::open(directoryOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fd = offStandardDescriptors(fd);
    if (fd < 0) return failed(errno);
    if (::access(procPath(fd).c_str(), F_OK) == 0) {
      fd_ = fd;
      removeOnSignals();
      return true;
    }
    ::close(fd);
  }
  // A file system (or kernel) without O_TMPFILE: a named temporary file.
  std::string name = target_ + ".XXXXXX";
  fd = ::mkstemp(name.data());
  if (fd < 0) return failed(errno);
  fd = offStandardDescriptors(fd);
  if (fd < 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return failed(err);
  }
  fd_ = fd;
  tmpName_ = name;
  publishTmpName(name);
  removeOnSignals();
  return true;
}

int OutputFile::linkUnnamed(const char* name) {
  const std::string self = procPath(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

bool OutputFile::nameUnnamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomTmpName(target_);
    const int err = linkUnnamed(name.c_str());
    if (err == 0) {
      tmpName_ = name;
      publishTmpName(name);
      return true;
    }
    error_ = err;
    if (err != EEXIST) break;
  }
  return false;
}

bool OutputFile::commit() {
  if (inPlace_) {
    const int fd = fd_;
    fd_ = -1;
    committed_ = true;
    return ::close(fd) == 0 || failed(errno);
  }
  if (existed_) {
    // The owner first: changing it may clear the set-id bits of the mode.
    // Where the process may not give the file away it keeps the owner it
    // has, and the mode then leaves out the set-id bits.
    const bool owned = ::fchown(fd_, uid_, gid_) == 0;
    if (::fchmod(fd_, mode_ & (owned ? 07777 : 0777)) != 0) return failed(errno);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) return failed(errno);
  }
  if (::fsync(fd_) != 0) return failed(errno);
  if (tmpName_.empty()) {
    // Complete. With no result yet it takes the result's name in one step;
    // else a name beside it, and the rename right after (the one moment a
    // SIGKILL leaves a file: the whole new output under that name).
    const int err = linkUnnamed(target_.c_str());
    if (err != 0 && err != EEXIST) return failed(err);
    if (err == 0) committed_ = true;
    if (err == EEXIST && !nameUnnamed()) return false;
  }
  if (!committed_ && ::rename(tmpName_.c_str(), target_.c_str()) != 0) return failed(errno);
  committed_ = true;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed(errno);
  return true;
}

void OutputFile::discard() {
  signalTmpSet = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !tmpName_.empty()) ::unlink(tmpName_.c_str());
  tmpName_.clear();
}

}  // namespace frame
