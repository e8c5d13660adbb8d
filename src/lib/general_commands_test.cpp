// Tests of the module root's commands through the dispatcher: files the user chose, the action-mode
// flag, reloading every window, the front-end log and the retired bubble commands.
#include "lib/general_commands.hpp"
#include "platform/testing/test_folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <iterator>

#include "framework/plugins/log.hpp"
#include "framework/testing/module_app.hpp"
#include "lib/logs.hpp"
#include "lib/test_app.hpp"

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using framework::LogLevel;
using tarvex::Json;

using platform::testing::slurp;
// Runs the root commands the way a page does, by name with JSON arguments through `page().call`,
// then checks the answer and what it left on disk, in `AppState` or in the captured log. Each test
// works inside its own root folder as working directory. A path outside the data folders is opened
// up by a scripted dialog answer, and that permission stays for the rest of the run, so the tests
// check a refusal before they make the pick that lifts it.
void put(const fs::path& p, const std::string& bytes) {
  // Binary mode keeps the bytes as given. The stream does not create folders and fails silently
  // without one, so the parent must exist before the call.
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class GeneralCommandsTest : public TestAppFixture {
 protected:
  void SetUp() override {
    TestAppFixture::SetUp();
    old_cwd_ = fs::current_path();
    // The commands take relative paths and the front-end log from the working directory. It
    // belongs to the whole process, so the old one is kept for TearDown.
    fs::current_path(root());
  }
  void TearDown() override {
    // Leaves the root before the base fixture tears down, the reverse of SetUp.
    fs::current_path(old_cwd_);
    TestAppFixture::TearDown();
  }
  // The user picks `paths` in an open dialog (or a save dialog), as a page would make them.
  void pick(const fs::path& path, bool save = false) {
    auto* dialog = dynamic_cast<framework::DialogPlugin*>(handle().plugin("dialog"));
    // A failed ASSERT here returns from `pick` alone; the calling test is marked failed but goes
    // on.
    ASSERT_NE(dialog, nullptr);
    // The answer has to be queued before the dialog opens. Going through the plugin's own `open`
    // or `save` is what makes the path a picked one.
    dialogs().answer_paths({path});
    if (save) {
      ASSERT_TRUE(dialog->save({}).has_value());
    } else {
      ASSERT_TRUE(dialog->open({}).has_value());
    }
  }
  // Gives a JSON array of numbers, the form a page sends bytes in: {0, 255, 10} becomes
  // [0,255,10].
  Json contents(std::initializer_list<int> bytes) { return Json(std::vector<int>(bytes)); }

 private:
  fs::path old_cwd_;
};

TEST_F(GeneralCommandsTest, ReadTextFileReadsOnlyPickedOrOwnDataFiles) {
  const fs::path outside = root() / "outside" / "settings.json";
  put(outside, "{\"a\":1}");
  auto out = page().call("read_text_file", {{"path", outside.string()}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, Json(std::string("Failed to read file: ") + kPathNotPermitted));
  // A way round through the data folder is no way in.
  fs::create_directories(data_dir());
  // Two ".." climb from the data folder back to the root, so the text begins with a permitted
  // folder while the resolved path is outside/settings.json. Comparing the raw text would let it
  // through.
  out = page().call("read_text_file",
                    {{"path", (data_dir() / ".." / ".." / "outside" / "settings.json").string()}});
  EXPECT_EQ(out.value, Json(std::string("Failed to read file: ") + kPathNotPermitted));
  // The link itself lies in the data folder, but its target does not, and the target decides.
  fs::create_symlink(outside, data_dir() / "link.json");
  out = page().call("read_text_file", {{"path", (data_dir() / "link.json").string()}});
  EXPECT_EQ(out.value, Json(std::string("Failed to read file: ") + kPathNotPermitted));

  // Path and content are the ones refused above, so the pick is the only thing that changed.
  pick(outside);
  out = page().call("read_text_file", {{"path", outside.string()}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, Json("{\"a\":1}"));

  // An empty file is a success with an empty string, not an error.
  put(data_dir() / "own.txt", "");
  out = page().call("read_text_file", {{"path", (data_dir() / "own.txt").string()}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, Json(""));
}

TEST_F(GeneralCommandsTest, ReadTextFileFailures) {
  fs::create_directories(data_dir());
  auto out = page().call("read_text_file", {{"path", (data_dir() / "missing.json").string()}});
  // The data folder needs no pick, so the call gets past the permission check and the reason is
  // the system's own.
  EXPECT_EQ(out.value, Json("Failed to read file: No such file or directory"));

  // In UTF-8 the byte E9 opens a three-byte sequence, but a space follows it, so the text is
  // invalid. The length 7 counts that single byte once.
  put(data_dir() / "latin1.txt", std::string("caf\xe9 ok", 7));
  out = page().call("read_text_file", {{"path", (data_dir() / "latin1.txt").string()}});
  EXPECT_EQ(out.value, Json("Failed to read file: stream did not contain valid UTF-8"));

  // Characters of two, three and four bytes have to come back unchanged.
  put(data_dir() / "utf8.txt", "café ✓ 🚀");
  out = page().call("read_text_file", {{"path", (data_dir() / "utf8.txt").string()}});
  EXPECT_EQ(out.value, Json("café ✓ 🚀"));

  // A relative path is taken from the working directory (here the test's root, not a data folder).
  put(root() / "relative.txt", "x");
  out = page().call("read_text_file", {{"path", "relative.txt"}});
  EXPECT_EQ(out.value, Json(std::string("Failed to read file: ") + kPathNotPermitted));
  // Picked by its full path and then asked for by its relative one: the two match because the
  // request is made absolute before it is compared.
  pick(root() / "relative.txt");
  out = page().call("read_text_file", {{"path", "relative.txt"}});
  EXPECT_EQ(out.value, Json("x"));
}

TEST_F(GeneralCommandsTest, SaveBytesToFileWritesWholeFilesTheUserChose) {
  const fs::path target = root() / "outside" / "recording.wav";
  auto out = page().call("save_bytes_to_file",
                         {{"path", target.string()}, {"contents", contents({1, 2})}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, Json(kPathNotPermitted));
  // The refusal comes before any writing, so not even an empty file appears.
  EXPECT_FALSE(fs::exists(target));

  // A save dialog may name a file that does not exist yet, so the permission cannot depend on the
  // file being there.
  pick(target, /*save=*/true);
  out = page().call("save_bytes_to_file",
                    {{"path", target.string()}, {"contents", contents({0, 255, 10})}});
  EXPECT_TRUE(out.ok) << out.value;
  // The explicit length is needed because the literal starts with a zero byte and would otherwise
  // give an empty string. The last byte, 10, must stay a bare line feed.
  EXPECT_EQ(slurp(target), std::string("\0\xff\n", 3));
  // An empty list empties the older file.
  out = page().call("save_bytes_to_file", {{"path", target.string()}, {"contents", Json::array()}});
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(fs::exists(target));
  // The file held three bytes before, so a size of 0 shows that the content is replaced and not
  // added to.
  EXPECT_EQ(fs::file_size(target), 0u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);

  // A folder that does not exist: the system's text alone.
  const fs::path nowhere = root() / "outside" / "no_such_folder" / "a.wav";
  // With the pick made, the permission check passes and the error comes from the write itself.
  pick(nowhere, /*save=*/true);
  out =
      page().call("save_bytes_to_file", {{"path", nowhere.string()}, {"contents", contents({1})}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, Json("No such file or directory"));

  // The program's own data folders need no pick.
  fs::create_directories(data_dir() / "exports");
  out = page().call("save_bytes_to_file", {{"path", (data_dir() / "exports" / "a.bin").string()},
                                           {"contents", contents({7})}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(slurp(data_dir() / "exports" / "a.bin"), "\x07");
}

TEST_F(GeneralCommandsTest, UpdateActionModeLogsAndStoresTheFlag) {
  framework::LogCapture logs;
  EXPECT_TRUE(page().call("update_action_mode", {{"isActionMode", true}}).ok);
  EXPECT_TRUE(state().action_mode.load());
  EXPECT_TRUE(page().call("update_action_mode", {{"isActionMode", false}}).ok);
  EXPECT_FALSE(state().action_mode.load());
  // A string is not taken for a boolean. The flag was false before this call, so it would turn
  // true if the text were accepted.
  EXPECT_FALSE(page().call("update_action_mode", {{"isActionMode", "true"}}).ok);
  EXPECT_FALSE(state().action_mode.load());
  // The refused call must not log either: a second "true" line would make this count 2.
  EXPECT_EQ(logs.count(LogLevel::Info, "🔄 ACTION_MODE: Updating backend action mode to: true"), 1u);
  EXPECT_EQ(logs.count(LogLevel::Info, "🔄 ACTION_MODE: Updating backend action mode to: false"),
            1u);
}

TEST_F(GeneralCommandsTest, ReloadAllWindowsAsksEveryWindowToReload) {
  // Gives the second window a page of its own, so that the scripts sent to it can be read back.
  auto region = framework::TestPage::attach(handle(), "region_capture");
  framework::LogCapture logs;
  auto out = page().call("reload_all_windows");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, Json(nullptr));
  // Exactly one script per window; a second reload would fail the match.
  EXPECT_THAT(page().scripts(), ::testing::ElementsAre("window.location.reload();"));
  EXPECT_THAT(region->scripts(), ::testing::ElementsAre("window.location.reload();"));
  EXPECT_TRUE(logs.contains(LogLevel::Info, "🔄 RELOAD_WINDOWS: Found 2 windows to reload"));
  EXPECT_TRUE(logs.contains(LogLevel::Info,
                            "🔄 RELOAD_WINDOWS: ✅ Successfully triggered reload for window: main"));
  EXPECT_TRUE(logs.contains(
      LogLevel::Info,
      "🔄 RELOAD_WINDOWS: ✅ Successfully triggered reload for window: region_capture"));
  EXPECT_TRUE(
      logs.contains(LogLevel::Info, "🔄 RELOAD_WINDOWS: ✅ Reload triggered for all 2 windows"));
}

TEST_F(GeneralCommandsTest, WriteFrontendLogAppendsExactlyWhatThePageSent) {
  // Empty content still creates the file.
  auto out = page().call("write_frontend_log", {{"content", ""}});
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(fs::exists(root() / kFrontendLogFile));
  EXPECT_EQ(fs::file_size(root() / kFrontendLogFile), 0u);
  page().call("write_frontend_log", {{"content", "[t] INFO: one\n"}});
  page().call("write_frontend_log", {{"content", "no line end"}});
  // Nothing is put between or after the pieces: the second follows directly on the first one's own
  // line end, and no line end is added to it.
  EXPECT_EQ(slurp(root() / kFrontendLogFile), "[t] INFO: one\nno line end");

  // A file that cannot be opened: the system's reason after the prefix.
  fs::remove(root() / kFrontendLogFile);
  // A folder under the log's name makes opening it for writing fail. The file has to be removed
  // first, since both would have the same name.
  fs::create_directory(root() / kFrontendLogFile);
  out = page().call("write_frontend_log", {{"content", "x"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, Json("Failed to write frontend log: Is a directory"));
}

TEST_F(GeneralCommandsTest, BubbleCommandsAnswerAndDoNothing) {
  // The first call leaves out `isSelection` and mixes a fraction with a whole number; both forms
  // must be accepted.
  EXPECT_TRUE(page().call("show_context_save_bubble", {{"content", "c"}, {"x", 1.5}, {"y", 2}}).ok);
  EXPECT_TRUE(page()
                  .call("show_context_save_bubble",
                        {{"content", "c"}, {"x", 1}, {"y", 2}, {"isSelection", true}})
                  .ok);
  const std::string log = slurp(root() / kPositioningLogFile);
  // The pattern has to match the whole file, so {2} means exactly one line for each of the two
  // calls and nothing else.
  EXPECT_THAT(log, ::testing::MatchesRegex("(\\[[0-9-]+ [0-9:.]+\\] 🎯 CONTEXT_BUBBLE: "
                                           "SHOW_CONTEXT_BUBBLE: disabled by feature flag\n){2}"));
  for (const char* name :
       {"hide_context_save_bubble", "start_context_bubble_timer", "stop_context_bubble_timer"}) {
    auto out = page().call(name);
    EXPECT_TRUE(out.ok) << name;
    EXPECT_EQ(out.value, Json(nullptr));
  }
  EXPECT_FALSE(state().bubble_timer.get().has_value());
}

TEST_F(GeneralCommandsTest, MousePositionComesFromThePointerSource) {
  auto out = page().call("get_mouse_position");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, Json("Failed to get cursor position"));
  // The negative x stands for a monitor to the left of the primary one; the sign must survive into
  // the JSON array.
  set_pointer_position_source(handle(), [] { return platform::Point{-1280, 300}; });
  out = page().call("get_mouse_position");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, Json::array({-1280, 300}));

  // Another application in the process has a source of its own, and none yet.
  framework::testing::ModuleApp other;
  EXPECT_FALSE(get_mouse_position(other.handle()).has_value());
  set_pointer_position_source(other.handle(), [] { return platform::Point{5, 6}; });
  EXPECT_EQ(get_mouse_position(other.handle()).value(), Json::array({5, 6}));
  // Giving the other application a source has not replaced this one's.
  EXPECT_EQ(page().call("get_mouse_position").value, Json::array({-1280, 300}));
}

}  // namespace
}  // namespace tarvex::lib
