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
  const uint64_t seed = quorvel_test::collisionSeed();
  const std::vector<std::string> names = quorvel_test::collidingNames(2000, seed);
  for (const std::string& n : names)
    ASSERT_EQ(frame::hashBytes(n, seed), frame::hashBytes(names[0], seed));
  std::vector<uint64_t> homes;
  for (const std::string& n : names) homes.push_back(frame::hashBytes(n, seed + 1) & 4095);
  std::sort(homes.begin(), homes.end());
  EXPECT_GT(std::unique(homes.begin(), homes.end()) - homes.begin(), 1000);
  frame::NameTable table(seed + 1);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(table.intern(names[i]), i);
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(table.find(names[i]), i);
}

// The index doubles where it lies: entries whose run wraps around the end
// of the table, and runs of one home many entries long, are all found
// again after every doubling, and nothing absent is.
TEST(HashIndex, GrowsInPlaceKeepingWrappedRuns) {
  frame::HashIndex index;
  std::vector<uint64_t> hashes;
  for (uint32_t i = 0; i < 20000; ++i) {
    // Every third key's home is one of the last slots of any table size;
    // the others are spread by a multiplicative hash.
    const uint64_t tag = i % 3 == 0 ? 0xffffffffu - i % 5 : (i * 0x9e3779b9u) & 0xffffffffu;
    hashes.push_back(uint64_t{i} << 32 | tag);
    size_t slot;
    ASSERT_EQ(index.probe(
                  hashes[i], [&](uint32_t id) { return id == i; }, slot),
              frame::HashIndex::kNone);
    index.set(slot, hashes[i], i);
    if ((i & (i + 1)) == 0 || i % 997 == 0) {  // after each doubling, and now and then
      for (uint32_t k = 0; k <= i; ++k)
        ASSERT_EQ(index.find(hashes[k], [&](uint32_t id) { return id == k; }), k) << i << ' ' << k;
    }
  }
  EXPECT_EQ(index.size(), 20000u);
  EXPECT_EQ(index.find(0xfffffffful, [](uint32_t) { return false; }), frame::HashIndex::kNone);
}

// intern() calls make() once per new key, keys of one hash told apart by
// eq, through the table's growth; replace() hands back the id it displaced.
TEST(HashIndex, InternsEachKeyOnceAndReplaces) {
  frame::HashIndex index;
  std::vector<uint32_t> keys;  // by id
  uint32_t made = 0;
  const auto intern = [&](uint32_t key) {
    const uint64_t h = key % 7;  // seven hashes for every key: long shared runs
    return index.intern(
        h, [&](uint32_t id) { return keys[id] == key; },
        [&] {
          ++made;
          keys.push_back(key);
          return static_cast<uint32_t>(keys.size() - 1);
        });
  };
  for (uint32_t round = 0; round < 3; ++round)
    for (uint32_t key = 0; key < 3000; ++key) ASSERT_EQ(intern(key * 13 % 3000), key) << round;
  EXPECT_EQ(made, 3000u);
  EXPECT_EQ(index.size(), 3000u);
  // key 26 (id 2) now names the record of id 5, then a new key comes.
  const auto isKey = [&](uint32_t key) {
    return [&, key](uint32_t id) { return keys[id] == key; };
  };
  EXPECT_EQ(index.replace(26 % 7, isKey(26), 5), 2u);
  EXPECT_EQ(index.find(26 % 7, [](uint32_t id) { return id == 5; }), 5u);
  keys.push_back(4000);
  EXPECT_EQ(index.replace(4000 % 7, isKey(4000), 3000), frame::HashIndex::kNone);
  EXPECT_EQ(index.size(), 3001u);
}

}  // namespace
