#include "cram_reference.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/cram.h>
#include <htslib/faidx.h>
#include <htslib/sam.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace frame {

namespace {

// A regular file (through links); false, with errno set, for anything else.
// Never opens the path, so a FIFO never blocks the run.
bool isRegularFile(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  errno = EINVAL;
  return false;
}

constexpr std::string_view kScratchPrefix = "quorvel-ref.";
constexpr const char* kScratchFiles[] = {"reference", "reference.fai", "reference.gzi"};

std::string tmpDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Removes the scratch directories ("quorvel-ref.<pid>.XXXXXX") that runs
// killed before they could remove them left in tmp: those of this user
// whose process is gone.
void removeStaleScratch(const std::string& tmp) {
  DIR* d = ::opendir(tmp.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(kScratchPrefix)) continue;
    std::string_view rest = name.substr(kScratchPrefix.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 9) continue;
    int64_t pid = 0;
    const std::string_view digits = rest.substr(0, dot);
    if (digits[0] < '0' || digits[0] > '9' || !readDecimal(digits, pid) || pid <= 0 ||
        pid == ::getpid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const int dfd =
        ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) continue;
    struct stat st;
    if (::fstat(dfd, &st) == 0 && st.st_uid == ::geteuid()) {
      for (const char* f : kScratchFiles) ::unlinkat(dfd, f, 0);
      ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
    }
    ::close(dfd);
  }
  ::closedir(d);
}

// A temporary directory that holds a link to a reference without an index
// and the index htslib builds for it, so that nothing is written beside the
// user's file. It is removed as soon as htslib has opened both (htslib reads
// the index whole and keeps the reference open), at the latest when the
// opening ends; one that a killed run leaves is removed by the next run that opens
// a CRAM file (its name holds the process id).
class ScratchIndex {
 public:
  ~ScratchIndex() { remove(); }
  void remove() {
    if (dir_.empty()) return;
    for (const char* f : kScratchFiles) ::unlink((dir_ + "/" + f).c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }
  // The path to hand htslib for the reference; empty with why set on
  // failure. label names the reference in a cause ("-T reference x.fa").
  std::string prepare(const std::string& reference, const std::string& label, std::string& why) {
    if (!isRegularFile(reference)) {
      why = errno == EINVAL ? label + " is not a regular file (a FASTA file is needed)"
                            : "cannot open " + label + ": " + std::strerror(errno);
      return {};
    }
    const bool compressed = [&] {
      BGZF* f = bgzf_open(reference.c_str(), "r");
      if (!f) return false;
      bool c = bgzf_compression(f) == bgzf;
      bgzf_close(f);
      return c;
    }();
    if (isRegularFile(reference + ".fai") && (!compressed || isRegularFile(reference + ".gzi")))
      return reference;
    char* real = ::realpath(reference.c_str(), nullptr);
    if (!real) {
      why = "cannot open " + label + ": " + std::strerror(errno);
      return {};
    }
    std::string target(real);
    std::free(real);
    const std::string tmp = tmpDirectory();
    std::string templ =
        tmp + "/" + std::string(kScratchPrefix) + std::to_string(::getpid()) + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
      why =
          std::string("cannot make a directory for the reference's index: ") + std::strerror(errno);
      return {};
    }
    dir_ = name.data();
    const std::string link = dir_ + "/reference";
    if (::symlink(target.c_str(), link.c_str()) != 0) {
      why =
          std::string("cannot make a directory for the reference's index: ") + std::strerror(errno);
      return {};
    }
    if (fai_build3(link.c_str(), nullptr, nullptr) != 0) {
      why = "cannot index " + label + " (a FASTA file, plain or bgzip-compressed, is needed)";
      return {};
    }
    return link;
  }

 private:
  std::string dir_;
};

// REF_PATH as htslib is to search it: REF_CACHE's pattern first (htslib
// looks there first), then REF_PATH's local entries (localRefPath). REF_CACHE
// itself is unset: htslib would write every reference it finds into it, and
// report a failure to do so on standard error itself.
void keepHtslibOffline() {
  static const bool once = [] {
    const char* cache = std::getenv("REF_CACHE");
    const char* path = std::getenv("REF_PATH");
    std::string search = cache && *cache ? std::string(cache) + ":" : std::string();
    if (path) search += path;
    std::string value = localRefPath(search.c_str());
    ::setenv("REF_PATH", value.c_str(), 1);
    ::unsetenv("REF_CACHE");
    return true;
  }();
  (void)once;
}
}  // namespace

std::string referenceLabel(const ReadOptions& options) {
  return (options.referenceIsInput ? "the reference FASTA file " : "the -T reference ") +
         options.reference;
}

std::string setCramReference(htsFile* fp, const ReadOptions& options) {
  keepHtslibOffline();
  removeStaleScratch(tmpDirectory());
  // htslib would also load a reference named by an @SQ UR tag and, lacking
  // its index, write one beside it: the reference comes from the options or
  // REF_PATH only.
  if (sam_hdr_t* own = cram_fd_get_header(fp->fp.cram)) {
    const int count = sam_hdr_count_lines(own, "SQ");
    for (int i = 0; i < count; ++i) {
      const char* name = sam_hdr_line_name(own, "SQ", i);
      if (name) sam_hdr_remove_tag_id(own, "SQ", "SN", std::string(name).c_str(), "UR");
    }
  }
  if (options.reference.empty()) return {};
  ScratchIndex index;
  std::string why;
  std::string ref = index.prepare(options.reference, referenceLabel(options), why);
  if (ref.empty() || hts_set_opt(fp, CRAM_OPT_REFERENCE, ref.c_str()) != 0)
    return why.empty() ? "cannot load " + referenceLabel(options) : why;
  return {};
}

std::string localRefPath(const char* refPath) {
  std::string_view text = refPath ? refPath : "";
  std::vector<std::string_view> parts;
  for (;;) {
    size_t c = text.find(':');
    parts.push_back(text.substr(0, c));
    if (c == std::string_view::npos) break;
    text.remove_prefix(c + 1);
  }
  auto isScheme = [](std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
        return false;
    return true;
  };
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.starts_with("URL=")) p.remove_prefix(4);
    const bool url = i + 1 < parts.size() && isScheme(p) && parts[i + 1].starts_with("//");
    if (url || parts[i].starts_with("URL=")) {
      // The scheme and the rest of the address, up to the next entry.
      if (url) ++i;
      continue;
    }
    if (parts[i].empty()) continue;
    if (!out.empty()) out += ':';
    out += parts[i];
  }
  // Names no file: a path below a non-directory.
  return out.empty() ? "/dev/null/no-reference/%s" : out;
}

}  // namespace frame
