// Tests of the data reset on a temporary data folder: the tree it leaves, its log lines, and that
// what components hold in memory is cleared before the folders go.
#include "lib/data_reset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "framework/plugins/log.hpp"
#include "lib/logs.hpp"
#include "lib/test_app.hpp"

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using framework::LogLevel;

// Lays out small trees below a temporary data folder, calls the reset as a page would, and checks
// what is left on disk and what was logged. The fixture's helpers write a file, list the tree and
// pick the reset's lines from the captured log. Where a test compares the full tree or the full
// list of lines, a stray file or an extra line fails it as well. Two tests go beyond the folders:
// one registers in-memory holders, the other makes the data folder impossible to resolve.
class DataResetTest : public TestAppFixture {
 protected:
  void put(const fs::path& relative, const std::string& text = "data") {
    const fs::path p = data_dir() / relative;
    // A file stream does not create folders, so the parents come first. The stream is a temporary,
    // closed at the end of its statement, so the text is written out before the reset runs.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Every path below the data folder, relative, folders ending in "/".
  std::set<std::string> tree() {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(data_dir());
         it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = fs::relative(it->path(), data_dir()).string();
      out.insert(it->is_directory() ? rel + "/" : rel);
    }
    return out;
  }
  // The reset's own lines, in order, with their levels.
  std::vector<std::string> reset_lines() {
    std::vector<std::string> out;
    for (const auto& r : logs_.records()) {
      // The filter goes by the text, not the log target, so lines about the document store would
      // be listed too.
      if (r.message.find("DATA_RESET") == std::string::npos) continue;
      out.push_back(std::string(framework::level_name(r.level)) + " " + r.message);
    }
    return out;
  }
  framework::LogCapture logs_;
};

TEST_F(DataResetTest, DeletesTheFourFoldersRecreatesTwoAndKeepsTheRest) {
  put("webview/EBWebView/Default/Local Storage/leveldb/000003.log");
  put("documents/document_sources.json");
  put("documents/document_index.json");
  put("recordings/2026/take.wav");
  put("meetings/index.json");
  put("meetings/m-1/chunk-0001.wav");
  put("parakeet/warm-server.pid", "123");
  put("document-ocr/models/x.bin");
  put("settings.json");

  auto outcome = page().call("clear_webview_data");
  ASSERT_TRUE(outcome.ok) << outcome.value;
  EXPECT_EQ(outcome.value, Json(nullptr));

  // Nothing is listed below `documents/` and `meetings/`, so both came back empty, while `webview`
  // and `recordings` are gone altogether.
  EXPECT_EQ(tree(),
            (std::set<std::string>{
                "documents/", "meetings/", "parakeet/", "parakeet/warm-server.pid", "document-ocr/",
                "document-ocr/models/", "document-ocr/models/x.bin", "settings.json"}));
  // No line follows the clearing of Meetings, although that folder is made again: its row in the
  // table has no success text. Lines about the document store are absent because this fixture has
  // none.
  EXPECT_THAT(
      reset_lines(),
      ::testing::ElementsAre("INFO 🗑️ DATA_RESET: Starting complete application data reset",
                             "INFO 🗑️ DATA_RESET: Successfully cleared WebView data",
                             "INFO 🗑️ DATA_RESET: Successfully cleared Documents storage",
                             "INFO 🗑️ DATA_RESET: Re-created Documents directory",
                             "INFO 🗑️ DATA_RESET: Successfully cleared Recordings storage",
                             "INFO 🗑️ DATA_RESET: Successfully cleared Meetings storage",
                             "INFO 🗑️ DATA_RESET: Data reset sequence completed"));
}

// In round 0 no folder exists, so nothing is reported as cleared and three lines remain. In round
// 1 the two folders made by round 0 are found and deleted, which adds a line for each: five in
// all.
TEST_F(DataResetTest, WithNothingPresentOnlyTheTwoFoldersAreMadeAndASecondResetMatches) {
  for (int round = 0; round < 2; ++round) {
    // Without this, round 1 would be compared with the lines of both rounds.
    logs_.clear();
    auto outcome = page().call("clear_webview_data");
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(tree(), (std::set<std::string>{"documents/", "meetings/"}));
    std::vector<std::string> expected = {
        "INFO 🗑️ DATA_RESET: Starting complete application data reset"};
    if (round == 1)
      expected.push_back("INFO 🗑️ DATA_RESET: Successfully cleared Documents storage");
    expected.push_back("INFO 🗑️ DATA_RESET: Re-created Documents directory");
    if (round == 1)
      expected.push_back("INFO 🗑️ DATA_RESET: Successfully cleared Meetings storage");
    expected.push_back("INFO 🗑️ DATA_RESET: Data reset sequence completed");
    EXPECT_EQ(reset_lines(), expected) << "round " << round;
  }
}

TEST_F(DataResetTest, AFileOrALinkInPlaceOfAFolderIsRemovedItself) {
  // `documents` as a plain file: deleted, then made a folder again; `meetings` a link to outside
  // data: only the link goes.
  put("documents", "not a folder");
  const fs::path outside = root() / "outside" / "keep.txt";
  std::ofstream(outside) << "keep";
  fs::create_directory_symlink(root() / "outside", data_dir() / "meetings");
  auto outcome = page().call("clear_webview_data");
  ASSERT_TRUE(outcome.ok);
  EXPECT_TRUE(fs::is_directory(data_dir() / "documents"));
  // `is_directory` follows links, so it would hold for the old link too; the second check shows
  // that a real folder took its place.
  EXPECT_TRUE(fs::is_directory(data_dir() / "meetings") &&
              !fs::is_symlink(data_dir() / "meetings"));
  EXPECT_TRUE(fs::exists(outside)) << "a link is removed, never what it points to";
}

TEST_F(DataResetTest, InMemoryHoldersAreClearedBeforeTheirFoldersGo) {
  // A component that keeps the meeting index in memory and writes it back on its next save.
  struct Holder {
    std::vector<std::string> meetings{"m-1", "m-2"};
    bool folder_present_when_cleared = false;
  };
  // Shared, because the application keeps the callback while the test still reads what it
  // recorded.
  auto holder = std::make_shared<Holder>();
  put("meetings/index.json", R"(["m-1","m-2"])");
  const fs::path meetings = data_dir() / "meetings";
  on_data_reset(handle(), "meeting index",
                [holder, meetings](const framework::AppHandle&) -> Result<> {
                  // The order can only be seen from inside the callback: once the call has
                  // returned, the index file is gone either way.
                  holder->folder_present_when_cleared = fs::exists(meetings / "index.json");
                  holder->meetings.clear();
                  return {};
                });
  // Registered second and always failing, to show that a holder's error neither rejects the
  // command nor keeps the folders from being deleted.
  on_data_reset(handle(), "broken holder",
                [](const framework::AppHandle&) -> Result<> { return fail("busy"); });
  auto outcome = page().call("clear_webview_data");
  ASSERT_TRUE(outcome.ok);
  EXPECT_TRUE(holder->meetings.empty()) << "a later save writes nothing stale back";
  EXPECT_TRUE(holder->folder_present_when_cleared);
  EXPECT_TRUE(logs_.contains(LogLevel::Error,
                             "🗑️ DATA_RESET: Failed to reset in-memory broken holder: busy"));
  // `is_empty` throws on a missing path, so this also requires that the folder was made again.
  EXPECT_TRUE(fs::is_empty(meetings));
}

TEST_F(DataResetTest, NoDataFolderRejectsAndChangesNothing) {
  // A relative path is refused as the base of the data folder, which makes resolving it fail.
  folders().set("TARVEX_ROAMING_DIR", "relative/not/allowed");
  auto outcome = page().call("clear_webview_data");
  // Put back before the checks, so that whatever runs afterwards resolves the temporary folder
  // again.
  folders().set("TARVEX_ROAMING_DIR", (root() / "roaming").string());
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.value.is_string());
  // The start line is logged before the folder is resolved. That the closing line is missing shows
  // the reset returned early.
  EXPECT_THAT(
      reset_lines(),
      ::testing::ElementsAre("INFO 🗑️ DATA_RESET: Starting complete application data reset"));
}

}  // namespace
}  // namespace tarvex::lib
