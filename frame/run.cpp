#include "run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gzip.hpp"

namespace frame {


Run::Run(const char* program, int argc, char** argv)
    : program_(program), argc_(argc), argv_(argv), out_(STDOUT_FILENO) {}

std::pair<const char*, const char*> Run::requireInputs(const CommandLine& cli) {
  options_ = parseOptions(argc_, argv_, cli, defaultThreadCount());
  if (!options_.error.empty()) {
    note(options_.error);
    message(cli.usage);
    endRun(true);
  }
  if (options_.help || options_.version) {
    message(options_.help ? helpText(cli) : versionText(program_));
    endRun();
  }
  if (options_.inputCount < 2) {
    message(cli.usage);
    endRun(true);
  }
  if (options_.output != nullptr && cli.outputIsRecords) openRecordsFile(options_.output);
  return {options_.inputs[0], options_.inputs[1]};
}

void Run::openRecordsFile(const char* path) {
  recordsFile_ = std::make_unique<ReplacedFile>();
  if (!recordsFile_->create(path)) {
    std::fprintf(stderr, "%s: %s: %s\n", program_, path, std::strerror(errno));
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
  messages_ = std::make_unique<Output>(STDOUT_FILENO, 4096);
  if (!out_.flush()) stdoutFailed();
  out_.redirect(recordsFile_->fd());
  atEnd([this] { recordsFile_->discard(); });
}

void Run::commitRecordsFile() {
  if (!out_.flush()) recordsFailed();
  if (!recordsFile_->commit()) {
    std::fprintf(stderr, "%s: %s: %s\n", program_, recordsFile_->path().c_str(),
                 std::strerror(errno));
    status_ = 1;
  }
}

Input& Run::openInput(const char* path) { return open(path, false); }
Input& Run::openMapped(const char* path) { return open(path, true); }
Input& Run::open(const char* path, bool mapped) {
  const bool standardInput = isStandardInput(path);
  int fd = standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                         : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
  if (standardInput && ::lseek(fd, 0, SEEK_CUR) > 0) {
    // A file read part way already: the rest of it, from where it stands.
    inputs_.push_back(std::make_unique<Input>(
        std::make_unique<SniffSource>(std::make_unique<FdSource>(fd)), path));
    return *inputs_.back();
  }
  if (mapped) {
    if (auto in = mapPlainFile(fd, path)) {
      ::close(fd);
      inputs_.push_back(std::move(in));
      return *inputs_.back();
    }
  }
  OpenedSource src = openSource(fd);
  auto in = std::make_unique<Input>(std::move(src.source), path);
  in->setSizeHint(src.size_hint);
  inputs_.push_back(std::move(in));
  return *inputs_.back();
}

void Run::readFailed(const Input& in) {
  if (const char* why = in.sourceError())
    std::fprintf(stderr, "%s: %s: %s\n", program_, in.path().c_str(), why);
  message(kReadFailurePrefix, in.path() + "\n");
  endRun(true);
}

void Run::message(std::string_view s) {
  Output& m = messages_ ? *messages_ : out_;
  if (!m.write(s) || !m.flush()) stdoutFailed();
}

void Run::message(std::string_view prefix, std::string_view text) {
  Output& m = messages_ ? *messages_ : out_;
  if (!m.write(prefix) || !m.write(text) || !m.flush()) stdoutFailed();
}

void Run::warn(const Input& in, std::string_view what) { warn(in, in.lineNumber(), what); }

void Run::warn(const Input& in, uint64_t line, std::string_view what) {
  status_ = 1;
  ++warnings_;
  if (warnings_ > kWarningLimit) return;
  std::string s;
  s.reserve(in.path().size() + what.size() + 48);
  s += program_;
  s += ": ";
  s += in.path();
  s += ':';
  char tmp[24];
  s.append(tmp, frame::writeDecimal(tmp, static_cast<int64_t>(line)));
  s += ": ";
  s += what;
  s += '\n';
  if (warnings_ == kWarningLimit) {
    s += program_;
    s += ": further warnings are counted, not shown\n";
  }
  std::fwrite(s.data(), 1, s.size(), stderr);
}

void Run::note(std::string_view what) {
  status_ = 1;
  std::fprintf(stderr, "%s: %.*s\n", program_, static_cast<int>(what.size()), what.data());
}

void Run::recordsFailed() {
  if (!recordsFile_) stdoutFailed();
  const int err = out_.error();
  std::fprintf(stderr, "%s: %s: %s\n", program_, recordsFile_->path().c_str(),
               std::strerror(err ? err : EIO));
  closeAll();
  std::_Exit(1);
}

void Run::stdoutFailed() {
  int err = (messages_ ? *messages_ : out_).error();
  std::fprintf(stderr, "%s: error writing standard output: %s\n", program_,
               std::strerror(err ? err : EIO));
  closeAll();
  std::_Exit(1);
}

void Run::closeAll() {
  while (!inputs_.empty()) inputs_.pop_back();
  while (!atEnd_.empty()) {
    auto f = std::move(atEnd_.back());
    atEnd_.pop_back();
    f();
  }
}

void Run::endRun(bool failure) {
  if (failure) status_ = 1;
  if (!recordsFile_) {
    if (!out_.flush()) stdoutFailed();
  } else if (!failure) {
    commitRecordsFile();
  }
  if (warnings_ > kWarningLimit) {
    std::fprintf(stderr, "%s: %llu warnings in all, %llu not shown\n", program_,
                 static_cast<unsigned long long>(warnings_),
                 static_cast<unsigned long long>(warnings_ - kWarningLimit));
  }
  closeAll();
  std::fflush(stderr);
  std::_Exit(status_);
}

}  // namespace frame
