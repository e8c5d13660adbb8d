// Test helper: checks that a table finds each key at its own index and none of its near misses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/perfect_hash.hpp"

namespace tarvex::config {

// Every key a lookup must find, and spellings near each that it must not.
inline void expect_perfect(const AssetTable& table) {
  ASSERT_GT(table.size(), 0u);
  EXPECT_EQ(table.displacements().size(), displacement_count(table.size()));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string key(table.entries()[i].key);
    ASSERT_EQ(table.index_of(key), std::optional<std::size_t>(i)) << key;
    std::vector<std::string> near = {key + "x", key.substr(0, key.size() - 1), key + "/",
                                     key.substr(1), "/" + key};
    for (std::size_t j = 0; j < key.size(); ++j) {
      std::string flipped = key;
      flipped[j] = static_cast<char>(flipped[j] ^ 0x01);
      near.push_back(flipped);
      const char c = key[j];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        std::string cased = key;
        cased[j] = static_cast<char>(c ^ 0x20);
        near.push_back(cased);
      }
    }
    for (const std::string& n : near) {
      if (n == key) continue;
      const auto found = table.index_of(n);
      if (found) {
        // Only another real key may be found, and then at its own index.
        EXPECT_EQ(table.entries()[*found].key, n) << "near miss " << n << " of " << key;
      }
    }
  }
}

}  // namespace tarvex::config
