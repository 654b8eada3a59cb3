// The command line of a tool: options first, in short and long forms, then
// the two input paths; words after the inputs are ignored (those that look
// like options are counted, for a note).
//
//   -@ N, --threads N      worker threads (a whole number from 1 to kMaxThreads)
//   -o FILE, --output FILE where the result goes (the tool says what that is)
//   -T FILE, --reference FILE  only for tools that take a reference
//   --lowqual TEXT         only for tools that look for low-quality lines
//   --parse-vcf            only for tools that can read VCF fields
//   -h, --help             the help text on standard output
//   --version              the program, the suite's version, the libraries
//   --                     ends the options; the next word is an input
//
// A short option's value may follow it in the same word (-@4, -oout.fa) and
// flags may be grouped (-h@4); a long option's value may follow '=' (--threads=4).
// Options are read only before the first input: "-" alone is an input
// (standard input), and so is every word after the first input.
#pragma once

#include <string>
#include <string_view>

namespace frame {

inline constexpr unsigned kMaxThreads = 1024;
inline constexpr unsigned kDefaultThreads = 4;

// What one tool's command line accepts beyond the common options, and its
// texts.
struct CommandLine {
  // The usage message: printed alone when an input is missing and after
  // the complaint about a bad option.
  std::string_view usage;
  // The help text's first line after "Usage: " and the lines about what the
  // tool does and reads, each ending in a line feed.
  std::string_view synopsis;
  std::string_view about;
  // The formats each input may be in, and one example command line, each
  // line ending in a line feed.
  std::string_view inputs;
  std::string_view example;
  // What -o FILE means for this tool.
  std::string_view outputHelp;
  // True when -o names the file that the frame writes the run's standard
  // output records to (the frame replaces FILE with it at the end of the
  // run); false when the tool writes FILE itself.
  bool outputIsRecords = false;
  // -T/--reference FILE is accepted.
  bool takesReference = false;
  // --lowqual TEXT is accepted: the text that marks a low-quality line.
  bool takesLowqual = false;
  // --parse-vcf is accepted: VCF fields read through htslib's parser;
  // its help lines, each ending in a line feed.
  bool takesParseVcf = false;
  std::string_view parseVcfHelp = {};
};

// The text that marks a low-quality line unless --lowqual names another.
inline constexpr std::string_view kDefaultLowqual = "LOWQUAL";

// The parsed command line.
struct Options {
  unsigned threads = kDefaultThreads;
  const char* output = nullptr;                // -o; nullptr when not given
  const char* reference = nullptr;             // -T; nullptr when not given
  std::string_view lowqual = kDefaultLowqual;  // --lowqual; never empty
  bool parseVcf = false;                       // --parse-vcf
  const char* inputs[2] = {nullptr, nullptr};
  int inputCount = 0;    // 0, 1 or 2
  bool help = false;     // -h met: nothing after it was read
  bool version = false;  // --version met: nothing after it was read
  std::string error;     // not empty: what is wrong (the first problem)
  // Words after the two inputs that begin with '-' (and are not "-" alone):
  // options given too late, ignored.
  uint64_t ignoredOptions = 0;
  const char* firstIgnoredOption = nullptr;
};

// Parses argv[1] to argv[argc - 1]. threads starts at defaultThreads.
Options parseOptions(int argc, char* const* argv, const CommandLine& cli, unsigned defaultThreads);

// kDefaultThreads, or the number of cores this process may run on (its CPU
// affinity) when that is smaller.
unsigned defaultThreadCount();

// True for the input path that means standard input.
inline bool isStandardInput(const char* path) { return path[0] == '-' && path[1] == '\0'; }
// True for the -o path that means standard output.
inline bool isStandardOutput(const char* path) { return isStandardInput(path); }

// The help text: usage, what the tool does, every option.
std::string helpText(const CommandLine& cli);
// "<program> (Quorvel) <version>" and the inflaters and libraries built in,
// htslib with the version it reports.
std::string versionText(std::string_view program);

}  // namespace frame
