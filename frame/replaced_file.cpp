#include "replaced_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace frame {

namespace {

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

}  // namespace

bool ReplacedFile::create(const std::string& path) {
  path_ = path;
  // An unnamed file in the result's directory: nothing to leave behind
  // whatever ends the process, until commit() names it.
  // It is named through /proc/self/fd; without /proc (a bare chroot) only
  // a privileged process could name it, so a named file is used there.
  int fd = ::open(directoryOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fd = offStandardDescriptors(fd);
    if (fd < 0) {
      error_ = errno;
      return false;
    }
    if (::access(procPath(fd).c_str(), F_OK) == 0) {
      fd_ = fd;
      removeOnSignals();
      return true;
    }
    ::close(fd);
  }
  // A file system (or kernel) without O_TMPFILE: a named temporary file.
  std::string name = path_ + ".XXXXXX";
  fd = ::mkstemp(name.data());
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd = offStandardDescriptors(fd);
  if (fd < 0) {
    error_ = errno;
    ::unlink(name.c_str());
    return false;
  }
  fd_ = fd;
  tmpName_ = name;
  publishTmpName(name);
  removeOnSignals();
  return true;
}

int ReplacedFile::linkUnnamed(const char* name) {
  const std::string self = procPath(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

bool ReplacedFile::nameUnnamed() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomTmpName(path_);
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

bool ReplacedFile::commit() {
  auto failed = [&](int err) {
    if (error_ == 0) error_ = err;
    return false;
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) return failed(errno);
  if (tmpName_.empty()) {
    // Complete. With no result yet it takes the result's name in one step;
    // else a name beside it, and the rename right after (the one moment a
    // SIGKILL leaves a file: the whole new table under that name).
    const int err = linkUnnamed(path_.c_str());
    if (err != 0 && err != EEXIST) return failed(err);
    if (err == 0) committed_ = true;
    if (err == EEXIST && !nameUnnamed()) return false;
  }
  if (!committed_ && ::rename(tmpName_.c_str(), path_.c_str()) != 0) return failed(errno);
  committed_ = true;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed(errno);
  return true;
}

void ReplacedFile::discard() {
  signalTmpSet = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !tmpName_.empty()) ::unlink(tmpName_.c_str());
  tmpName_.clear();
}

}  // namespace frame
