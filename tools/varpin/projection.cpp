#include "tools/varpin/projection.hpp"

#include "frame/text.hpp"

namespace varpin {

using frame::wrapAdd;

int64_t project(std::string_view cigar, int64_t start, int64_t footprintPos) {
  int64_t totalM = 0, totalD = 0, totalN = 0;
  size_t lengthStart = 0;
  for (size_t j = 0; j < cigar.size(); ++j) {
    const char c = cigar[j];
    switch (c) {
      case 'M': case 'I': case 'D': case 'N': case 'S':
      case 'H': case 'P': case '=': case 'X': {
        const int64_t n = frame::readDecimal(cigar.substr(lengthStart, j - lengthStart));
        if (c == 'M') totalM = wrapAdd(totalM, n);
        else if (c == 'D') totalD = wrapAdd(totalD, n);
        else if (c == 'N') totalN = wrapAdd(totalN, n);
        lengthStart = j + 1;
        if (wrapAdd(totalM, totalD) >= footprintPos)
          return wrapAdd(wrapAdd(start, footprintPos), totalN);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

}  // namespace varpin
