// Tests of the own log files' line format and of the log service's target filter.
#include "lib/logs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/test_folders.hpp"

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local time a fixed offset from UTC while it lives, whatever zone the machine is in.
class LocalTimeAt {
 public:
  // With no argument the offset is zero, so local time reads as UTC.
  explicit LocalTimeAt(std::chrono::seconds offset = {}) { use(offset); }
  // The null pointer becomes an empty function, which puts the system's zone back. The setting is
  // process-wide, so without this the fixed offset would carry over into later tests.
  ~LocalTimeAt() { set_log_local_time(nullptr); }
  void use(std::chrono::seconds offset) {
    // The offset is captured by value because the function is stored beyond this call.
    // format_log_line runs it while holding the mutex that the setters also take, so it must not
    // set the clock or zone or write a log line itself.
    set_log_local_time([offset](std::time_t t) {
      const std::time_t shifted = t + static_cast<std::time_t>(offset.count());
      std::tm out{};
      // Breaking the shifted time down as UTC keeps the machine's zone out of the result:
      // 1741338902 - 10800 = 1741328102, which reads 06:15:02.
      gmtime_r(&shifted, &out);
      return out;
    });
  }
};

// 2025-03-07 09:15:02.081 UTC.
tarvex::SystemTime march_seventh() {
  return SystemTime{std::chrono::seconds(1741338902) + 81ms};
}

TEST(LogLine, BracketedLocalTimeWithMillisecondsThenOneBlank) {
  LocalTimeAt zone;
  EXPECT_EQ(format_log_line(march_seventh(), "hello"), "[2025-03-07 09:15:02.081] hello\n");
  // 999999 microseconds are cut to 999 milliseconds, not rounded up into second 03. An empty
  // message still leaves the blank after the bracket.
  EXPECT_EQ(format_log_line(SystemTime{std::chrono::seconds(1741338902) + 999999us}, ""),
            "[2025-03-07 09:15:02.999] \n");
  zone.use(-3h);  // three hours behind
  EXPECT_EQ(format_log_line(march_seventh(), "x"), "[2025-03-07 06:15:02.081] x\n");
}

// With no own log folder set, the log files are opened by bare name, so the fixture moves the
// process into the test folder and reads them from there. The virtual clock makes each stamp
// exact.
class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_);
    // The fixture keeps its own pointer to the clock, so a test can advance the one the log code
    // reads.
    time_ = std::make_shared<VirtualTime>(march_seventh());
    set_log_time_source(time_);
  }
  void TearDown() override {
    // Null drops the virtual clock; the next time-stamped line creates a real one.
    set_log_time_source(nullptr);
    // The working folder belongs to the whole process, so it is restored before the members,
    // folders_ among them, are destroyed.
    fs::current_path(old_);
  }
  // Reads in binary, so line endings are compared byte for byte. A file that cannot be opened
  // yields an empty string.
  std::string read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  platform::testing::TestFolders folders_{"tarvex_logs_test"};
  // Must stay declared after folders_, since members are initialised in declaration order and this
  // one reads it.
  const fs::path dir_ = folders_.root();
  fs::path old_;
  std::shared_ptr<VirtualTime> time_;
};

TEST_F(LogFilesTest, StartupAndPositioningLogsAppendTimeStampedLines) {
  LocalTimeAt utc;
  write_startup_log("first");
  // 02.081 plus 1.5 seconds gives the 03.581 expected in the second line.
  time_->advance(1500ms);
  write_startup_log("second");
  EXPECT_EQ(read(kStartupLogFile),
            "[2025-03-07 09:15:02.081] first\n[2025-03-07 09:15:03.581] second\n");
  write_positioning_log("MAIN_WINDOW: x");
  EXPECT_EQ(read(kPositioningLogFile),
            "[2025-03-07 09:15:03.581] 🎯 CONTEXT_BUBBLE: MAIN_WINDOW: x\n");
  // A file deleted while running comes back with the next line.
  fs::remove(dir_ / kStartupLogFile);
  // The clock has not moved since the second line, so the stamp is still 03.581.
  write_startup_log("third");
  EXPECT_EQ(read(kStartupLogFile), "[2025-03-07 09:15:03.581] third\n");
}

TEST_F(LogFilesTest, UnwritableFileLosesTheLineQuietly) {
  // A directory holding the log's name makes opening it for appending fail.
  fs::create_directory(dir_ / kStartupLogFile);
  write_startup_log("lost");  // must not throw or crash
  EXPECT_TRUE(fs::is_directory(dir_ / kStartupLogFile));
  // The front-end log is another file, so the blocked name does not affect it. Its content gets
  // neither stamp nor newline, hence the bare "x".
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
  // The rows cover prefix matches ("pdf_text" by "pdf", "leptonica" by "lept") and the event-loop
  // runner's target, which is found anywhere in the name, so the row with "x::" before it and
  // "::inner" after it is dropped too.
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
