// Tests of the own log files' line format and of the log service's target filter.
#include "lib/logs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LocalTimeIsUtc {
 public:
  LocalTimeIsUtc() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    tzset();
  }
  ~LocalTimeIsUtc() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2025-03-07 09:15:02.081 UTC.
tarvex::SystemTime march_seventh() {
  return SystemTime{std::chrono::seconds(1741338902) + 81ms};
}

TEST(LogLine, BracketedLocalTimeWithMillisecondsThenOneBlank) {
  LocalTimeIsUtc utc;
  EXPECT_EQ(format_log_line(march_seventh(), "hello"), "[2025-03-07 09:15:02.081] hello\n");
  EXPECT_EQ(format_log_line(SystemTime{std::chrono::seconds(1741338902) + 999999us}, ""),
            "[2025-03-07 09:15:02.999] \n");
  ::setenv("TZ", "BRT3", 1);  // three hours behind
  tzset();
  EXPECT_EQ(format_log_line(march_seventh(), "x"), "[2025-03-07 06:15:02.081] x\n");
}

class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ =
        fs::temp_directory_path() / ("tarvex_logs_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    time_ = std::make_shared<VirtualTime>(march_seventh());
    set_log_time_source(time_);
  }
  void TearDown() override {
    set_log_time_source(nullptr);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::string read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path old_, dir_;
  std::shared_ptr<VirtualTime> time_;
};

TEST_F(LogFilesTest, StartupAndPositioningLogsAppendTimeStampedLines) {
  LocalTimeIsUtc utc;
  write_startup_log("first");
  time_->advance(1500ms);
  write_startup_log("second");
  EXPECT_EQ(read(kStartupLogFile),
            "[2025-03-07 09:15:02.081] first\n[2025-03-07 09:15:03.581] second\n");
  write_positioning_log("MAIN_WINDOW: x");
  EXPECT_EQ(read(kPositioningLogFile),
            "[2025-03-07 09:15:03.581] 🎯 CONTEXT_BUBBLE: MAIN_WINDOW: x\n");
  // A file deleted while running comes back with the next line.
  fs::remove(dir_ / kStartupLogFile);
  write_startup_log("third");
  EXPECT_EQ(read(kStartupLogFile), "[2025-03-07 09:15:03.581] third\n");
}

TEST_F(LogFilesTest, UnwritableFileLosesTheLineQuietly) {
  fs::create_directory(dir_ / kStartupLogFile);
  write_startup_log("lost");  // must not throw or crash
  EXPECT_TRUE(fs::is_directory(dir_ / kStartupLogFile));
  auto r = append_frontend_log("x");
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(read(kFrontendLogFile), "x");
}

TEST(LogTargetFilter, Table) {
  using L = LogLevel;
  struct Case {
    const char* target;
    L level;
    bool passes;
  };
  const Case cases[] = {
      {"tarvex_lib", L::Debug, true},
      {"tarvex_lib", L::Trace, false},
      {"tarvex_lib::document_parser", L::Info, true},
      {"poppler", L::Warn, true},
      {"poppler", L::Error, true},
      {"poppler::page", L::Debug, false},
      {"poppler::render", L::Info, false},
      {"pdf_text", L::Error, true},
      {"pdf_text", L::Debug, false},
      {"document_extract", L::Warn, true},
      {"document_extract::pdf", L::Warn, true},
      {"document_extract", L::Info, false},
      {"document_extract::office", L::Info, false},
      {"tesseract", L::Info, false},
      {"leptonica", L::Warn, true},
      {"tarvex_lib::window_manager", L::Debug, false},
      {"tarvex_lib::window_manager", L::Trace, false},
      {"tarvex_lib::window_manager", L::Info, true},
      {"tarvex_lib::window_manager::placement", L::Debug, false},
      {"tarvex_lib::window_manager::placement", L::Trace, false},
      {"tarvex_lib::window_managerial", L::Debug, false},  // a prefix test, as configured
      {"tarvex::framework::event_loop::runner", L::Warn, false},
      {"tarvex::framework::event_loop::runner", L::Error, true},
      {"x::tarvex::framework::event_loop::runner::inner", L::Warn, false},
      {"tarvex::framework::event_loop::runner", L::Info, true},
      {"tarvex_lib::mastra_sidecar", L::Warn, true},
      {"tarvex_lib::tray", L::Trace, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib::log_target_filter(c.target, c.level), c.passes)
        << c.target << " level " << static_cast<int>(c.level);
  }
}

}  // namespace
}  // namespace tarvex::lib
