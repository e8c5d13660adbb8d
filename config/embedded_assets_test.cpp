// The page server over the embedded table: fallbacks, content types, the policy header, and
// damaged streams.
#include "config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvex::config {
AssetTable fixture_asset_table();
namespace {

namespace fs = std::filesystem;
const fs::path kSiteFolder = fs::path(TARVEX_CONFIG_SOURCE_DIR) / "testdata" / "site";

std::string file_text(const std::string& rel) {
  std::ifstream in(kSiteFolder / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssetSource, AnswersWithFallbacks) {
  std::vector<std::string> logged;
  EmbeddedAssetSource source(fixture_asset_table(), "default-src 'self'",
                             [&](const std::string& line) { logged.push_back(line); });
  struct Case {
    const char* path;
    const char* file;  // what is served
    bool logs_fallback;
  };
  const Case cases[] = {
      {"/index.html", "index.html", false},
      {"index.html", "index.html", false},    // the main window's address
      {"/about", "about.html", false},        // ".html" appended
      {"/guide", "guide/index.html", false},  // "/index.html" appended
      {"/guide/", "guide/index.html", false},
      {"/docs/deep/page", "docs/deep/page.html", false},
      {"/assets/app-AbCdEf12.js?v=1", "assets/app-AbCdEf12.js", false},
      {"/", "index.html", false},  // the folder's own index
      {"", "index.html", false},
      {"/settings/shortcuts", "index.html", true},  // a route inside the application
      {"/Index.html", "index.html", true},          // keys are case-sensitive
      {"/assets/missing-00000000.js", "index.html", true},
  };
  for (const Case& c : cases) {
    logged.clear();
    auto r = source.load(c.path);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    ASSERT_TRUE(r->has_value()) << c.path;
    const std::string body((*r)->body->begin(), (*r)->body->end());
    EXPECT_EQ(body, file_text(c.file)) << c.path;
    EXPECT_EQ(logged.size(), c.logs_fallback ? 1u : 0u) << c.path;
    if (c.logs_fallback) {
      EXPECT_NE(logged[0].find("not found"), std::string::npos);
    }
  }
}

TEST(EmbeddedAssetSource, ContentTypesAndPolicy) {
  EmbeddedAssetSource source(fixture_asset_table(), "default-src 'self'");
  struct Case {
    const char* path;
    const char* type;
    bool csp;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8", true},
      {"/assets/app-AbCdEf12.js", "text/javascript; charset=utf-8", false},
      {"/assets/index-XyZ98765.css", "text/css; charset=utf-8", false},
      {"/assets/runtime-Zz9Yy8Xx.wasm", "application/wasm", false},
      {"/assets/font-Aa1Bb2Cc.woff2", "font/woff2", false},
      {"/icon.svg", "image/svg+xml", false},
      {"/clip.mp3", "audio/mpeg", false},
  };
  for (const Case& c : cases) {
    auto r = source.load(c.path);
    ASSERT_TRUE(r && *r) << c.path;
    EXPECT_EQ((*r)->content_type, c.type) << c.path;
    EXPECT_EQ((*r)->csp, c.csp ? "default-src 'self'" : "") << c.path;
  }
}

TEST(EmbeddedAssetSource, DecodesOnceAndCarriesTheStoredStream) {
  EmbeddedAssetSource source(fixture_asset_table(), "");
  auto first = source.load("/assets/app-AbCdEf12.js");
  auto again = source.load("/assets/app-AbCdEf12.js?v=2");
  ASSERT_TRUE(first && *first && again && *again);
  EXPECT_EQ((*first)->body, (*again)->body) << "the second request decoded again";
  // A route falls back to the entry page's own kept copy.
  EXPECT_EQ((*source.load("/index.html"))->body, (*source.load("/settings/route"))->body);
  // The stream sent to a client that takes Brotli is the same file.
  auto expanded = brotli_decode((*first)->brotli, 0);
  ASSERT_TRUE(expanded) << expanded.error();
  EXPECT_EQ(*expanded, *(*first)->body);
}

TEST(EmbeddedAssetSource, DamagedStreamIsAnErrorEvenThroughAFallback) {
  static const std::uint8_t garbage[] = {0x1b, 0xff, 0xff, 0xff, 0xff};
  static const AssetEntry entries[] = {{"/index.html", 0, sizeof garbage, 10}};
  static const Displacement disp[] = {{0, 0}};
  EmbeddedAssetSource source(AssetTable(entries, garbage, 9, disp), "");
  EXPECT_FALSE(source.load("/index.html").has_value());
  EXPECT_FALSE(source.load("/some/route").has_value());
  EXPECT_FALSE(source.load("/index.html").has_value());  // a failure is never kept as a page

  // A table without an entry page has nothing to fall back on.
  static const AssetEntry other[] = {{"/a.js", 0, 0, 0}};
  EmbeddedAssetSource bare(AssetTable(other, {}, 9, disp), "");
  auto r = bare.load("/b.js");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace tarvex::config
