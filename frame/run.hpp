// The run of one tool: its arguments, opening its inputs, fixed messages on
// standard output, warnings on standard error, out of memory, and the end
// of the run with its exit status.
//
// Every tool has the same shape:
//   int main(int argc, char** argv) {
//     frame::Run run("tool", argc, argv);
//     run.execute([&] {
//       auto [a, b] = run.requireInputs(kCommandLine);
//       run.readAll(run.openInput(a), seqTrim, body);
//       ...
//     });
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input.hpp"
#include "input_kind.hpp"
#include "notes.hpp"
#include "options.hpp"
#include "output.hpp"
#include "output_file.hpp"
#include "pool.hpp"

namespace frame {

inline constexpr std::string_view kOpenFailurePrefix = "Error happened in opening ";
inline constexpr std::string_view kReadFailurePrefix = "Error happened in reading ";

// Per-line warnings printed before the rest are only counted.
inline constexpr uint64_t kWarningLimit = 100;

class Run {
 public:
  // Fills closed standard descriptors (0 to 2) with /dev/null so that no
  // input or output lands on them; reading or writing them still fails.
  Run(const char* program, int argc, char** argv);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs body, then ends the run (endRun). Running out of memory anywhere in
  // body ends the run with "<program>: out of memory" and status 1 instead
  // of an abort.
  template <class Body>
  [[noreturn]] void execute(Body&& body) {
    try {
      body();
    } catch (const std::bad_alloc&) {
      note("out of memory");
      endRun(true);
    }
    endRun();
  }

  // Reads the command line (options.hpp) and returns the two input paths.
  // With fewer than two inputs it prints cli.usage unchanged on standard
  // output and ends the run with status 1; a bad option or value gets
  // "<program>: <what is wrong>" on standard error before that, and either
  // gets "Try '<program> --help'." on standard error after it. Words after
  // the inputs that look like options give a note. -h and
  // --version print their texts on standard output and end the run with
  // status 0. With -o FILE and cli.outputIsRecords, out() writes to FILE
  // from here on (openOutput), put in place when the run ends without
  // failure (endRun(false)); "-o -" leaves the records on standard output.
  std::pair<const char*, const char*> requireInputs(const CommandLine& cli);

  // Opens an output file of the run (output_file.hpp), checked against the
  // two inputs and -T's reference; on failure prints the open-failure message with the path
  // and ends the run with status 1.
  void openOutput(OutputFile& file, const char* path);

  // The options, once requireInputs has returned: the worker thread count
  // (1 or more), -o's and -T's files (nullptr when not given), --lowqual's
  // text and --parse-vcf.
  unsigned threads() const { return options_.threads; }
  const char* outputPath() const { return options_.output; }
  const char* reference() const { return options_.reference; }
  std::string_view lowqual() const { return options_.lowqual; }
  bool parseVcf() const { return options_.parseVcf; }
  // The run's worker threads (pool.hpp), once requireInputs has returned:
  // -@'s count, none at -@ 1, less those lent to a library. Every thread
  // of the run is the main thread, one of these, or one lent.
  Pool& pool() { return *pool_; }

  // Opens path for reading; on failure prints the open-failure message with
  // the path and ends the run with status 1. The input stays open until the
  // end of the run. A gzip-compressed file (one or more members) is read
  // inflated, transparently (gzip.hpp). The path "-" is standard input.
  // SAM, BAM, CRAM and BCF are decoded into text lines when the kind says
  // the input may be one, and BGZF text is inflated on readOptions().threads
  // threads (open.hpp). When standard input was closed at the
  // start, "-" (and /dev/stdin) is an open failure ("Bad file
  // descriptor").
  Input& openInput(const char* path, InputKind kind = InputKind::kText);
  // How inputs opened from now on are read (threads, CRAM reference).
  ReadOptions& readOptions() { return readOptions_; }

  // openInput for an input whose lines the tool keeps to the end of the run,
  // or reads whole at once: a regular, uncompressed, non-empty file is
  // mapped whole (Input::mapped()) and its lines handed out without a copy;
  // any other input is read as by openInput with the same kind. A mapped file that shrinks or
  // changes while the run reads it ends the run as a read failure of it, found before the next
  // write of standard output (so none of its changed bytes goes out) or at the end; one replaced by
  // a rename is read to the end as it was.
  Input& openMapped(const char* path, InputKind kind = InputKind::kText);

  // forEachLine, ending the run with the read-failure message on a read error.
  template <class Body>
  void readAll(Input& in, Trim trim, Body&& body) {
    if (!forEachLine(in, trim, std::forward<Body>(body))) readFailed(in);
  }
  // The read-failure message on standard output, and "<program>: <file>:
  // <what>" on standard error when the input can say what; status 1.
  [[noreturn]] void readFailed(const Input& in);
  // The cause of a failure: "<program>: <path>: <why>" on standard error.
  // Here and in warnings the path's control bytes are escaped (appendPath).
  void reportCause(std::string_view path, std::string_view why);

  // "<program>: <file>:<line>: <what>" on standard error; marks the run as
  // having skipped something (exit status 1). Past kWarningLimit warnings
  // only a count is kept, reported once at the end.
  void warn(const Input& in, std::string_view what);
  void warn(const Input& in, uint64_t line, std::string_view what);
  // True once further warnings are only counted: a caller may then skip
  // composing their text.
  bool warningsMuted() const { return warnings_ >= kWarningLimit; }
  // A warning not tied to one line: "<program>: <what>"; status 1.
  void note(std::string_view what);

  // Notes (notes.hpp): `count` lines of `in` gave the note `what`, the first
  // of them line `line`. Notes with one `what` are one kind: their counts
  // add up and the first line is the smallest given for the same input.
  // At the end of the run, on every path, each kind is one line on standard
  // error, in the order the kinds were first given:
  //   "<program>: note: <what> (<count>; first at <file>:<line>): <hint>"
  // A note changes neither the output nor the exit status.
  void addNote(std::string_view what, const Input& in, uint64_t line, uint64_t count,
               std::string_view hint);
  void addNote(std::string_view what, const Input& in, const NoteTally& t, std::string_view hint) {
    if (t.count > 0) addNote(what, in, t.first, t.count, hint);
  }

  // The run's records: standard output, or -o's file (requireInputs),
  // buffered. A failed write ends the run: a message on standard error and
  // status 1. SIGPIPE is ignored from the start of the run, so a closed
  // pipe is such a failure and not the end of the process.
  //
  // After keepGoingAfterStdoutFailure(), for a run whose product is a file
  // and not standard output, a failed write only gives the message (once)
  // and status 1, and the run goes on.
  void keepGoingAfterStdoutFailure();
  // From here on the run's messages go to standard error: for a tool whose
  // product goes to standard output ("-o -").
  void messagesToStandardError();
  Output& out() { return out_; }
  void write(std::string_view s) {
    if (!out_.write(s)) recordsFailed();
  }
  void put(char c) {
    if (!out_.put(c)) recordsFailed();
  }
  // A fixed message on standard output (never -o's file), written at once.
  void message(std::string_view s);
  void message(std::string_view prefix, std::string_view text);
  // A failed write of standard output (returns only in keep-going mode).
  void stdoutFailed();
  // A failed write of the records: a changed mapped input's read failure,
  // else as stdoutFailed(), or, for -o's file, its error and the end.
  void recordsFailed();

  // Runs at the end of the run, on every path, the last added first.
  void atEnd(std::function<void()> f) { atEnd_.push_back(std::move(f)); }

  // Ends the run: flushes standard output, closes the inputs (last opened
  // first), runs the atEnd actions and exits with status 1 if the run
  // failed, skipped something or was given failure, else 0.
  [[noreturn]] void endRun(bool failure = false);

 private:
  void closeAll();
  // After a usage failure: "Try '<program> --help'." on standard error.
  void tryHelp();
  void printNotes();
  Input& open(const char* path, bool mapped, InputKind kind = InputKind::kText);
  void openRecordsFile(const char* path);
  void commitRecordsFile();
  // When out_ held its bytes back because a mapped input changed: that
  // input's read failure (does not return).
  void failIfInputChanged();

  const char* program_;
  int argc_;
  char** argv_;
  int status_ = 0;
  uint64_t warnings_ = 0;
  bool keepGoing_ = false;
  bool stdoutReported_ = false;
  bool stdinClosed_ = false;  // standard input was closed at the start ("-" cannot open)
  Output out_;                // the records, and the messages unless -o took out_ away
  Options options_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<OutputFile> recordsFile_;  // -o's file, when out_ writes it
  std::unique_ptr<Output> messages_;         // then standard output, for the messages
  std::vector<std::unique_ptr<Input>> inputs_;
  std::vector<std::function<void()>> atEnd_;
  ReadOptions readOptions_;
  struct Noted {
    std::string what;
    std::string where;  // the input's path, or what the note quotes
    uint64_t line = 0;  // 0: `where` is not an input
    uint64_t count = 0;
    std::string hint;
  };
  std::vector<Noted> notes_;
};

}  // namespace frame
