// Files written by the input generators of the tests and benchmarks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel_test {

// Opens dir/name for writing, or says why on standard error and exits 1:
// a generator that cannot write its inputs has nothing to hand on.
inline FILE* createOrExit(const std::string& dir, const char* name) {
  FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
  if (f == nullptr) {
    std::perror(name);
    std::exit(1);
  }
  return f;
}

}  // namespace quorvel_test
