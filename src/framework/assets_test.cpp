// Folder-served page files stay inside their folder; content types by extension.
#include "framework/assets.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

namespace tarvex::framework {
namespace {

namespace fs = std::filesystem;

// Each test gets a new folder tree with a served site folder beside a secret one, and loads from
// it through directory_assets. The body helper folds the three outcomes of load into one string,
// so a single comparison tells content, nothing found and an error apart.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("tarvex-assets-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "site" / "assets");
    fs::create_directories(base_ / "secret");
    write(base_ / "site" / "index.html", "<html>home</html>");
    write(base_ / "site" / "assets" / "app.js", "console.log(1)");
    write(base_ / "secret" / "key.txt", "do not serve");
    // The link's own path lies inside the site, so only resolving it before the containment check
    // reveals that its target is outside.
    fs::create_symlink(base_ / "secret" / "key.txt", base_ / "site" / "link.txt");
    assets_ = directory_assets(base_ / "site" / ".");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string body(std::string_view path) {
    auto r = assets_->load(path);
    if (!r) return "error: " + r.error();
    if (!*r) return "<none>";
    return std::string((*r)->body->begin(), (*r)->body->end());
  }
  fs::path base_;
  std::shared_ptr<AssetSource> assets_;
};

TEST_F(AssetsTest, ServesFilesAndIndexForTheRoot) {
  EXPECT_EQ(body(""), "<html>home</html>");
  EXPECT_EQ(body("/"), "<html>home</html>");
  EXPECT_EQ(body("/assets/app.js"), "console.log(1)");
  EXPECT_EQ(body("assets/app.js"), "console.log(1)");
  EXPECT_EQ((*assets_->load("/assets/app.js"))->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(body("/missing.css"), "<none>");
  EXPECT_EQ(body("/assets"), "<none>");  // a folder is not a file
}

TEST_F(AssetsTest, NothingOutsideTheRootIsServed) {
  // "//etc/passwd" loses both slashes and is looked up as etc/passwd under the site, where no such
  // file exists.
  for (const char* path : {"../secret/key.txt", "/../secret/key.txt", "assets/../../secret/key.txt",
                           "//etc/passwd", "link.txt", "/etc/passwd"}) {
    EXPECT_EQ(body(path), "<none>") << path;
  }
  EXPECT_EQ(body("assets/../index.html"), "<html>home</html>");  // ".." that stays inside is fine
}

}  // namespace
}  // namespace tarvex::framework
