#include "options.hpp"

#include <getopt.h>
#include <htslib/hts.h>
#include <sched.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "text.hpp"

#ifdef QUORVEL_HAVE_ISAL
#include <isa-l.h>
#endif

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace frame {

namespace {

// The options by the value getopt_long gives them: the short ones by their
// letter, the long-only ones past any byte.
enum Option : int {
  kThreads = '@',
  kOutput = 'o',
  kHelp = 'h',
  kReference = 'T',
  kLowqual = 256,
  kParseVcf,
  kVersion,
};

// The option as the user spelled it, for a message: "-x", or "--name" of
// the word at argv[at] without its "=value".
std::string spelledAt(char* const* argv, int at, int letter) {
  const std::string_view word = argv[at];
  if (word.starts_with("--")) return std::string(word.substr(0, word.find('=')));
  return std::string("-") + static_cast<char>(letter);
}

// The long name of the option of value `val`.
std::string_view longName(const std::vector<struct option>& longs, int val) {
  for (const struct option& o : longs)
    if (o.name != nullptr && o.val == val) return o.name;
  return {};
}

// Stores the value of option o, given as `spelled`; false (with the
// problem in opts.error) when the value is bad.
bool setValue(Options& opts, int o, std::string_view spelled, const char* value) {
  if (o == kThreads) {
    // Digits only (no sign), from 1 to kMaxThreads.
    int64_t n = 0;
    if (value[0] < '0' || value[0] > '9' || !readDecimal(value, n) || n < 1 ||
        n > int64_t{kMaxThreads}) {
      opts.error = std::string(spelled) + ' ';
      appendExcerpt(opts.error, value);
      opts.error +=
          ": the thread count must be a whole number from 1 to " + std::to_string(kMaxThreads);
      return false;
    }
    opts.threads = static_cast<unsigned>(n);
    return true;
  }
  if (o == kLowqual) {
    if (value[0] == '\0') {
      opts.error = std::string(spelled) + ": the text is empty";
      return false;
    }
    opts.lowqual = value;
    return true;
  }
  if (value[0] == '\0') {
    opts.error = std::string(spelled) + ": the file name is empty";
    return false;
  }
  (o == kOutput ? opts.output : opts.reference) = value;
  return true;
}

}  // namespace

Options parseOptions(int argc, char* const* argv, const CommandLine& cli, unsigned defaultThreads) {
  Options opts;
  opts.threads = defaultThreads;
  // '+': the options end at the first input; ':': a missing value is told
  // from an unknown option, and nothing is printed (opterr).
  std::string shorts = "+:@:o:h";
  std::vector<struct option> longs = {{"threads", required_argument, nullptr, kThreads},
                                      {"output", required_argument, nullptr, kOutput},
                                      {"help", no_argument, nullptr, kHelp},
                                      {"version", no_argument, nullptr, kVersion}};
  if (cli.takesReference) {
    shorts += "T:";
    longs.push_back({"reference", required_argument, nullptr, kReference});
  }
  if (cli.takesLowqual) longs.push_back({"lowqual", required_argument, nullptr, kLowqual});
  if (cli.takesParseVcf) longs.push_back({"parse-vcf", no_argument, nullptr, kParseVcf});
  longs.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 0;  // a fresh scan, whatever an earlier one left
  for (;;) {
    // Every option but -h, which ends the scan, ends its word: each call
    // starts at the word argv[at].
    const int at = optind == 0 ? 1 : optind;
    const int o = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (o == -1) break;
    // The option met, also when its value is wrong (0: none is known).
    const int met = o == '?' || o == ':' ? optopt : o;
    const bool isLong = std::string_view(argv[at]).starts_with("--");
    const std::string spelled = spelledAt(argv, at, met);
    // A long option is taken only by its whole name, not by a prefix.
    if (isLong && (met == 0 || spelled.substr(2) != longName(longs, met))) {
      opts.error = "unknown option ";
      appendExcerpt(opts.error, spelled);
      return opts;
    }
    if (o == '?') {
      if (isLong) {
        opts.error = "option " + spelled + " takes no value";
      } else {
        opts.error = "unknown option ";
        appendExcerpt(opts.error, spelled);
      }
      return opts;
    }
    if (o == ':') {
      opts.error = "option " + spelled + " needs a value";
      return opts;
    }
    if (o == kHelp || o == kVersion) {
      (o == kHelp ? opts.help : opts.version) = true;
      return opts;
    }
    if (o == kParseVcf) {
      opts.parseVcf = true;
      continue;
    }
    if (!setValue(opts, o, spelled, optarg)) return opts;
  }
  int i = optind;
  for (; i < argc && opts.inputCount < 2; ++i) opts.inputs[opts.inputCount++] = argv[i];
  for (; i < argc; ++i) {
    if (argv[i][0] != '-' || argv[i][1] == '\0') continue;
    if (opts.ignoredOptions++ == 0) opts.firstIgnoredOption = argv[i];
  }
  if (opts.inputCount == 2 && isStandardInput(opts.inputs[0]) && isStandardInput(opts.inputs[1]))
    opts.error = "standard input (-) can be only one of the two inputs";
  return opts;
}

unsigned defaultThreadCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return kDefaultThreads;
  const int cores = CPU_COUNT(&set);
  if (cores < 1) return 1;
  return static_cast<unsigned>(cores) < kDefaultThreads ? static_cast<unsigned>(cores)
                                                        : kDefaultThreads;
}

std::string helpText(const CommandLine& cli) {
  std::string s = "Usage: ";
  s += cli.synopsis;
  s += cli.about;
  if (!cli.inputs.empty()) {
    s += "\nInputs:\n";
    s += cli.inputs;
  }
  s += "\nOptions:\n";
  s += "  -@, --threads N       worker threads (default 4, or the cores this process may\n"
       "                        use when fewer); -@ 1 runs in one thread\n";
  s += "  -o, --output FILE     ";
  s += cli.outputHelp;
  if (cli.takesReference)
    s += "  -T, --reference FILE  the reference FASTA for CRAM input (text inputs do not\n"
         "                        use it)\n";
  if (cli.takesLowqual)
    s += "      --lowqual TEXT    the text that marks a low-quality line (default LOWQUAL;\n"
         "                        case-sensitive), e.g. LowQual for GATK or bcftools filter\n";
  if (cli.takesParseVcf) s += cli.parseVcfHelp;
  s += "  -h, --help            print this help and exit\n"
       "      --version         print the version and the libraries built in, and exit\n"
       "  --                    end of the options (for an input whose name begins with -)\n"
       "\nOptions come before the inputs; words after the two inputs are ignored (a\n"
       "note on standard error names those that look like options).\n"
       "An input given as - is read from standard input.\n";
  if (!cli.example.empty()) {
    s += "\nExample:\n";
    s += cli.example;
  }
  s += "\nNotes on standard error point at input that is valid but likely not meant\n"
       "(a SAM file without its header, names that match nothing); they change\n"
       "neither the output nor the exit status.\n";
  s += "Exit status: 0 when the run completed and nothing was skipped, else 1.\n";
  return s;
}

std::string versionText(std::string_view program) {
  std::string s(program);
  s += " (Quorvel) " QUORVEL_VERSION "\n";
  const std::string zlib = "zlib " ZLIB_VERSION;
#ifdef QUORVEL_HAVE_ISAL
  const std::string isal = "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                           std::to_string(ISAL_MINOR_VERSION) + "." +
                           std::to_string(ISAL_PATCH_VERSION);
  s += "gzip inflaters: " + isal + " (used), " + zlib + "\n";
  s += "libraries: " + zlib + ", " + isal + ", htslib " + hts_version() + "\n";
#else
  s += "gzip inflaters: " + zlib + "\n";
  s += "libraries: " + zlib + ", htslib " + hts_version() + "\n";
#endif
  return s;
}

}  // namespace frame
