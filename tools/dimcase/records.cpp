#include "tools/dimcase/records.hpp"

#include "frame/text.hpp"

namespace dimcase {

std::string_view recordName(std::string_view header, std::string&) { return header.substr(1); }

std::string lostLinesReason(uint64_t n) {
  char num[24];
  std::string r(num, frame::writeDecimal(num, static_cast<int64_t>(n)));
  r += n == 1 ? " sequence line belongs" : " sequence lines belong";
  r += " to no named record (the first is here) and ";
  r += n == 1 ? "is" : "are";
  r += " not printed";
  return r;
}

}  // namespace dimcase
