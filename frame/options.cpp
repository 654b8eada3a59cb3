#include "options.hpp"

#include <htslib/hts.h>
#include <sched.h>
#include <zlib.h>

#include <cstring>

#include "text.hpp"

#ifdef QUORVEL_HAVE_ISAL
#include <isa-l.h>
#endif

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "unknown"
#endif

namespace frame {

namespace {

enum class Option { kThreads, kOutput, kReference, kLowqual, kParseVcf, kHelp, kVersion, kUnknown };

bool takesValue(Option o) {
  return o == Option::kThreads || o == Option::kOutput || o == Option::kReference ||
         o == Option::kLowqual;
}

Option shortOption(char c, const CommandLine& cli) {
  switch (c) {
    case '@':
      return Option::kThreads;
    case 'o':
      return Option::kOutput;
    case 'h':
      return Option::kHelp;
    case 'T':
      return cli.takesReference ? Option::kReference : Option::kUnknown;
    default:
      return Option::kUnknown;
  }
}

Option longOption(std::string_view name, const CommandLine& cli) {
  if (name == "threads") return Option::kThreads;
  if (name == "output") return Option::kOutput;
  if (name == "help") return Option::kHelp;
  if (name == "version") return Option::kVersion;
  if (name == "reference" && cli.takesReference) return Option::kReference;
  if (name == "lowqual" && cli.takesLowqual) return Option::kLowqual;
  if (name == "parse-vcf" && cli.takesParseVcf) return Option::kParseVcf;
  return Option::kUnknown;
}

// Stores the value of option o, given as `spelled`; false (with the
// problem in opts.error) when the value is bad.
bool setValue(Options& opts, Option o, std::string_view spelled, const char* value) {
  if (o == Option::kThreads) {
    unsigned long n = 0;
    bool ok = value[0] != '\0';
    for (const char* p = value; *p != '\0' && ok; ++p) {
      ok = *p >= '0' && *p <= '9';
      n = n * 10 + static_cast<unsigned long>(*p - '0');
      if (n > kMaxThreads) ok = false;
    }
    if (!ok || n == 0) {
      opts.error = std::string(spelled) + ' ';
      appendExcerpt(opts.error, value);
      opts.error +=
          ": the thread count must be a whole number from 1 to " + std::to_string(kMaxThreads);
      return false;
    }
    opts.threads = static_cast<unsigned>(n);
    return true;
  }
  if (o == Option::kLowqual) {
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
  (o == Option::kOutput ? opts.output : opts.reference) = value;
  return true;
}

}  // namespace

Options parseOptions(int argc, char* const* argv, const CommandLine& cli, unsigned defaultThreads) {
  Options opts;
  opts.threads = defaultThreads;
  int i = 1;
  for (; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-' || word[1] == '\0') break;  // the first input
    if (std::strcmp(word, "--") == 0) {
      ++i;
      break;
    }
    if (word[1] == '-') {
      std::string_view body(word + 2);
      const size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      const std::string spelled = "--" + std::string(name);
      const Option o = longOption(name, cli);
      if (o == Option::kUnknown) {
        opts.error = "unknown option ";
        appendExcerpt(opts.error, spelled);
        return opts;
      }
      if (!takesValue(o)) {
        if (eq != std::string_view::npos) {
          opts.error = "option " + spelled + " takes no value";
          return opts;
        }
        if (o == Option::kParseVcf) {
          opts.parseVcf = true;
          continue;
        }
        (o == Option::kHelp ? opts.help : opts.version) = true;
        return opts;
      }
      const char* value = nullptr;
      if (eq != std::string_view::npos)
        value = word + 2 + eq + 1;
      else if (i + 1 < argc)
        value = argv[++i];
      if (value == nullptr) {
        opts.error = "option " + spelled + " needs a value";
        return opts;
      }
      if (!setValue(opts, o, spelled, value)) return opts;
      continue;
    }
    // One or more short options in one word; a value ends the word.
    for (const char* p = word + 1; *p != '\0'; ++p) {
      const Option o = shortOption(*p, cli);
      const std::string spelled = std::string("-") + *p;
      if (o == Option::kUnknown) {
        opts.error = "unknown option ";
        appendExcerpt(opts.error, spelled);
        return opts;
      }
      if (o == Option::kHelp) {
        opts.help = true;
        return opts;
      }
      const char* value = p[1] != '\0' ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
      if (value == nullptr) {
        opts.error = "option " + spelled + " needs a value";
        return opts;
      }
      if (!setValue(opts, o, spelled, value)) return opts;
      break;
    }
  }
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
