#include "tests/support/collisions.hpp"

#include <cstring>

#include "frame/name_table.hpp"

namespace quorvel_test {

namespace {
bool printableKey(uint64_t key) {
  for (int i = 0; i < 8; ++i) {
    const unsigned char c = static_cast<unsigned char>(key >> (8 * i));
    if (c <= ' ' || c >= 0x7f || c == '>') return false;
  }
  return true;
}
}  // namespace

uint64_t collisionSeed() {
  uint64_t seed = 1;
  while (!printableKey(frame::hashKey(seed))) ++seed;
  return seed;
}

std::vector<std::string> collidingNames(size_t n, uint64_t seed) {
  // A name of 9 to 16 bytes whose first eight equal the seed's key hashes
  // to the same value whatever its last eight are.
  const uint64_t key = frame::hashKey(seed);
  std::string prefix(8, '\0');
  std::memcpy(prefix.data(), &key, 8);
  static constexpr char kDigits[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
  std::vector<std::string> names;
  names.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string name = prefix;
    for (size_t v = i, k = 0; k < 8; ++k, v >>= 6) name += kDigits[v & 63];
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace quorvel_test
