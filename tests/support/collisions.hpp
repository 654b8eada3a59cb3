// Names crafted to collide in the frame's name hash under one known seed:
// the flood that a per-run seed defeats. For tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel_test {

// The first seed whose crafted names are plain printable text (no tab,
// line end, '>' or space), so that every tool reads them as names.
uint64_t collisionSeed();
// n distinct 16-byte names that all hash alike under seed.
std::vector<std::string> collidingNames(size_t n, uint64_t seed);

}  // namespace quorvel_test
