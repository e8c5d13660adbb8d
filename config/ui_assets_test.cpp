// The table built from the real pages: every built file is in it at its own index, and the entry
// page decodes to exactly the stored page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/asset_table_testing.hpp"
#include "config/embedded_assets.hpp"

namespace tarvex::config {
// Compares the asset table linked into the program with the ui/dist folder of the source tree, so
// both have to come from the same front-end build. File names are compared first, then contents,
// both straight from the table and through EmbeddedAssetSource, which adds path lookup and content
// types. The expected bytes are read from disk on each comparison.
AssetTable ui_asset_table();
namespace {

namespace fs = std::filesystem;
const fs::path kDist = fs::path(TARVEX_SOURCE_DIR) / "ui" / "dist";

// A file that cannot be opened gives an empty vector, so the failure appears in the caller's
// comparison.
std::vector<std::uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UiAssets, EveryBuiltFileIsFoundAtItsOwnIndex) {
  const AssetTable table = ui_asset_table();
  std::set<std::string> keys;
  for (const AssetEntry& e : table.entries()) keys.insert(std::string(e.key));
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    // Builds the same form as the table's keys: a leading slash and forward slashes on every
    // platform, such as "/vad/vad.worklet.bundle.min.js".
    if (e.is_regular_file()) files.insert("/" + fs::relative(e.path(), kDist).generic_string());
  }
  // Comparing whole sets catches both directions: a file added since the table was built and one
  // deleted since.
  EXPECT_EQ(keys, files) << "the table is older than ui/dist";
  expect_perfect(table);
}

TEST(UiAssets, EntryPageIsExactlyTheStoredPage) {
  EmbeddedAssetSource source(ui_asset_table(), "");
  // All five must yield index.html: with and without the leading slash, the bare root, and page
  // routes such as "/settings/general".
  for (const char* path : {"/index.html", "index.html", "/", "/unified", "/settings/general"}) {
    auto r = source.load(path);
    // Two layers are checked before use: r is empty on an error, *r when nothing was found.
    ASSERT_TRUE(r && *r) << path;
    EXPECT_EQ(*(*r)->body, read(kDist / "index.html")) << path;
    EXPECT_EQ((*r)->content_type, "text/html; charset=utf-8");
  }
  const AssetTable table = ui_asset_table();
  for (const AssetEntry& e : table.entries()) {
    auto bytes = table.get(e.key);
    ASSERT_TRUE(bytes && *bytes) << e.key;
    // The leading slash has to go: joining kDist with an absolute path such as "/index.html" would
    // discard kDist.
    EXPECT_EQ(**bytes, read(kDist / std::string(e.key.substr(1)))) << e.key;
  }
}

// The voice-activity detector loads these by name from the program, never from elsewhere.
TEST(UiAssets, VoiceDetectorFilesAreServedWithTheirTypes) {
  EmbeddedAssetSource source(ui_asset_table(), "");
  const std::pair<const char*, const char*> cases[] = {
      {"vad/silero_vad_legacy.onnx", "application/octet-stream"},
      {"vad/ort-wasm-simd-threaded.wasm", "application/wasm"},
      {"vad/ort-wasm-simd-threaded.mjs", "text/javascript; charset=utf-8"},
      {"vad/vad.worklet.bundle.min.js", "text/javascript; charset=utf-8"},
  };
  // The names are kept without a slash so that they can be joined to kDist; only load() gets one
  // put in front.
  for (const auto& [file, type] : cases) {
    auto r = source.load(std::string("/") + file);
    ASSERT_TRUE(r && *r) << file;
    EXPECT_EQ((*r)->content_type, type) << file;
    EXPECT_EQ(*(*r)->body, read(kDist / file)) << file;
    EXPECT_TRUE((*r)->csp.empty()) << file;
  }
}

}  // namespace
}  // namespace tarvex::config
