// The packed table: every key at its own index, near misses absent, streams decoded exactly, and
// a damaged stream reported as an error.
#include "config/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "config/asset_table_testing.hpp"
#include "config/perfect_hash.hpp"
#include "config/siphash.hpp"

namespace tarvex::config {
AssetTable fixture_asset_table();
namespace {

namespace fs = std::filesystem;
const fs::path kSite = fs::path(TARVEX_CONFIG_SOURCE_DIR) / "testdata" / "site";

std::vector<std::uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetTable, FixtureKeysAreTheFilesAndEachLandsOnItsOwnIndex) {
  const AssetTable table = fixture_asset_table();
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kSite)) {
    if (e.is_regular_file()) files.insert("/" + fs::relative(e.path(), kSite).generic_string());
  }
  std::set<std::string> keys;
  for (const AssetEntry& e : table.entries()) keys.insert(std::string(e.key));
  EXPECT_EQ(keys, files);
  expect_perfect(table);
}

TEST(AssetTable, DecodesEveryEntryToTheFileBytes) {
  const AssetTable table = fixture_asset_table();
  for (const AssetEntry& e : table.entries()) {
    auto bytes = table.get(e.key);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    ASSERT_TRUE(bytes->has_value()) << e.key;
    EXPECT_EQ(**bytes, read(kSite / std::string(e.key.substr(1)))) << e.key;
  }
  auto missing = table.get("/nope.js");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST(AssetTable, LookupFollowsTheHashFormula) {
  // Recompute the index by hand for each key: SipHash-1-3 (k0 = 0, k1 = hash key), g from the
  // upper half of h1, f1 its lower half, f2 the lower half of h2.
  const AssetTable table = fixture_asset_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string_view key = table.entries()[i].key;
    const Hash128 h = siphash13_128(0, table.hash_key(), key);
    const auto g = static_cast<std::uint32_t>(h.low >> 32);
    const auto f1 = static_cast<std::uint32_t>(h.low);
    const auto f2 = static_cast<std::uint32_t>(h.high);
    const Displacement d = table.displacements()[g % table.displacements().size()];
    const std::uint32_t index = (d.d2 + f1 * d.d1 + f2) % static_cast<std::uint32_t>(table.size());
    EXPECT_EQ(index, i) << key;
  }
}

TEST(AssetTable, DamagedStreamIsAnErrorNotAMiss) {
  // One entry: one displacement pair, so every key hashes to index 0.
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  static const AssetEntry entries[] = {{"/index.html", 0, sizeof garbage, 100}};
  static const Displacement disp[] = {{0, 0}};
  const AssetTable table(entries, garbage, 42, disp);
  auto r = table.get("/index.html");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("/index.html"), std::string::npos) << r.error();

  // A valid stream whose length disagrees with the record is damaged too.
  const AssetTable fixture = fixture_asset_table();
  const auto idx = fixture.index_of("/about.html");
  ASSERT_TRUE(idx);
  const auto stream = fixture.compressed(*idx);
  static AssetEntry wrong[1];
  wrong[0] = {"/about.html", 0, static_cast<std::uint32_t>(stream.size()), 7};
  const AssetTable liar(wrong, stream, 42, disp);
  EXPECT_FALSE(liar.get("/about.html").has_value());
  EXPECT_FALSE(brotli_decode(stream.first(stream.size() - 1), 0).has_value()) << "truncated";
}

TEST(PerfectHash, RandomKeySetsAllGetDistinctIndices) {
  std::mt19937_64 rng(1234);
  for (std::size_t n : {1u, 2u, 5u, 37u, 100u, 257u, 1000u}) {
    std::set<std::string> unique;
    while (unique.size() < n) {
      std::string k = "/assets/";
      const std::size_t len = 1 + rng() % 24;
      for (std::size_t i = 0; i < len; ++i) k += static_cast<char>('a' + rng() % 26);
      unique.insert(k + ".js");
    }
    const std::vector<std::string> keys(unique.begin(), unique.end());
    auto ph = build_perfect_hash(keys);
    ASSERT_TRUE(ph.has_value()) << ph.error();
    std::vector<AssetEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) entries[ph->index[i]].key = keys[i];
    const AssetTable table(entries, {}, ph->hash_key, ph->displacements);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(table.index_of(keys[i]), ph->index[i]);
    expect_perfect(table);
    // Deterministic: the same keys give the same table.
    auto again = build_perfect_hash(keys);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->hash_key, ph->hash_key);
    EXPECT_EQ(again->index, ph->index);
  }
  EXPECT_FALSE(build_perfect_hash({}).has_value());
  EXPECT_FALSE(build_perfect_hash({"/a", "/a"}).has_value());
}

}  // namespace
}  // namespace tarvex::config
