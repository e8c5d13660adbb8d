// Tests of the log service: the filter option, the level, and the three outputs.
#include "framework/plugins/log.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "framework/plugins/plugin_test_support.hpp"

namespace tarvex::framework {
namespace {

using testing::RunningApp;
using testing::TempDir;

// The program brings its own filter; this one only shows that the plugin applies it.
bool drops_window_manager_debug(std::string_view target, LogLevel level) {
  // Levels grow as severity falls, so for targets with this prefix Debug and Trace are dropped
  // while Info, Warn and Error pass.
  return !(target.starts_with("tarvex_lib::window_manager") && level > LogLevel::Info);
}

TEST(LogLevels, PageNumbersRunTheOtherWay) {
  // Error is 5 and Trace 1 on the page's side, so the page's 4 is Warn; 0 and 6 lie just outside
  // the range and give nothing.
  EXPECT_EQ(page_level(LogLevel::Error), 5);
  EXPECT_EQ(page_level(LogLevel::Trace), 1);
  EXPECT_EQ(level_from_page(4), LogLevel::Warn);
  EXPECT_FALSE(level_from_page(0));
  EXPECT_FALSE(level_from_page(6));
}

// Fixture with one plugin writing to a string stream and to a file in a temporary folder. dir_ and
// out_ must stay above app_, because its initializer calls plugin(), which uses both, and they
// must outlive the running app.
class LogServiceTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::ostringstream out_;
  std::unique_ptr<LogPlugin> plugin() {
    LogOptions o;
    o.filter = drops_window_manager_debug;
    o.folder = dir_.path() / "logs";
    o.out = &out_;
    return std::make_unique<LogPlugin>(std::move(o));
  }
  RunningApp app_{testing::plugins(plugin())};

  // Can read while the plugin still has the file open, because each record is flushed as it is
  // written.
  std::string file_text() {
    std::ifstream in(dir_.path() / "logs/tarvex_debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(LogServiceTest, RecordsReachEveryOutputAfterLevelAndFilter) {
  auto page = app_.page();
  // Listening starts before anything is logged, so the first event waited for is the tray record.
  page->listen("log://log");
  log_info("tarvex_lib::tray", "System tray initialized successfully");
  // The default level is Debug, and Trace lies beyond it.
  log_trace("tarvex_lib", "trace is below the level");
  log_debug("tarvex_lib::window_manager", "dropped by the filter");
  log_warn("tarvex_lib::window_manager", "kept by the filter");

  auto event = page->wait_for("log://log");
  ASSERT_TRUE(event);
  // Info in the page's numbering.
  EXPECT_EQ(event->payload.at("level"), 3);
  EXPECT_NE(event->payload.at("message").get<std::string>().find(
                "[tarvex_lib::tray][INFO] System tray initialized successfully"),
            std::string::npos);

  // The stream and the file must agree, since both are written after the same checks.
  for (const std::string& text : {out_.str(), file_text()}) {
    EXPECT_NE(text.find("System tray initialized successfully"), std::string::npos) << text;
    EXPECT_NE(text.find("[WARN] kept by the filter"), std::string::npos);
    EXPECT_EQ(text.find("trace is below"), std::string::npos);
    EXPECT_EQ(text.find("dropped by the filter"), std::string::npos);
  }
  EXPECT_EQ(app_.plugin<LogPlugin>("log").file_path(), dir_.path() / "logs/tarvex_debug.log");
}

TEST_F(LogServiceTest, PagesLogThroughThePlugin) {
  LogCapture capture;
  auto page = app_.page();
  auto r = page->call("plugin:log|log",
                      {{"level", 4}, {"message", "from the page"}, {"location", "index.html"}});
  ASSERT_TRUE(r.ok) << r.value;
  auto records = capture.records();
  // Exactly one record: the page's call must not be logged twice on its way through the plugin.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  EXPECT_EQ(records[0].target, "webview:index.html");
  EXPECT_NE(file_text().find("[webview:index.html][WARN] from the page"), std::string::npos);
  // First a level out of range, then a missing message; both are rejected.
  EXPECT_FALSE(page->call("plugin:log|log", {{"level", 9}, {"message", "x"}}).ok);
  EXPECT_FALSE(page->call("plugin:log|log", {{"level", 3}}).ok);
}

// Every log file stays bounded and private, whatever umask the process has.
TEST(LogFiles, AFullFileMovesAsideOnceAndEveryFileIsTheUsersAlone) {
  TempDir dir;
  // Under 022 a new file would normally be readable by everyone, so the 0600 seen below has to
  // come from the code. The mask belongs to the whole process and is put back before the test
  // ends.
  const auto old_mask = ::umask(022);
  const auto file = dir.path() / "x.log";
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(append_to_log_file(file, "0123456789\n", 35));
  EXPECT_EQ(old_log_file(file), dir.path() / "x.old.log");
  // 33 bytes fit; the fourth line moved them aside, and so on: never more than the cap in either.
  EXPECT_EQ(std::filesystem::file_size(file), 11u);
  EXPECT_EQ(std::filesystem::file_size(old_log_file(file)), 33u);
  for (const auto& f : {file, old_log_file(file)})
    EXPECT_EQ(std::filesystem::status(f).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << f;
  // The service's own file, made under the same umask.
  LogOptions o;
  o.folder = dir.path() / "logs";
  o.to_stdout = false;
  {
    // The inner block ends the app, and with it the plugin, before the mask is restored and the
    // file examined.
    RunningApp app{testing::plugins(std::make_unique<LogPlugin>(std::move(o)))};
    ASSERT_TRUE(app.ok());
    log_info("tarvex_lib", "private");
  }
  ::umask(old_mask);
  EXPECT_EQ(std::filesystem::status(dir.path() / "logs" / "tarvex_debug.log").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A folder cannot be opened for appending, and the system's own text must reach the caller.
  auto refused = append_to_log_file(dir.path(), "x");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory");
}

TEST(LogServiceFile, AnUnwritableFolderLeavesTheOtherOutputs) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so creating "blocked/logs" fails.
  dir.file("blocked", "a file where the log folder should be");
  std::ostringstream out;
  LogOptions o;
  o.folder = dir.path() / "blocked/logs";
  o.out = &out;
  RunningApp app{testing::plugins(std::make_unique<LogPlugin>(std::move(o)))};
  // The failed log file must not fail the start of the app.
  ASSERT_TRUE(app.ok());
  EXPECT_FALSE(app.plugin<LogPlugin>("log").file_path());
  log_info("tarvex_lib", "still written");
  EXPECT_NE(out.str().find("still written"), std::string::npos);
}

TEST(LogCaptureTest, SeesRecordsWithoutAServiceAndStopsWhenGone) {
  auto capture = std::make_unique<LogCapture>();
  log_error("tarvex_lib", "❌ something failed");
  // The text may match a part of the message, but the level must be the same.
  EXPECT_TRUE(capture->contains(LogLevel::Error, "something failed"));
  EXPECT_FALSE(capture->contains(LogLevel::Info, "something failed"));
  capture.reset();
  log_error("tarvex_lib", "nobody listens");  // must not touch the gone capture
}

}  // namespace
}  // namespace tarvex::framework
