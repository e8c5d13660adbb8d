// Tests of autostart: the XDG entry created, read and removed, and the plugin's commands.
#include "framework/plugins/autostart.hpp"

#include <sstream>

#include "framework/plugins/plugin_test_support.hpp"
#include "platform/posix/xdg_autostart.hpp"

namespace tarvex::framework {
namespace {

using platform::posix::desktop_exec_argument;
using platform::posix::XdgAutostart;
using testing::RunningApp;
using testing::TempDir;

// Drives autostart through a running test app and checks the desktop entry left on disk. The
// fixture points an XDG backend at a folder inside a temporary directory, page calls travel
// through the plugin to that backend, and this helper reads the resulting file back whole. Quoting
// and name checks call the platform code directly, without an app.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A space, a double quote or a dollar sign forces quotes, and the last two also get a backslash. A
// percent sign is doubled, since it starts a field code in Exec, and an empty argument becomes ""
// so that it is not lost.
TEST(DesktopExecArgument, Quoting) {
  EXPECT_EQ(desktop_exec_argument("/usr/bin/tarvex"), "/usr/bin/tarvex");
  EXPECT_EQ(desktop_exec_argument("--silent"), "--silent");
  EXPECT_EQ(desktop_exec_argument("/opt/My App/tarvex"), "\"/opt/My App/tarvex\"");
  EXPECT_EQ(desktop_exec_argument("100%"), "100%%");
  EXPECT_EQ(desktop_exec_argument("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(desktop_exec_argument("$HOME"), "\"\\$HOME\"");
  EXPECT_EQ(desktop_exec_argument(""), "\"\"");
}

class AutostartTest : public ::testing::Test {
 protected:
  // Member order matters: folder_ is built from dir_, and plugin() reads folder_ while app_ is
  // being constructed.
  TempDir dir_;
  std::filesystem::path folder_ = dir_.path() / "config/autostart";
  std::unique_ptr<AutostartPlugin> plugin() {
    AutostartOptions o;
    o.backend = std::make_shared<XdgAutostart>(folder_);
    o.executable = "/opt/Tar vex/tarvex";
    return std::make_unique<AutostartPlugin>(std::move(o));
  }
  RunningApp app_{testing::plugins(plugin())};
};

TEST_F(AutostartTest, EnableWritesTheEntryDisableRemovesIt) {
  auto page = app_.page();
  EXPECT_EQ(page->call("plugin:autostart|is_enabled").value, false);
  ASSERT_TRUE(page->call("plugin:autostart|enable").ok);
  EXPECT_EQ(page->call("plugin:autostart|is_enabled").value, true);

  // The options leave app_name empty, so the file name shows that init took the product name.
  auto entry = folder_ / "Tarvex Test.desktop";
  std::string text = read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Tarvex Test\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/Tar vex/tarvex\" --silent\n"), std::string::npos) << text;
  // Written whole: no temporary file stays beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(page->call("plugin:autostart|enable").ok);  // again: same entry
  ASSERT_TRUE(page->call("plugin:autostart|disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(page->call("plugin:autostart|is_enabled").value, false);
  EXPECT_TRUE(page->call("plugin:autostart|disable").ok);  // nothing to remove is no error
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeIsAnError) {
  // A plain file named "config" blocks the creation of "config/autostart" below it.
  dir_.file("config", "a file where the folder should be");
  auto r = app_.page()->call("plugin:autostart|enable");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("cannot create"), std::string::npos) << r.value;
}

// The name becomes a file name, so separators and empty names must be refused by all three
// operations.
TEST(XdgAutostartTest, RefusesNamesThatLeaveTheFolder) {
  TempDir dir;
  XdgAutostart xdg(dir.path());
  EXPECT_FALSE(xdg.enable({"../evil", "/bin/x", {}}));
  EXPECT_FALSE(xdg.disable("a/b"));
  EXPECT_FALSE(xdg.is_enabled(""));
}

}  // namespace
}  // namespace tarvex::framework
