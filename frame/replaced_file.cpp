#include "replaced_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace frame {

namespace {

// The temporary file a fatal signal removes; a fixed buffer, as the handler
// may only make async-signal-safe calls.
char signalTmpName[4096];
volatile sig_atomic_t signalTmpSet = 0;

void removeTmpAndDie(int sig) {
  if (signalTmpSet) ::unlink(signalTmpName);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void removeOnSignals(const std::string& name) {
  if (name.size() >= sizeof signalTmpName) return;
  std::memcpy(signalTmpName, name.c_str(), name.size() + 1);
  signalTmpSet = 1;
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTmpAndDie;
    sigfillset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

bool ReplacedFile::create(const std::string& path) {
  std::string name = path + ".XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (fd <= STDERR_FILENO) {
    // A standard descriptor was closed and the file got it: move the file
    // off it, so that messages never land in it.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    if (high < 0) {
      ::unlink(name.c_str());
      errno = err;
      return false;
    }
    fd = high;
  }
  fd_ = fd;
  path_ = path;
  tmpName_ = name;
  removeOnSignals(name);
  return true;
}

bool ReplacedFile::commit() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd_, 0666 & ~mask) == 0;
  ok = ok && ::fsync(fd_) == 0;
  int err = ok ? 0 : errno;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmpName_.c_str(), path_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  committed_ = ok;
  if (!ok) {
    discard();
    errno = err;
  }
  return ok;
}

void ReplacedFile::discard() {
  signalTmpSet = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !tmpName_.empty()) ::unlink(tmpName_.c_str());
  tmpName_.clear();
}

}  // namespace frame
