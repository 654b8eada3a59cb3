#include "run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "open.hpp"
#include "text.hpp"

namespace frame {

namespace {

// The names of standard input through the file system; opened while it was
// closed they would reach the /dev/null put in its place.
bool namesStandardInput(const char* path) {
  for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"})
    if (std::strcmp(path, name) == 0) return true;
  return false;
}

}  // namespace

Run::Run(const char* program, int argc, char** argv)
    : program_(program),
      argc_(argc),
      argv_(argv),
      out_(STDOUT_FILENO),
      pool_(std::make_unique<Pool>(0)) {
  // A reader that goes away (| head) is a failed write, said on standard
  // error with status 1, not a silent death by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // A closed standard descriptor would be the next file opened (an input,
  // -o's file), which "-" or a message would then read or write. Each is
  // filled with /dev/null opened the other way round, so that reading
  // standard input or writing standard output or error fails as on the
  // closed descriptor ("Bad file descriptor").
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) stdinClosed_ = true;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

std::pair<const char*, const char*> Run::requireInputs(const CommandLine& cli) {
  options_ = parseOptions(argc_, argv_, cli, defaultThreadCount());
  if (!options_.error.empty()) {
    note(options_.error);
    message(cli.usage);
    tryHelp();
    endRun(true);
  }
  if (options_.help || options_.version) {
    message(options_.help ? helpText(cli) : versionText(program_));
    endRun();
  }
  if (options_.inputCount < 2) {
    message(cli.usage);
    tryHelp();
    endRun(true);
  }
  if (options_.ignoredOptions > 0) {
    std::string first;
    appendExcerpt(first, options_.firstIgnoredOption);
    std::string_view synopsis = cli.synopsis;
    while (!synopsis.empty() && synopsis.back() == '\n') synopsis.remove_suffix(1);
    notes_.push_back(Noted{"words after the two inputs look like options and were ignored",
                           "first " + first, 0, options_.ignoredOptions,
                           "options go before the inputs: " + std::string(synopsis)});
  }
  pool_ = std::make_unique<Pool>(options_.threads > 1 ? options_.threads : 0);
  readOptions_.threads = static_cast<int>(options_.threads);
  readOptions_.pool = pool_.get();
  if (options_.reference != nullptr) readOptions_.reference = options_.reference;
  if (options_.output != nullptr && cli.outputIsRecords) openRecordsFile(options_.output);
  return {options_.inputs[0], options_.inputs[1]};
}

void Run::tryHelp() { std::fprintf(stderr, "Try '%s --help'.\n", program_); }

void Run::openOutput(OutputFile& file, const char* path) {
  // -T's reference is read too.
  const char* const all[] = {options_.inputs[0], options_.inputs[1], options_.reference};
  const std::span<const char* const> inputs(all, options_.reference != nullptr ? 3 : 2);
  if (!file.create(path, inputs)) {
    reportCause(path, file.errorText());
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
}

void Run::openRecordsFile(const char* path) {
  // "-" is standard output, where the records go anyway.
  if (isStandardOutput(path)) return;
  recordsFile_ = std::make_unique<OutputFile>();
  openOutput(*recordsFile_, path);
  messages_ = std::make_unique<Output>(STDOUT_FILENO, 4096);
  if (!out_.flush()) stdoutFailed();
  out_.redirect(recordsFile_->fd());
  if (recordsFile_->compressed() && !out_.compressBgzf(*pool_)) {
    reportCause(path, std::strerror(out_.error()));
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
  atEnd([this] { recordsFile_->discard(); });
}

void Run::commitRecordsFile() {
  if (!out_.finish()) recordsFailed();
  if (!recordsFile_->commit()) {
    reportCause(recordsFile_->path(), recordsFile_->errorText());
    status_ = 1;
  }
}

Input& Run::openInput(const char* path, InputKind kind) { return open(path, false, kind); }
Input& Run::openMapped(const char* path, InputKind kind) { return open(path, true, kind); }
Input& Run::open(const char* path, bool mapped, InputKind kind) {
  // Between the tool's loops: the workers lent to an input read to its
  // end come back for what follows.
  pool_->reclaim();
  const bool standardInput = isStandardInput(path);
  int fd = -1;
  if (stdinClosed_ && (standardInput || namesStandardInput(path)))
    errno = EBADF;  // descriptor 0 is now /dev/null, not standard input
  else if (standardInput)
    fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  else
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reportCause(path, std::strerror(errno));
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
  // Warnings of the decoded lines name the input, which exists only once
  // the source does.
  auto named = std::make_shared<const Input*>(nullptr);
  Opened opened = openDescriptor(fd, path, kind, readOptions_, mapped,
                                 [this, named](uint64_t line, std::string_view what) {
                                   if (*named) warn(**named, line, what);
                                 });
  if (opened.reading == Reading::kFailed) {
    reportCause(path, opened.failure);
    message(kOpenFailurePrefix, std::string(path) + "\n");
    endRun(true);
  }
  const bool watched = opened.reading == Reading::kMappedFile;
  inputs_.push_back(std::move(opened).input(path));
  *named = inputs_.back().get();
  // Every write of standard output first looks at the mapped files.
  if (watched)
    out_.setCheck(
        [](void* self) {
          for (auto& input : static_cast<Run*>(self)->inputs_)
            if (!input->unchanged()) return false;
          return true;
        },
        this);
  return *inputs_.back();
}

void Run::readFailed(const Input& in) {
  // The output held back for a changed input is dropped; the message goes
  // on a line of its own.
  if (in.changed()) {
    out_.setCheck(nullptr, nullptr);
    if (!out_.atLineStart()) out_.put('\n');
  }
  if (const char* why = in.sourceError()) reportCause(in.path(), why);
  message(kReadFailurePrefix, in.path() + "\n");
  endRun(true);
}

void Run::reportCause(std::string_view path, std::string_view why) {
  std::string s = program_;
  s += ": ";
  appendPath(s, path);
  s += ": ";
  s += why;
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), stderr);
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
  appendPath(s, in.path());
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

void Run::addNote(std::string_view what, const Input& in, uint64_t line, uint64_t count,
                  std::string_view hint) {
  if (count == 0) return;
  for (Noted& n : notes_) {
    if (n.what != what) continue;
    if (n.line != 0 && n.where == in.path() && line < n.line) n.line = line;
    n.count += count;
    return;
  }
  notes_.push_back(Noted{std::string(what), in.path(), line, count, std::string(hint)});
}

void Run::printNotes() {
  for (const Noted& n : notes_) {
    std::string s = program_;
    s += ": note: ";
    s += n.what;
    s += " (";
    s += std::to_string(n.count);
    s += "; ";
    if (n.line != 0) {
      s += "first at ";
      appendPath(s, n.where);
      s += ':';
      s += std::to_string(n.line);
    } else {
      s += n.where;
    }
    s += "): ";
    s += n.hint;
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
  notes_.clear();
}

void Run::keepGoingAfterStdoutFailure() { keepGoing_ = true; }

void Run::messagesToStandardError() {
  if (!out_.flush()) stdoutFailed();
  out_.redirect(STDERR_FILENO);
}

void Run::failIfInputChanged() {
  if (!out_.held()) return;
  // Not a write failure: a mapped input changed before the write.
  for (auto& in : inputs_)
    if (in->changed()) readFailed(*in);
}

void Run::recordsFailed() {
  failIfInputChanged();
  if (!recordsFile_) return stdoutFailed();
  const int err = out_.error();
  reportCause(recordsFile_->path(), std::strerror(err ? err : EIO));
  closeAll();
  std::_Exit(1);
}

void Run::stdoutFailed() {
  if (!messages_) failIfInputChanged();
  status_ = 1;
  if (!stdoutReported_) {
    stdoutReported_ = true;
    const int err = (messages_ ? *messages_ : out_).error();
    std::fprintf(stderr, "%s: error writing standard output: %s\n", program_,
                 std::strerror(err ? err : EIO));
  }
  if (keepGoing_) return;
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
  printNotes();
  closeAll();
  std::fflush(stderr);
  std::_Exit(status_);
}

}  // namespace frame
