// Child processes, kill-on-close jobs and kill by image name, against real processes.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/posix/posix_test_support.hpp"

namespace tarvex::platform {
namespace {

using namespace testing;
namespace fs = std::filesystem;

SpawnOptions shell(const std::string& script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

std::vector<std::string> texts(const std::vector<Line>& lines, OutputStream s) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.stream == s) out.push_back(l.text);
  }
  return out;
}

TEST(Spawn, DeliversBothStreamsAsLinesThenTheExit) {
  Collector c;
  auto child = must_spawn(c.wire(shell("printf 'a\\nb\\r\\n\\nc'; printf 'e1\\n' >&2; exit 3")));
  ASSERT_TRUE(child);
  auto status = c.wait_end();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->success());
  EXPECT_EQ(texts(c.lines(), OutputStream::Stdout), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(texts(c.lines(), OutputStream::Stderr), (std::vector<std::string>{"e1"}));
  EXPECT_EQ(c.lines_at_exit(), 5u) << "the exit is reported after the last line";
  EXPECT_EQ(child->wait().code, 3) << "wait after the watcher reaped it";
}

TEST(Spawn, PassesEnvironmentWorkingFolderAndNullInput) {
  ScratchDir dir;
  Collector c;
  auto o = shell("echo \"$TARVEX_PROBE_VAR\"; echo \"$HOME\"; pwd; cat; echo done");
  o.env = {{"TARVEX_PROBE_VAR", "value with spaces"}, {"HOME", "/nowhere"}};
  o.working_dir = dir.path();
  auto child = must_spawn(c.wire(o));
  ASSERT_TRUE(child);
  ASSERT_TRUE(c.wait_end());
  EXPECT_EQ(texts(c.lines(), OutputStream::Stdout),
            (std::vector<std::string>{"value with spaces", "/nowhere",
                                      fs::canonical(dir.path()).string(), "done"}));
}

// A memory bound a process set on itself (as an extraction worker does) does not reach the
// servers it starts.
TEST(Spawn, ChildrenStartWithoutTheSoftLimitsTheirParentSetItself) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the address space is bounded already";
  rlimit lowered = saved;
  lowered.rlim_cur = 64ull << 30;
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &lowered), 0);
  Collector c;
  auto child = must_spawn(c.wire(shell("ulimit -v")));
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
  ASSERT_TRUE(child);
  ASSERT_TRUE(c.wait_end());
  EXPECT_EQ(texts(c.lines(), OutputStream::Stdout), (std::vector<std::string>{"unlimited"}));
}

TEST(Spawn, LeaksNoDescriptorAndLeadsItsOwnGroup) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  Collector c;
  auto child =
      must_spawn(c.wire(shell("ls /proc/$$/fd; echo pgid $(cut -d' ' -f5 /proc/$$/stat)")));
  ASSERT_TRUE(child);
  ASSERT_TRUE(c.wait_end());
  ::close(leaky);
  auto out = texts(c.lines(), OutputStream::Stdout);
  for (const auto& l : out)
    EXPECT_NE(l, std::to_string(leaky)) << "descriptor leaked into the child";
  auto pgid = c.line_starting("pgid ");
  ASSERT_TRUE(pgid);
  EXPECT_EQ(std::stoll(*pgid), child->pid());
}

TEST(Spawn, FindsBareNamesOnPathAndDiscardsOutputWhenNotAsked) {
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", "echo lost; exit 0"};
  auto child = must_spawn(o);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->wait().success());
}

TEST(Spawn, ReportsWhyAStartFailed) {
  struct Case {
    const char* what;
    SpawnOptions options;
    const char* expected;
  };
  SpawnOptions missing;
  missing.program = "/nonexistent/tarvex-no-such-program";
  SpawnOptions not_on_path;
  not_on_path.program = "tarvex-no-such-program";
  ScratchDir dir;
  std::ofstream(dir.path() / "plain.txt") << "data";
  fs::permissions(dir.path() / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  SpawnOptions not_executable;
  not_executable.program = dir.path() / "plain.txt";
  SpawnOptions bad_dir = shell("true");
  bad_dir.working_dir = "/nonexistent/folder";
  SpawnOptions bad_env = shell("true");
  bad_env.env = {{"A=B", "c"}};
  for (const auto& c :
       std::vector<Case>{{"missing", missing, "No such file"},
                         {"not on path", not_on_path, "No such file"},
                         {"not executable", not_executable, "Permission denied"},
                         {"bad working folder", bad_dir, "working folder /nonexistent/folder"},
                         {"bad environment name", bad_env, "bad environment name"}}) {
    auto r = spawn(c.options);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find("failed to spawn"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST(Child, TryWaitKillAndStatusAfterReaping) {
  SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"1000"};
  auto child = must_spawn(o);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->try_wait());
  EXPECT_TRUE(is_process_alive(child->pid()));
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_FALSE(status.code);
  EXPECT_FALSE(is_process_alive(child->pid()));
  // Once reaped the pid may belong to someone else: further kills must not signal it.
  EXPECT_TRUE(child->kill());
  EXPECT_TRUE(child->kill_tree());
  ASSERT_TRUE(child->try_wait());
  EXPECT_EQ(child->try_wait()->signal, SIGKILL);
}

TEST(Child, KillTreeReachesGrandchildren) {
  Collector c;
  auto child = must_spawn(c.wire(shell("sleep 1000 & echo $!; wait"), false));
  ASSERT_TRUE(child);
  auto grandchild = c.line_starting("");
  ASSERT_TRUE(grandchild);
  Pid g = std::stoll(*grandchild);
  ASSERT_TRUE(is_process_alive(g));
  ASSERT_TRUE(child->kill_tree());
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !is_process_alive(g); }));
}

TEST(Child, TerminateAsksFirstAndForcesAfterTheGrace) {
  ManualTime time;
  {  // a child that honours SIGTERM ends with it
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"1000"};
    auto child = must_spawn(o);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->terminate(std::chrono::seconds(5), time));
    EXPECT_EQ(child->wait().signal, SIGTERM);
    time.fire_all();  // the forced kill finds it reaped and does nothing
  }
  {  // one that ignores it is killed when the grace has passed
    Collector c;
    auto child =
        must_spawn(c.wire(shell("trap '' TERM; echo ready; while :; do sleep 1; done"), false));
    ASSERT_TRUE(child);
    ASSERT_TRUE(c.line_starting("ready"));
    ASSERT_TRUE(child->terminate(std::chrono::seconds(5), time));
    EXPECT_EQ(time.pending(), 1u);
    EXPECT_FALSE(child->try_wait()) << "SIGTERM is ignored, so it must still run";
    time.fire_all();
    EXPECT_EQ(child->wait().signal, SIGKILL);
  }
}

TEST(Child, DroppedHandleLeavesNoZombie) {
  Pid pid = 0;
  {
    auto child = must_spawn(shell("exit 0"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_TRUE(eventually([&] {
    return !fs::exists("/proc/" + std::to_string(pid));  // reaped, not merely a zombie
  }));
}

TEST(KillProcessTree, KillsByPidAndRefusesNonsense) {
  SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"1000"};
  auto child = must_spawn(o);
  ASSERT_TRUE(child);
  EXPECT_TRUE(kill_process_tree(child->pid()));
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_FALSE(kill_process_tree(child->pid()));  // gone
  EXPECT_FALSE(kill_process_tree(0));
  EXPECT_FALSE(kill_process_tree(::getpid()));
  EXPECT_FALSE(is_process_alive(-1));
  EXPECT_TRUE(is_process_alive(::getpid()));
}

TEST(Job, DestroyingTheJobKillsItsChildrenAndTheirGroups) {
  auto job = KillOnCloseJob::create();
  ASSERT_TRUE(job) << job.error();
  Collector c;
  auto o = c.wire(shell("sleep 1000 & echo $!; wait"), false);
  o.job = *job;
  auto tree = must_spawn(o);
  SpawnOptions plain;
  plain.program = "/bin/sleep";
  plain.args = {"1000"};
  plain.job = *job;
  auto single = must_spawn(plain);
  ASSERT_TRUE(tree && single);
  auto grandchild = c.line_starting("");
  ASSERT_TRUE(grandchild);
  Pid g = std::stoll(*grandchild);
  auto pids = (*job)->pids();
  std::sort(pids.begin(), pids.end());
  std::vector<Pid> expected{tree->pid(), single->pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pids, expected);

  o.job.reset();  // the options hold the job too
  plain.job.reset();
  job->reset();
  EXPECT_EQ(tree->wait().signal, SIGKILL);
  EXPECT_EQ(single->wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !is_process_alive(g); }));
}

TEST(Job, ForgetsChildrenThatEnded) {
  auto job = KillOnCloseJob::create();
  ASSERT_TRUE(job);
  auto o = shell("exit 0");
  o.job = *job;
  auto child = must_spawn(o);
  ASSERT_TRUE(child);
  child->wait();
  EXPECT_TRUE((*job)->pids().empty());
  (*job)->kill_all();  // nothing left to kill; must not touch the reused number
}

TEST(Job, ChildrenDieWhenTheirParentIsKilled) {
  // The probe starts a shell in a job; the shell starts a sleeper. SIGKILL on the probe must end
  // both: the shell through its parent-death signal, the sleeper through the job's guard.
  Collector c;
  SpawnOptions o;
  o.program = TARVEX_POSIX_PROBE;
  o.args = {"job-child", "/bin/sh", "-c", "sleep 1000 & echo $!; wait"};
  auto probe = must_spawn(c.wire(o, false));
  ASSERT_TRUE(probe);
  auto child_pid = c.line_starting("child ");
  auto grandchild_pid = c.line_starting("out ");
  ASSERT_TRUE(child_pid && grandchild_pid) << "probe said nothing useful";
  Pid child = std::stoll(*child_pid), grandchild = std::stoll(*grandchild_pid);
  ASSERT_TRUE(is_process_alive(child));
  ASSERT_TRUE(is_process_alive(grandchild));

  ASSERT_TRUE(probe->kill());
  EXPECT_EQ(probe->wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !is_process_alive(child); })) << "child survived its parent";
  EXPECT_TRUE(eventually([&] { return !is_process_alive(grandchild); })) << "grandchild survived";
}

// Two copies of one executable under the same name in two folders: only ours may die.
class KillByName : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* dir : {&ours_, &theirs_}) {
      fs::copy_file("/bin/sleep", dir->path() / kName);
      fs::permissions(dir->path() / kName, fs::perms::owner_all);
    }
    fs::create_directories(ours_.path() / "runtime");
    fs::copy_file("/bin/sleep", ours_.path() / "runtime" / kName);
  }
  std::shared_ptr<Child> start(const fs::path& exe) {
    SpawnOptions o;
    o.program = exe;
    o.args = {"1000"};
    return must_spawn(o);
  }
  static constexpr const char* kName = "tarvex-nap";
  ScratchDir ours_, theirs_;
};

TEST_F(KillByName, KillsOnlyProcessesInsideTheAllowedFolder) {
  auto mine = start(ours_.path() / kName);
  auto nested = start(ours_.path() / "runtime" / kName);
  auto foreign = start(theirs_.path() / kName);
  ASSERT_TRUE(mine && nested && foreign);

  auto killed = kill_by_image_name(kName, {{ours_.path()}});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(*killed, 2u);
  EXPECT_EQ(mine->wait().signal, SIGKILL);
  EXPECT_EQ(nested->wait().signal, SIGKILL);
  EXPECT_FALSE(foreign->try_wait()) << "a process outside our folder must survive";
  EXPECT_TRUE(is_process_alive(foreign->pid()));

  // By default only the folder of our own executable counts.
  auto by_default = kill_by_image_name(kName);
  ASSERT_TRUE(by_default);
  EXPECT_EQ(*by_default, 0u);
  EXPECT_TRUE(is_process_alive(foreign->pid()));

  // The Windows name with ".exe" reaches the same file; other names do not.
  EXPECT_EQ(kill_by_image_name("tarvex-nap-other", {{theirs_.path()}}).value_or(99), 0u);
  EXPECT_EQ(kill_by_image_name("tarvex-nap.exe", {{theirs_.path()}}).value_or(0), 1u);
  EXPECT_EQ(foreign->wait().signal, SIGKILL);
}

// A child of a running copy of this program is spared; one whose program is gone is a leftover.
TEST_F(KillByName, LeftoversOnlySparesTheChildrenOfRunningCopies) {
  auto ours = start(ours_.path() / kName);  // our child: its parent runs our executable
  ASSERT_TRUE(ours);
  // An orphan: started by a shell that is gone, so the system adopted it.
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "\"$0\" 1000 </dev/null >/dev/null 2>&1 & echo \"pid=$!\"",
            (ours_.path() / kName).string()};
  Collector c;
  auto shell = must_spawn(c.wire(o));
  ASSERT_TRUE(shell);
  auto pid_text = c.line_starting("pid=");
  ASSERT_TRUE(pid_text);
  ASSERT_TRUE(c.wait_end());
  const Pid orphan = std::stoll(*pid_text);
  ASSERT_TRUE(is_process_alive(orphan));
  // The shell may be gone before its child has run the copy: until then the child is still a shell.
  const fs::path proc_exe = "/proc/" + std::to_string(orphan) + "/exe";
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::read_symlink(proc_exe, ec).filename() == kName;
  }));

  auto killed =
      kill_by_image_name(kName, {.allowed_folders = {ours_.path()}, .leftovers_only = true});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(*killed, 1u);
  EXPECT_TRUE(eventually([&] { return !is_process_alive(orphan); }));
  EXPECT_FALSE(ours->try_wait()) << "the child of a running copy must survive";
  ASSERT_TRUE(ours->kill());
}

TEST_F(KillByName, RejectsBadNamesAndNeverKillsItself) {
  EXPECT_FALSE(kill_by_image_name(""));
  EXPECT_FALSE(kill_by_image_name("../sleep"));
  // A copy of the probe alone in its folder asks to kill its own name beside itself: it must
  // survive to report that nothing matched.
  fs::copy_file(TARVEX_POSIX_PROBE, theirs_.path() / "tarvex-self-killer");
  fs::permissions(theirs_.path() / "tarvex-self-killer", fs::perms::owner_all);
  Collector c;
  SpawnOptions o;
  o.program = theirs_.path() / "tarvex-self-killer";
  o.args = {"kill-own-name"};
  auto probe = must_spawn(c.wire(o));
  ASSERT_TRUE(probe);
  auto status = c.wait_end();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(c.line_starting("killed "), "0");
}

TEST(ProcessInfo, ArgumentsAndExecutable) {
  auto args = current_process_arguments();
  ASSERT_FALSE(args.empty());
  auto self = current_executable();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(fs::path(args[0]).filename(), self->filename());
}

}  // namespace
}  // namespace tarvex::platform
