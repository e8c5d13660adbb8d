// The generated context: the window `main`, the scope's folders, the updater section, the
// package description and the icon.
#include "config/app_context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "config/build_settings.hpp"

namespace tarvex::config {
// Builds the application context from a fixture table and checks what comes out of it. Identity,
// version, window and scope are followed from the configuration into the context handed to the
// framework, so a value dropped on the way shows up. The window and scope tests pass a made-up
// environment, while the updater test takes the overload that reads the process's own. The scope
// test works in a real folder, because the modes and owner it checks live on disk.
AssetTable fixture_asset_table();
namespace {

// The lambda holds its own copy of the map, so the lookup outlives the caller's temporary. A name
// not listed gives nullopt, like an unset variable, whatever the machine has set.
platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppContext, WindowMainAndIdentity) {
  const AppContext ctx =
      generate_app_context(fixture_asset_table(), {}, env_of({{"HOME", "/home/u"}}));
  EXPECT_EQ(ctx.configuration.product_name, "Tarvex");
  EXPECT_EQ(ctx.configuration.identifier, "com.tarvex.app");
  EXPECT_FALSE(ctx.configuration.version.empty());
  EXPECT_EQ(ctx.package.version.text(), ctx.configuration.version);
  EXPECT_EQ(ctx.package.description, "Tarvex - AI Productivity Assistant");
  EXPECT_EQ(ctx.package.short_name, "tarvex");

  const framework::Context fc = ctx.framework_context();
  ASSERT_EQ(fc.windows.size(), 1u);
  const framework::WindowConfig& w = fc.windows[0];
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.spec.label, "main");
  EXPECT_EQ(w.spec.title, "Tarvex");
  EXPECT_EQ(w.spec.inner_size.width, 80);
  EXPECT_EQ(w.spec.inner_size.height, 80);
  EXPECT_FALSE(w.spec.position.has_value());
  EXPECT_FALSE(w.spec.min_inner_size.has_value());
  EXPECT_TRUE(w.spec.visible && w.spec.focused && w.spec.focusable && w.spec.transparent);
  EXPECT_TRUE(w.spec.always_on_top && w.spec.skip_taskbar);
  EXPECT_FALSE(w.spec.decorations || w.spec.resizable || w.spec.shadow || w.spec.center);
  // One version throughout, whatever the release.
  EXPECT_EQ(fc.version, ctx.configuration.version);
  EXPECT_EQ(fc.package.version, ctx.configuration.version);
  EXPECT_EQ(fc.identifier, "com.tarvex.app");
  ASSERT_TRUE(fc.assets);
  auto page = fc.assets->load("index.html");
  // The first half catches a failed decode, the second a page that is not in the table; both must
  // hold before the page is dereferenced.
  ASSERT_TRUE(page && *page);
  EXPECT_EQ((*page)->csp, ctx.configuration.security.csp);
}

TEST(AppContext, ScopeFoldersComeFromTheEnvironment) {
  const auto temp = std::filesystem::temp_directory_path() /
                    ("tarvex-context-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(temp);
  const auto env = env_of({{"TARVEX_TEMP_DIR", temp.string()},
                           {"TARVEX_ROAMING_DIR", "/r"},
                           {"TARVEX_LOCAL_DIR", "/l"}});
  const AppContext ctx = generate_app_context(fixture_asset_table(), {}, env);
  const std::vector<std::string> want = {"/r/com.tarvex.app/meetings/**",
                                         "/l/com.tarvex.app/meetings/**"};
  EXPECT_EQ(ctx.expanded_scope, want);
  EXPECT_EQ(ctx.framework_context().asset_scope, want);

  // A folder that cannot be found leaves its patterns out instead of widening them.
  ScopeFolders partial;
  partial.app_data = "/r/com.tarvex.app";
  EXPECT_EQ(expand_scope(app_configuration().asset_scope, partial),
            std::vector<std::string>{"/r/com.tarvex.app/meetings/**"});
  partial.temp = "relative";
  EXPECT_EQ(expand_scope({"$TEMP/**", "$TEMPX/**", "/abs/**"}, partial),
            std::vector<std::string>{});

  // Our folder in the shared temporary folder is made private; one that someone else could have
  // filled before us is not served from at all.
  struct stat st {};
  // The folder exists only because generating the context above created it; the test itself made
  // just its parent.
  ASSERT_EQ(::stat((temp / "com.tarvex.app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod((temp / "com.tarvex.app").c_str(), 0777);
  EXPECT_FALSE(scope_folders("com.tarvex.app", env).temp) << "writable by others";
  ::chmod((temp / "com.tarvex.app").c_str(), 0700);
  // Changing the owner needs privilege, so an ordinary run skips this check. The mode is back at
  // 0700 by now, which leaves the foreign owner as the one reason to refuse.
  if (::chown((temp / "com.tarvex.app").c_str(), 65534, 65534) == 0) {
    EXPECT_FALSE(scope_folders("com.tarvex.app", env).temp) << "another user's";
  }
  std::filesystem::remove_all(temp);
}

TEST(AppContext, UpdaterSection) {
  const AppContext ctx = generate_app_context(fixture_asset_table());
  EXPECT_TRUE(ctx.permissions) << "the compiled-in permission table";
  const framework::Context fc = ctx.framework_context();
  const Json& updater = fc.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // The double-braced placeholders must still stand unfilled in the configuration.
  EXPECT_TRUE(endpoint.ends_with("/updates/{{target}}/{{current_version}}"));
  EXPECT_EQ(endpoint, kUpdaterEndpoint);
  const std::string pubkey = updater.at("pubkey");
  EXPECT_EQ(pubkey, kUpdaterPubkey);
  EXPECT_EQ(pubkey.size(), 152u);
  // Base64 of "untrusted comment: minisign public key <id>\n<key line>\n".
  EXPECT_TRUE(pubkey.starts_with("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk"));
}

// The version is written both in the pages' package.json and in the compiled-in configuration, so
// a release has to change the two together.
TEST(AppContext, VersionMatchesThePagesPackage) {
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/ui/package.json");
  const Json pkg = Json::parse(in);
  EXPECT_EQ(pkg.at("version"), app_configuration().version);
}

TEST(AppContext, DefaultIcon) {
  const framework::Icon icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows run from the top, four bytes a pixel: (4, 16) starts at byte (16 * 32 + 4) * 4 = 2064.
  // The pointer leads into icon.rgba, so it holds only while icon does.
  const auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 1}}) {
    EXPECT_EQ(px(x, y)[3], 0) << "corner " << x << "," << y << " is transparent";
  }
  // Dark navy ground, opaque: inside the square, away from the triangle.
  const std::uint8_t* ground = px(4, 16);
  EXPECT_EQ(ground[3], 255);
  EXPECT_LT(ground[0], 40);
  EXPECT_GT(ground[2], ground[0]);
  // The triangle's outline is light silver: its apex and a point on its base.
  for (auto [x, y] : {std::pair{15, 8}, {16, 23}}) {
    const std::uint8_t* p = px(x, y);
    // The bounds leave a wide gap, under 40 for the ground's red and over 150 here, so small
    // changes of shade pass.
    EXPECT_GT(p[0], 150) << x << "," << y;
    EXPECT_GT(p[1], 150);
    EXPECT_GT(p[2], 150);
  }
  // Its inside is the ground again.
  EXPECT_LT(px(16, 18)[0], 60);
  EXPECT_EQ(default_window_icon().rgba, icon.rgba);
}

}  // namespace
}  // namespace tarvex::config
