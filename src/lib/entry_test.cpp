// Tests of process entry against the real executable: the worker switch's exit codes and silence,
// the interactive start's first start-up lines, and a second start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "base/time.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvex::platform::OutputStream;

// A scratch working folder and home for the program, and its runs.
class ExecutableTest : public ::testing::Test {
 protected:
  // Each test gets its own root with a random number in its name, so runs side by side do not
  // share logs or the runtime folder.
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("tarvex_entry_test_" + std::to_string(std::random_device{}()));
    // `home` is left uncreated on purpose: `nothing_written` takes its mere existence as proof
    // that the program wrote something.
    fs::create_directories(root_ / "cwd");
    fs::create_directories(root_ / "rt");
    // Replacing the permissions drops whatever group and other bits the umask left, so the runtime
    // folder is the owner's alone.
    fs::permissions(root_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
  }
  // A failed ASSERT leaves the test body early with its program perhaps still running, so what has
  // not exited is killed with its children and waited for before its folders are removed.
  void TearDown() override {
    for (auto& run : runs_) {
      if (!run->child->try_wait()) (void)run->child->kill_tree();
      run->child->wait();
    }
    fs::remove_all(root_);
  }

  // Held through a `unique_ptr` and never moved: the output and exit callbacks keep its address,
  // and a mutex cannot move.
  struct Run {
    std::shared_ptr<tarvex::platform::Child> child;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;  // both streams
    // Empty until the exit callback has run.
    std::optional<tarvex::platform::ExitStatus> status;

    // Waits (real time: a real process) for a line holding `text`.
    bool wait_line(const std::string& text, std::chrono::seconds limit = 20s) {
      std::unique_lock lock(mu);
      // The whole list is searched on each wake-up, and once before sleeping, so a line that came
      // before the call counts too. False means the limit passed.
      return cv.wait_for(lock, limit, [&] {
        for (const auto& l : lines)
          if (l.find(text) != std::string::npos) return true;
        return false;
      });
    }
    // Returns an empty optional when the limit passes first, which the callers' ASSERT_TRUE turns
    // into a failure.
    std::optional<tarvex::platform::ExitStatus> wait_exit(std::chrono::seconds limit = 20s) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, limit, [&] { return status.has_value(); });
      return status;
    }
  };

  // The reference stays good until the fixture goes: when `runs_` grows it moves the pointers, not
  // the runs.
  Run& start(std::vector<std::string> args) {
    auto run = std::make_unique<Run>();
    Run* r = run.get();
    tarvex::platform::SpawnOptions options;
    options.program = TARVEX_EXECUTABLE;
    options.args = std::move(args);
    options.working_dir = root_ / "cwd";
    const fs::path home = root_ / "home";
    // Every folder lies under `root_`, so two starts in one test share them and the second can
    // find the first.
    options.env = {{"TARVEX_ROAMING_DIR", (home / "roaming").string()},
                   {"TARVEX_LOCAL_DIR", (home / "local").string()},
                   {"TARVEX_CONFIG_DIR", (home / "config").string()},
                   {"TARVEX_TEMP_DIR", (home / "tmp").string()},
                   {"TARVEX_LOG_DIR", (home / "logs").string()},
                   {"TARVEX_RUNTIME_DIR", (root_ / "rt").string()}};
    options.on_output = [r](OutputStream, std::string line) {
      // `wait_line` checks under this same lock, so a line cannot slip in between its check and
      // its sleep.
      std::lock_guard lock(r->mu);
      r->lines.push_back(std::move(line));
      r->cv.notify_all();
    };
    options.on_exit = [r](tarvex::platform::ExitStatus status) {
      std::lock_guard lock(r->mu);
      r->status = status;
      r->cv.notify_all();
    };
    auto child = tarvex::platform::spawn(options);
    EXPECT_TRUE(child.has_value()) << child.error();
    r->child = *child;
    runs_.push_back(std::move(run));
    return *r;
  }

  // A file that does not exist yet reads as an empty string, which the polling loop below relies
  // on.
  std::string startup_log() {
    std::ifstream in(root_ / "home" / "logs" / "tarvex_startup.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The runtime folder is not looked at, only the working folder and `home`.
  bool nothing_written() const {
    return fs::is_empty(root_ / "cwd") && !fs::exists(root_ / "home");
  }

  fs::path root_;
  std::vector<std::unique_ptr<Run>> runs_;
};

// Counts as the worker switch only as the first argument after the program's name.
const std::string kSwitch = "--tarvex-document-extraction-worker";
#ifdef NDEBUG
// Compares with the program's own `kDebugAssertions`, so test and program must be built with the
// same NDEBUG setting.
const std::string kAssertions = "false";
#else
const std::string kAssertions = "true";
#endif

TEST_F(ExecutableTest, WorkerWithMissingPathsExitsOneSilently) {
  for (const auto& args :
       {std::vector<std::string>{kSwitch, "request.json"}, std::vector<std::string>{kSwitch}}) {
    Run& run = start(args);
    auto status = run.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_THAT(run.lines, ::testing::IsEmpty());
    EXPECT_TRUE(nothing_written()) << "no start-up log, no log service file";
  }
}

TEST_F(ExecutableTest, WorkerWithBothPathsRunsBesideNothingAndStaysSilent) {
  Run& run = start({kSwitch, "request.json", "result.json", "ignored"});
  auto status = run.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);  // no extraction body in this build yet: no result file written
  EXPECT_THAT(run.lines, ::testing::IsEmpty());
  EXPECT_TRUE(nothing_written());
}

TEST_F(ExecutableTest, SwitchInSecondPlaceIsAnInteractiveStart) {
  // `--silent` takes the first place here, so the switch behind it is an ordinary argument and the
  // application starts.
  Run& first = start({"--silent", kSwitch, "a", "b"});
  ASSERT_TRUE(first.wait_line("window main: http://127.0.0.1:"))
      << ::testing::PrintToString(first.lines);
  // Set-up's last start-up line marks the end of what the first start writes.
  std::string log;
  // Polls the other process's file; the deadline only bounds a broken run.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The window line is printed before `setup_application` runs, so seeing it does not mean the log
  // is complete.
  while (log.find("All setup completed successfully!\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    log = startup_log();
  }
  ASSERT_THAT(log, ::testing::HasSubstr("🔧 SETUP: All setup completed successfully!\n"));
  const std::string stamp =
      "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] ";
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "^" + stamp + "🚀 TARVEX STARTUP: Beginning application startup\n" + stamp +
                       "🚀 TARVEX STARTUP: Debug assertions enabled: " + kAssertions + "\n"));

  // A second interactive start hands over, writes only the two first lines and exits 0.
  const auto lines_before = std::count(log.begin(), log.end(), '\n');
  // Started only after the first has finished its set-up log; a late line from the first would
  // otherwise be counted as the second's.
  Run& second = start({});
  auto second_status = second.wait_exit();
  ASSERT_TRUE(second_status);
  EXPECT_EQ(second_status->code, 0);
  EXPECT_TRUE(
      first.wait_line("🔒 SINGLE_INSTANCE: Second instance attempted, focusing existing window"));
  const std::string after = startup_log();
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), lines_before + 2);
  // The log is appended to, so what follows the old length is the second start's writing, and the
  // match must cover all of it.
  EXPECT_THAT(
      after.substr(log.size()),
      ::testing::MatchesRegex(stamp + "🚀 TARVEX STARTUP: Beginning application startup\n" + stamp +
                              "🚀 TARVEX STARTUP: Debug assertions enabled: " + kAssertions + "\n"));

  // SIGTERM asks for a normal exit.
  auto time = tarvex::make_real_time();
  // `ExitOnSignal` turns the signal into `app.exit(0)`, hence the 0 expected below.
  ASSERT_TRUE(first.child->terminate(10s, *time).has_value());
  auto status = first.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
