#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/arena.hpp"
#include "frame/name_table.hpp"
#include "tests/support/collisions.hpp"

namespace {

TEST(NameTable, InternsEveryNameOnce) {
  frame::NameTable names;
  std::vector<std::string> all = {"", "a", "ab", "a b", std::string("a\0b", 3), "A"};
  for (int i = 0; i < 5000; ++i) all.push_back("chr" + std::to_string(i));
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(names.intern(all[i]), i) << all[i];
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(names.find(all[i]), i) << all[i];
    ASSERT_EQ(names.intern(all[i]), i) << all[i];
    ASSERT_EQ(names.name(i), all[i]);
  }
  EXPECT_EQ(names.size(), all.size());
  EXPECT_EQ(names.find("chr5000"), frame::NameTable::kNone);
  EXPECT_EQ(names.find(std::string("a\0c", 3)), frame::NameTable::kNone);
}

TEST(ByteArena, ReservedBlockStaysAndGrowthKeepsBytes) {
  frame::ByteArena fixed;
  fixed.reserve(1000);
  const char* at = fixed.data();
  for (int i = 0; i < 100; ++i) fixed.append("0123456789");
  EXPECT_EQ(fixed.data(), at);
  EXPECT_EQ(fixed.size(), 1000u);

  frame::ByteArena grown;  // no size known beforehand, as for a pipe
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    std::string piece(static_cast<size_t>(i % 97), static_cast<char>('A' + i % 26));
    grown.append(piece);
    want += piece;
  }
  ASSERT_EQ(grown.size(), want.size());
  EXPECT_EQ(std::string_view(grown.data(), grown.size()), want);
}

// The arena keeps its bytes while it grows from a malloc block into a
// mapped one and on through remapping, as it does for a FASTA file of
// unknown size (a pipe).
TEST(ByteArena, GrowsIntoAMappingWithoutLosingBytes) {
  frame::ByteArena arena;
  std::string chunk(1 << 20, '\0');
  const size_t chunks = 80;  // 80 MiB: past the mapped threshold, then remapped
  for (size_t i = 0; i < chunks; ++i) {
    for (size_t j = 0; j < chunk.size(); j += 4096)
      chunk[j] = static_cast<char>('A' + (i + j) % 26);
    arena.append(chunk);
    arena.append("");
  }
  ASSERT_EQ(arena.size(), chunks << 20);
  for (size_t i = 0; i < chunks; ++i)
    for (size_t j = 0; j < chunk.size(); j += 4096)
      ASSERT_EQ(arena.data()[(i << 20) + j], static_cast<char>('A' + (i + j) % 26))
          << i << ' ' << j;
}

// Names crafted to collide under one seed all hash alike there, and spread
// under any other seed: the table then finds each in a step or two.
TEST(NameTable, CraftedCollisionsHoldOnlyForTheirSeed) {
  const uint64_t seed = testing::collisionSeed();
  const std::vector<std::string> names = testing::collidingNames(2000, seed);
  for (const std::string& n : names) ASSERT_EQ(frame::hashBytes(n, seed), frame::hashBytes(names[0], seed));
  std::vector<uint64_t> homes;
  for (const std::string& n : names) homes.push_back(frame::hashBytes(n, seed + 1) & 4095);
  std::sort(homes.begin(), homes.end());
  EXPECT_GT(std::unique(homes.begin(), homes.end()) - homes.begin(), 1000);
  frame::NameTable table(seed + 1);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(table.intern(names[i]), i);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(table.find(names[i]), i);
}

}  // namespace
