#include "tools/varpin/result_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace varpin {

namespace {

char signalTmpName[64];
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
    struct sigaction sa{};
    sa.sa_handler = removeTmpAndDie;
    sigfillset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

bool ResultFile::create(const char* path) {
  std::string name = std::string(path) + ".XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  if (fd <= STDERR_FILENO) {
    // Standard input, output or error was closed, and the table got its
    // descriptor: messages and warnings would land in the result file.
    // Move the table off it; writes to a closed standard output then fail.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (high < 0) {
      ::unlink(name.c_str());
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

bool ResultFile::commit(frame::Output& out) {
  bool ok = out.flush();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ok && ::fchmod(fd_, 0666 & ~mask) == 0;
  ok = ok && ::fsync(fd_) == 0;
  const int fd = fd_;
  fd_ = -1;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmpName_.c_str(), path_.c_str()) == 0;
  committed_ = ok;
  return ok;
}

void ResultFile::discard() {
  signalTmpSet = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !tmpName_.empty()) ::unlink(tmpName_.c_str());
  tmpName_.clear();
}

}  // namespace varpin
