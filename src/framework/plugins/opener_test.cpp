// Tests of the opener plugin: recorded calls within the scopes, and what it refuses.
#include "framework/plugins/opener.hpp"

#include "framework/plugins/dialog.hpp"
#include "framework/plugins/plugin_test_support.hpp"
#include "platform/posix/xdg_opener.hpp"
#include "platform/sim/recording_opener.hpp"
#include "platform/sim/scripted_dialogs.hpp"

namespace tarvex::framework {
namespace {

using platform::posix::XdgOpener;
using platform::sim::RecordingOpener;
using platform::sim::ScriptedDialogs;
using testing::RunningApp;
using testing::TempDir;

// The fixture runs the plugin inside a whole app, so calls pass the permission gate and the scope
// table as they would from a page. The members are initialized in order: app_ comes last because
// building it calls opener(), which reads dir_ and system_ and needs both ready.
class OpenerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::shared_ptr<RecordingOpener> system_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<ScriptedDialogs> script_ = std::make_shared<ScriptedDialogs>();

  std::unique_ptr<OpenerPlugin> opener() {
    OpenerOptions o;
    o.system = system_;
    auto roaming = dir_.path() / "roaming";
    // The folder is captured by value because the plugin keeps this lookup after opener() has
    // returned. Each other variable reads as unset, so the result does not depend on the machine's
    // environment.
    o.env = [roaming](std::string_view name) -> std::optional<std::string> {
      if (name == "TARVEX_ROAMING_DIR") return roaming.string();
      return std::nullopt;
    };
    return std::make_unique<OpenerPlugin>(std::move(o));
  }
  // One entry of each kind path_matches knows, so each test can reach its kind without a scope of
  // its own.
  Json path_scope() {
    return Json::array(
        {{{"path", "$APPDATA/meetings/**"}}, {{"documentSources", true}}, {{"dialog", true}}});
  }
  RunningApp app_{testing::plugins(opener(), std::make_unique<DialogPlugin>(script_)),
                  testing::test_context(testing::test_permissions(path_scope(), Json::array()))};
  // Creates the folder on each call if needed, so tests can put links in it straight away.
  std::filesystem::path meetings() { return dir_.folder("roaming/com.tarvex.test/meetings"); }
};

TEST_F(OpenerTest, PathsInsideTheScopeAreOpened) {
  auto recording = dir_.file("roaming/com.tarvex.test/meetings/m1/meeting.wav");
  auto page = app_.page();
  ASSERT_TRUE(page->call("plugin:opener|open_path", {{"path", meetings().string()}}).ok);
  auto r = page->call("plugin:opener|open_path", {{"path", recording.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  // No path scope is granted for revealing; this succeeds because handle() looks up the caller's
  // open_path scope instead.
  auto reveal = page->call("plugin:opener|reveal_item_in_dir", {{"path", recording.string()}});
  ASSERT_TRUE(reveal.ok) << reveal.value;
  // Recorded paths can be compared with the test's own because TempDir hands out canonical ones.
  EXPECT_EQ(system_->calls(), (std::vector<RecordingOpener::Call>{{"path", meetings().string()},
                                                                  {"path", recording.string()},
                                                                  {"reveal", recording.string()}}));
}

// The rows fail at different steps of check_path, and the start of the error text tells which one
// refused.
TEST_F(OpenerTest, RefusesOutsideTheScopeExecutablesAndTricks) {
  auto page = app_.page();
  auto elsewhere = dir_.file("private/secret.txt");
  auto script = dir_.file("roaming/com.tarvex.test/meetings/run.sh");
  auto exe = dir_.file("roaming/com.tarvex.test/meetings/Setup.EXE");
  dir_.file("roaming/com.tarvex.test/meetings/ok.txt");
  // The two links test two rules: link.txt leaves the scope through its target, harmless.txt stays
  // inside but points at a script.
  std::filesystem::create_symlink(elsewhere, meetings() / "link.txt");
  std::filesystem::create_symlink(script, meetings() / "harmless.txt");
  struct Case {
    std::string path;
    std::string error_start;
  };
  std::string m = meetings().string();
  // The second row climbs three levels, from meetings through com.tarvex.test and roaming to the
  // temporary folder, and so reaches a file that does exist. It is therefore the scope that
  // refuses it, not a missing file.
  const Case cases[] = {
      {elsewhere.string(), "Not allowed to open path " + elsewhere.string()},
      {m + "/../../../private/secret.txt", "Not allowed to open path " + m},
      {m + "/link.txt", "Not allowed to open path " + m + "/link.txt"},
      {script.string(), "Not allowed to open path " + script.string() + ": executables"},
      {exe.string(), "Not allowed to open path " + exe.string() + ": executables"},
      {m + "/harmless.txt", "Not allowed to open path " + m + "/harmless.txt: executables"},
      {"roaming/com.tarvex.test/meetings/ok.txt", "Not allowed to open path roaming"},
      {m + "/missing.txt", "Failed to open path " + m + "/missing.txt: it does not exist"},
      {"", "Not allowed to open path "},
  };
  for (const auto& c : cases) {
    auto r = page->call("plugin:opener|open_path", {{"path", c.path}});
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_TRUE(r.value.get<std::string>().starts_with(c.error_start)) << r.value;
  }
  // ok.txt exists inside the scope and would open by itself, so the refusal can come only from
  // "with".
  auto with = page->call("plugin:opener|open_path", {{"path", m + "/ok.txt"}, {"with", "sh"}});
  EXPECT_FALSE(with.ok);
  // Checked once after all the calls: no refused path may have reached the system opener.
  EXPECT_TRUE(system_->calls().empty());
}

// Each path is tried before and after its grant, so the change in the answer comes from the dialog
// pick or the registered folder and nothing else.
TEST_F(OpenerTest, DialogPicksAndDocumentSourcesWidenTheScope) {
  auto page = app_.page();
  auto picked = dir_.file("home/report.pdf");
  auto source = dir_.folder("library");
  auto in_source = dir_.file("library/sub/book.epub");
  EXPECT_FALSE(page->call("plugin:opener|open_path", {{"path", picked.string()}}).ok);
  script_->answer_paths({picked});
  ASSERT_TRUE(page->call("plugin:dialog|open").ok);
  EXPECT_TRUE(page->call("plugin:opener|open_path", {{"path", picked.string()}}).ok);

  EXPECT_FALSE(page->call("plugin:opener|open_path", {{"path", in_source.string()}}).ok);
  // Set while the app is running; it counts from the next call, because path_matches reads the
  // provider at each check.
  app_.plugin<OpenerPlugin>("opener").set_document_source_folders(
      [source] { return std::vector<std::filesystem::path>{source}; });
  EXPECT_TRUE(page->call("plugin:opener|open_path", {{"path", in_source.string()}}).ok);
  EXPECT_TRUE(page->call("plugin:opener|open_path", {{"path", source.string()}}).ok);
  // "library-2" begins with the text "library", so this fails if lies_in compares prefixes without
  // the closing slash.
  auto sibling = dir_.folder("library-2");
  EXPECT_FALSE(page->call("plugin:opener|open_path", {{"path", sibling.string()}}).ok);
}

TEST_F(OpenerTest, UrlsFollowTheGlobalScope) {
  auto page = app_.page();
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.org/docs?q=1", true},
      {"HTTPS://example.org", true},
      {"mailto:someone@example.org", true},
      {"http://example.org", false},  // not in this test's scope
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n", false},
      {"", false},
      {"-https://x", false},
  };
  for (const auto& c : cases) {
    auto r = page->call("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(r.ok, c.ok) << c.url << " " << r.value;
    // The empty link is left out of the text comparison; for it only the refusal counts.
    if (!c.ok && r.value.is_string() && std::string(c.url).size() > 0) {
      EXPECT_EQ(r.value, std::string("Not allowed to open url ") + c.url);
    }
  }
  // Three is the number of rows marked true, so no refused link was passed on.
  EXPECT_EQ(system_->calls().size(), 3u);
  // The link used next is in scope, so the failure comes from the system opener, and its text must
  // reach the page unchanged.
  system_->fail_with("no handler");
  auto failed = page->call("plugin:opener|open_url", {{"url", "https://example.org"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no handler");
}

// "A.BAT" and "x.AppImage" test the lowering of case; "exe" and "notes" have no dot and so no
// extension.
TEST(ExecutableNames, Cases) {
  for (const char* bad : {"a.exe", "A.BAT", "x.cmd", "s.ps1", "v.vbs", "j.js", "run.sh", "p.py",
                          "l.lnk", "app.desktop", "x.AppImage", "i.msi", "h.hta", "y.jar"})
    EXPECT_TRUE(is_executable_or_script(bad)) << bad;
  for (const char* ok : {"a.txt", "b.pdf", "meeting.wav", "notes", "x.json", "y.md", "exe"})
    EXPECT_FALSE(is_executable_or_script(ok)) << ok;
}

}  // namespace
}  // namespace tarvex::framework

namespace tarvex::framework {
namespace {

// Uses the platform opener directly, with no app, scope or plugin in front, so what is refused
// here is refused by the opener itself.
TEST(XdgOpenerTest, HandsTargetsOverButNeverAnExecutableFile) {
  testing::TempDir dir;
  auto doc = dir.file("doc.txt");
  auto tool = dir.file("tool");
  // The name "tool" has no extension, so the list in is_executable_or_script cannot catch it; the
  // refusal must come from the permission bit added here.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  XdgOpener xdg("/bin/true");  // stands in for xdg-open: takes one argument, does nothing
  EXPECT_TRUE(xdg.open_path(doc));
  EXPECT_TRUE(xdg.reveal(doc));
  EXPECT_TRUE(xdg.open_url("https://example.org"));
  // A scheme that would start some other handler never reaches xdg-open.
  EXPECT_FALSE(xdg.open_url("file:///etc/passwd"));
  auto refused = xdg.open_path(tool);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("the file is executable"), std::string::npos);
  // A program that cannot be started must show up as a failed result.
  EXPECT_FALSE(XdgOpener(dir.path() / "no-such-program").open_url("https://example.org"));
}

}  // namespace
}  // namespace tarvex::framework
