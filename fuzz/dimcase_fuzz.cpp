// dimcase's whole logic over a VCF file and a FASTA file cut out of one
// fuzz input (fuzz_common.hpp): addSite, addFastaLine and finishFasta as
// main uses them (the FASTA lines copied, or kept in a mapping of the file), checked against a model that keeps each name's sequence
// as a string and lower-cases it site by site.
#include "tools/dimcase/dimcase.hpp"
#include "tests/support/memory_source.hpp"

#include <map>
#include <string>
#include <vector>

#include "fuzz_common.hpp"

namespace {

using fuzz::splitAll;

struct Model {
  std::map<std::string, std::vector<std::string>, std::less<>> sites;
  std::map<std::string, std::string, std::less<>> seqs;
  std::string name;
  bool open = false;
  uint64_t warnings = 0;
  uint64_t lost = 0;
  std::string out;

  void vcfLine(std::string_view line) {
    if (line.find('#') != std::string_view::npos) return;
    auto f = splitAll(line, '\t');
    if (f.size() < 2 || line.find("LOWQUAL") == std::string_view::npos) return;
    sites[std::string(f[0])].emplace_back(f[1]);
  }

  void close() {
    if (!open) return;
    std::string& seq = seqs[name];
    auto it = sites.find(name);
    if (it != sites.end()) {
      for (const std::string& pos : it->second) {
        int64_t p = fuzz::modelReadDecimal(pos);
        if (p >= 1 && static_cast<uint64_t>(p) <= seq.size()) {
          char& c = seq[static_cast<size_t>(p - 1)];
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        } else {
          ++warnings;
        }
      }
    }
    out += ">" + name + "\n" + seq + "\n";
    open = false;
  }

  void fastaLine(std::string_view line) {
    if (line.empty()) return;
    if (line.find('>') != std::string_view::npos) {
      close();
      name = std::string(line.substr(1));
      open = !name.empty();
      if (open) seqs[name];
      return;
    }
    if (!open) {
      ++lost;
      return;
    }
    seqs[name] += line;
  }
};

struct Sink {
  std::string out;
  uint64_t warnings = 0;
  void write(std::string_view s) { out.append(s); }
  void warnSite(uint64_t, std::string_view what) {
    FUZZ_CHECK(!what.empty());
    ++warnings;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TwoFiles in = fuzz::splitInput(data, size);

  dimcase::Tables t;
  auto vcf = fuzz::memInput(in.a, in, "calls.vcf");
  FUZZ_CHECK(frame::forEachLine(*vcf, frame::seqTrim, [&](std::string_view l) {
    dimcase::addSite(t, l, vcf->lineNumber());
  }));
  std::unique_ptr<frame::Input> fasta;
  if (size > 1 && (data[1] & 16) && !in.b.empty()) {
    // The FASTA file mapped, as Run::openMapped gives a plain file, and its
    // sequence lines kept in place (the Input unmaps the copy).
    void* p = ::mmap(nullptr, in.b.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    FUZZ_CHECK(p != MAP_FAILED);
    std::memcpy(p, in.b.data(), in.b.size());
    fasta = std::make_unique<frame::Input>(static_cast<const char*>(p), in.b.size(), "in.fa");
    t.useMapping(fasta->mapping());
  } else {
    fasta = fuzz::memInput(in.b, in, "in.fa");
    if (size > 0 && (data[0] & 8)) t.sequenceBytes.tryReserve(in.b.size());
  }
  Sink sink;
  FUZZ_CHECK(frame::forEachLine(*fasta, frame::seqTrim, [&](std::string_view l) {
    dimcase::addFastaLine(t, l, fasta->lineNumber(), sink);
  }));
  dimcase::finishFasta(t, sink);

  Model model;
  for (std::string_view l : splitAll(in.a, '\n')) model.vcfLine(frame::seqTrim(l));
  for (std::string_view l : splitAll(in.b, '\n')) model.fastaLine(frame::seqTrim(l));
  model.close();
  FUZZ_CHECK(sink.out == model.out);
  FUZZ_CHECK(sink.warnings == model.warnings);
  FUZZ_CHECK(t.lostLines == model.lost);
  return 0;
}
