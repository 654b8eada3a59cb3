/*
 * Works out from whole texts in memory what fragpull and dimcase should print. For fragpull, the
 * FASTA lines are grouped by header name once, and record() then answers each coordinate line from
 * that map, with cut() walking every region byte by byte. For dimcase, one call collects the
 * low-quality sites by name, then reads the FASTA text and prints a record when the next header or
 * the end closes it.
 */
#include "tests/support/models.hpp"

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "tests/support/text_model.hpp"

namespace quorvel_test {

FragpullModel::FragpullModel(std::string_view fasta) {
  std::string name;
  for (std::string_view line : splitAll(fasta, '\n')) {
    line = modelTrim(line, false);
    if (line.find('>') != std::string_view::npos) {
      name.clear();
      for (char c : line)
        if (c != '>') name += c;
    } else if (!line.empty()) {
      // An entry appears only with its first non-empty line, so cut() can divide by the width of
      // lines[0]. A carriage return survives this trim and counts as a byte.
      sequences_[name].emplace_back(line);
    }
  }
}

bool FragpullModel::cut(std::string_view name, int64_t s, int64_t e, std::string& out) const {
  const auto it = sequences_.find(name);
  if (it == sequences_.end() || s < 1 || e < s) return false;
  const std::vector<std::string>& lines = it->second;
  const uint64_t width = lines[0].size();
  // A position without a byte ends the walk, so it is never longer than the
  // sequence.
  for (uint64_t p = static_cast<uint64_t>(s);; ++p) {
    const uint64_t line = (p - 1) / width, column = (p - 1) % width;
    if (line >= lines.size() || column >= lines[line].size()) return false;
    out += lines[line][column];
    if (p == static_cast<uint64_t>(e)) return true;
  }
}

bool FragpullModel::record(std::string_view coordinateLine, std::string& out) const {
  const auto fields = splitAll(coordinateLine, '\t');
  if (fields.size() < 5) return false;
  // Keeps out untouched when a region fails after cut() has already appended some bytes.
  std::string bytes;
  for (std::string_view region : splitAll(fields[4], '|')) {
    const auto positions = splitAll(region, '_');
    if (positions.size() < 2 || !modelIsDecimal(positions[0]) || !modelIsDecimal(positions[1]))
      return false;
    if (!cut(fields[1], modelReadDecimal(positions[0]), modelReadDecimal(positions[1]), bytes))
      return false;
  }
  out.assign(">").append(fields[0]).append("\n").append(bytes).append("\n");
  return true;
}

DimcaseOutcome dimcaseModel(std::string_view vcf, std::string_view fasta) {
  // Per CHROM, its POS texts with their VCF lines, in VCF order.
  std::unordered_map<std::string, std::vector<std::pair<std::string, uint64_t>>> sites;
  uint64_t n = 0;
  for (std::string_view line : splitAll(vcf, '\n')) {
    ++n;
    line = modelTrim(line, true);
    if (line.find('#') != std::string_view::npos) continue;
    const auto fields = splitAll(line, '\t');
    if (fields.size() < 2 || line.find("LOWQUAL") == std::string_view::npos) continue;
    sites[std::string(fields[0])].emplace_back(fields[1], n);
  }
  DimcaseOutcome r;
  std::unordered_map<std::string, std::string> sequences;
  std::string name;
  bool open = false;
  auto finish = [&] {
    // The marks stay in the stored sequence, so a later record of the same name prints them again.
    std::string& seq = sequences[name];
    for (const auto& [pos, vcfLine] : sites[name]) {
      const int64_t p = modelReadDecimal(pos);
      if (p >= 1 && static_cast<uint64_t>(p) <= seq.size()) {
        char& c = seq[static_cast<size_t>(p - 1)];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      } else {
        r.warnedLines.push_back(vcfLine);
      }
    }
    r.out.append(">").append(name).append("\n").append(seq).append("\n");
  };
  for (std::string_view line : splitAll(fasta, '\n')) {
    line = modelTrim(line, true);
    if (line.empty()) continue;
    if (line.find('>') != std::string_view::npos) {
      // finish() reads name, so it must run before the new header replaces it.
      if (open) finish();
      name = std::string(line.substr(1));
      open = !name.empty();
    } else if (!open) {
      ++r.lostLines;
    } else {
      sequences[name] += line;
    }
  }
  if (open) finish();
  return r;
}

}  // namespace quorvel_test
