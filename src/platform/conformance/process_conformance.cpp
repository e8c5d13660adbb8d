// Child processes, jobs and trees as both back-ends must give them, on the probe program.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "base/time.hpp"
#include "platform/conformance/conformance.hpp"
#include "platform/process.hpp"

namespace tarvex::platform::conformance {
namespace {

namespace fs = std::filesystem;

// What a child wrote, filled by the output callback and read by the test, with the lock held on
// both sides.
struct Lines {
  std::mutex mu;
  std::vector<std::pair<OutputStream, std::string>> lines;
  bool exited_after_lines = false;
  // Keeps the order within one stream. How the two streams interleave is not tested, as they are
  // separate pipes to the reader.
  std::vector<std::string> of(OutputStream s) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [stream, line] : lines)
      if (stream == s) out.push_back(line);
    return out;
  }
};

// Options for running the probe with these arguments. Without a Lines object no output callback is
// set.
SpawnOptions probe(std::vector<std::string> args, std::shared_ptr<Lines> lines = nullptr) {
  SpawnOptions o;
  o.program = probe_program();
  o.args = std::move(args);
  if (lines) {
    // The callback shares ownership of the lines, so a late call still has somewhere to write
    // after a test has returned.
    o.on_output = [lines](OutputStream s, std::string line) {
      std::lock_guard lock(lines->mu);
      lines->lines.emplace_back(s, std::move(line));
    };
  }
  return o;
}

class ProcessConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    processes_ = backend_.services.processes();
    ASSERT_TRUE(processes_);
  }
  // A failed start is recorded but does not stop the test, so callers must check for null before
  // using the child.
  std::shared_ptr<Child> start(SpawnOptions o) {
    auto child = processes_->spawn(o);
    EXPECT_TRUE(child) << child.error();
    return child ? *child : nullptr;
  }
  // The exit as reported after the last line: wait() alone may return before the output is read.
  std::optional<ExitStatus> run_to_exit(SpawnOptions o) {
    // Shared with the callback because this function may give up after 30 seconds, and the child's
    // exit can still be reported later.
    auto done = std::make_shared<std::promise<ExitStatus>>();
    o.on_exit = [done](ExitStatus s) { done->set_value(s); };
    auto exited = done->get_future();
    // Without a child no exit would ever be reported, so there is nothing to wait for.
    if (!start(std::move(o))) return std::nullopt;
    if (exited.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return exited.get();
  }

  Backend backend_;
  std::shared_ptr<Processes> processes_;
};

TEST_F(ProcessConformance, OutputComesAsLinesOfEachStreamAndTheExitAfterThem) {
  auto lines = std::make_shared<Lines>();
  auto o = probe({"print", "one", "two words", ""}, lines);
  std::mutex mu;
  std::optional<ExitStatus> reported;
  std::size_t lines_at_exit = 0;
  // Counts the lines at the moment of the exit report. It takes mu and then the lines' lock; the
  // output callback takes only the second, so the two cannot deadlock.
  o.on_exit = [&](ExitStatus s) {
    std::lock_guard lock(mu);
    reported = s;
    std::lock_guard lines_lock(lines->mu);
    lines_at_exit = lines->lines.size();
  };
  auto child = start(o);
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0);
  EXPECT_TRUE(child->wait().success());
  // wait() may return before the exit report, which writes to this test's locals, so the report is
  // waited for separately.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return reported.has_value();
  }));
  EXPECT_EQ(lines->of(OutputStream::Stdout), (std::vector<std::string>{"one", "two words", ""}));
  // A last line without its ending still comes.
  EXPECT_EQ(lines->of(OutputStream::Stderr), (std::vector<std::string>{"err"}));
  // Three lines from standard output, the empty one included, and one from standard error had all
  // come before the exit was reported.
  EXPECT_EQ(lines_at_exit, 4u);
  // The status stays available after wait() has already returned it.
  EXPECT_TRUE(child->try_wait().has_value());
}

TEST_F(ProcessConformance, ExitCodesEnvironmentAndWorkingFolder) {
  auto child = start(probe({"exit", "3"}));
  ASSERT_TRUE(child);
  const ExitStatus status = child->wait();
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.success());

  auto lines = std::make_shared<Lines>();
  auto o = probe({"env", "TARVEX_CONFORMANCE_VALUE"}, lines);
  o.env = {{"TARVEX_CONFORMANCE_VALUE", "given value"}};
  // Goes through run_to_exit() and not wait(), so the output is complete when it is compared.
  ASSERT_TRUE(run_to_exit(o).value_or(ExitStatus{}).success());
  EXPECT_EQ(lines->of(OutputStream::Stdout), (std::vector<std::string>{"given value"}));

  // A fresh record for each run, or the earlier run's lines would be counted too.
  lines = std::make_shared<Lines>();
  o = probe({"env", "PATH"}, lines);
  // The variable is taken out of what the child would inherit, so the probe finds none and prints
  // its marker. An empty value would print an empty line instead.
  o.env_remove = {"PATH"};
  ASSERT_TRUE(run_to_exit(o).value_or(ExitStatus{}).success());
  EXPECT_EQ(lines->of(OutputStream::Stdout), (std::vector<std::string>{"<unset>"}));

  lines = std::make_shared<Lines>();
  o = probe({"cwd"}, lines);
  const fs::path folder = probe_program().parent_path();
  o.working_dir = folder;
  ASSERT_TRUE(run_to_exit(o).value_or(ExitStatus{}).success());
  ASSERT_EQ(lines->of(OutputStream::Stdout).size(), 1u);
  // Compares the folders themselves and not their spelling, which can differ through links or
  // letter case.
  EXPECT_TRUE(fs::equivalent(fs::path(lines->of(OutputStream::Stdout)[0]), folder));
}

TEST_F(ProcessConformance, WhatCannotStartIsAnError) {
  auto missing =
      processes_->spawn(SpawnOptions{.program = probe_program().parent_path() / "absent-program"});
  ASSERT_FALSE(missing);
  // A search from position 0 backwards can match only at the start, so this tests the prefix.
  EXPECT_EQ(missing.error().rfind("failed to spawn ", 0), 0u) << missing.error();
  auto o = probe({"sleep"});
  // The program exists but its folder does not. spawn() itself must report that, not a child that
  // ends early.
  o.working_dir = probe_program().parent_path() / "absent-folder";
  EXPECT_FALSE(processes_->spawn(o));
}

// The wait gives up only when the given clock passes its deadline, and ends at the child's exit
// however far that deadline is; its timer goes with it.
TEST_F(ProcessConformance, AWaitWithADeadlineEndsAtTheExitOrWhenItsClockPassesTheDeadline) {
  using namespace std::chrono_literals;
  // This clock moves only when the test advances it, so five seconds or a day pass without real
  // waiting.
  VirtualTime time;
  auto child = start(probe({"sleep"}));
  ASSERT_TRUE(child);
  auto gave_up = std::async(std::launch::async, [&] { return child->wait_for(5s, &time); });
  // The timer must be in place before the clock moves. If the clock were advanced first, the
  // deadline would be counted from the later time and the wait would not end.
  ASSERT_TRUE(eventually([&] { return time.pending() == 1; }));
  time.advance(4s);
  // Four of the five seconds have passed, so it still waits; the next second reaches the deadline
  // exactly and ends it.
  EXPECT_EQ(gave_up.wait_for(0s), std::future_status::timeout);
  time.advance(1s);
  EXPECT_FALSE(gave_up.get().has_value());
  // Giving up leaves the child running; only the wait ended.
  EXPECT_FALSE(child->try_wait().has_value());

  // The clock is not moved again, so only the child's exit can end this wait.
  auto ended = std::async(std::launch::async, [&] { return child->wait_for(24h, &time); });
  ASSERT_TRUE(eventually([&] { return time.pending() == 1; }));
  ASSERT_TRUE(child->kill());
  const auto status = ended.get();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->success());
  // A timer left behind would stay pending for the whole 24 hours of this clock.
  EXPECT_EQ(time.pending(), 0u);

  // Ended already: the status at once, on either clock.
  EXPECT_TRUE(child->wait_for(0s, &time).has_value());
  EXPECT_TRUE(child->wait_for(0s, nullptr).has_value());
  auto live = start(probe({"sleep"}));
  ASSERT_TRUE(live);
  // With a null clock real time counts: the child sleeps a minute, so 20 milliseconds run out
  // first.
  EXPECT_FALSE(live->wait_for(20ms, nullptr).has_value());
  ASSERT_TRUE(live->kill());
  EXPECT_TRUE(live->wait_for(24h, nullptr).has_value());
}

TEST_F(ProcessConformance, AKillEndsTheChildAndATreeKillItsChildrenToo) {
  auto child = start(probe({"sleep"}));
  ASSERT_TRUE(child);
  EXPECT_TRUE(processes_->is_process_alive(child->pid()));
  EXPECT_FALSE(child->try_wait().has_value());
  ASSERT_TRUE(child->kill());
  EXPECT_FALSE(child->wait().success());
  // The process may still be listed for a moment after its exit, so this is polled.
  EXPECT_TRUE(eventually([&] { return !processes_->is_process_alive(child->pid()); }));
  EXPECT_TRUE(child->kill());  // ended already: nothing to do

  auto lines = std::make_shared<Lines>();
  auto parent = start(probe({"parent"}, lines));
  ASSERT_TRUE(parent);
  // The parent prints the pid only after its own child has started, so one line means the
  // grandchild exists.
  ASSERT_TRUE(eventually([&] { return lines->of(OutputStream::Stdout).size() == 1; }));
  const Pid grandchild = std::stoll(lines->of(OutputStream::Stdout)[0]);
  EXPECT_TRUE(processes_->is_process_alive(grandchild));
  ASSERT_TRUE(parent->kill_tree());
  // Collects the parent's exit; the grandchild is no child of this process, so its end can only be
  // watched by pid.
  parent->wait();
  EXPECT_TRUE(eventually([&] { return !processes_->is_process_alive(grandchild); }));
}

TEST_F(ProcessConformance, AJobEndsItsChildrenWhenItGoes) {
  auto job = processes_->create_kill_on_close_job();
  ASSERT_TRUE(job) << job.error();
  auto o = probe({"sleep"});
  // Both starts copy these options, so both children join the same job.
  o.job = *job;
  auto first = start(o);
  auto second = start(o);
  ASSERT_TRUE(first && second);
  auto pids = (*job)->pids();
  // Both lists are sorted, so the order in which the job names its members does not matter.
  std::sort(pids.begin(), pids.end());
  std::vector<Pid> expected{first->pid(), second->pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pids, expected);

  (*job)->kill_all();
  first->wait();
  second->wait();
  EXPECT_TRUE(eventually([&] { return (*job)->pids().empty(); }));
  // Still usable after a kill of all, and its end ends what it holds.
  auto third = start(o);
  ASSERT_TRUE(third);
  // The options hold the job as well as the result above, so both must let go before it can end.
  // The copies given to start() went when those calls returned.
  o.job.reset();
  job->reset();
  // Ended, long before its minute of sleep; the code it ends with is the system's to choose.
  EXPECT_TRUE(eventually([&] { return third->try_wait().has_value(); }, std::chrono::seconds(20)));
}

TEST_F(ProcessConformance, KillByNameStaysInsideTheAllowedFolders) {
  // A copy under a name of this test's own, in a folder of its own: a kill by the probe's own name
  // would also end the probes of the suites that run beside this one.
  const fs::path folder =
      fs::temp_directory_path() /
      ("tarvex-kill-by-name-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(folder);
  // Keeps the probe's extension, which Windows needs to treat the copy as a program.
  const fs::path copy = folder / ("kill-by-name-probe" + probe_program().extension().string());
  fs::copy_file(probe_program(), copy, fs::copy_options::overwrite_existing);
  auto o = probe({"sleep"});
  o.program = copy;
  auto child = start(o);
  ASSERT_TRUE(child);
  const std::string name = copy.filename().string();
  // The copy lies in the parent of the allowed folder, so it must not match. Finding nothing to
  // kill is a count of zero, not an error.
  auto elsewhere = processes_->kill_by_image_name(
      name, KillByNameOptions{.allowed_folders = {folder / "elsewhere"}});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ(*elsewhere, 0u);
  EXPECT_TRUE(processes_->is_process_alive(child->pid()));
  auto killed =
      processes_->kill_by_image_name(name, KillByNameOptions{.allowed_folders = {folder}});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_GE(*killed, 1u);
  // Waits for the end before deleting the folder, as Windows does not delete the file of a running
  // program. A failed clean-up does not fail the test.
  EXPECT_FALSE(child->wait().success());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST_F(ProcessConformance, OurOwnExecutableAndArguments) {
  auto exe = processes_->current_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_FALSE(processes_->current_process_arguments().empty());
  auto child = start(probe({"sleep"}));
  ASSERT_TRUE(child);
  auto image = processes_->executable_of(child->pid());
  ASSERT_TRUE(image) << image.error();
  // Compared as files, since the system may spell the path differently from the way it was
  // started.
  EXPECT_TRUE(fs::equivalent(*image, probe_program()));
  ASSERT_TRUE(processes_->kill_process_tree(child->pid()));
  child->wait();
  // A pid that has ended is an error here, unlike kill() on a Child, which succeeds when there is
  // nothing left to do.
  EXPECT_FALSE(processes_->kill_process_tree(child->pid()));
}

}  // namespace
}  // namespace tarvex::platform::conformance
