// Tests of the shell plugin: sidecars found beside the program, started with an environment,
// their output as lines, kill, and what pages may spawn.
#include "framework/plugins/shell.hpp"

#include <future>

#include "framework/plugins/plugin_test_support.hpp"

namespace tarvex::framework {
namespace {

using testing::RunningApp;
using testing::TempDir;

// Collects a child's output from the reader threads. The tests share it with on_line through a
// shared_ptr, so a late line still finds it alive. The mutex guards both lists and ready_set, and
// a test that reads the lists takes it too.
struct Lines {
  std::mutex mu;
  std::vector<std::string> out, err;
  std::promise<void> ready;
  bool ready_set = false;
  void add(platform::OutputStream s, std::string line) {
    std::lock_guard lock(mu);
    // Only the first "ready" sets the promise, because a second set_value on the same promise
    // throws std::future_error.
    if (line == "ready" && !ready_set) {
      ready_set = true;
      ready.set_value();
    }
    (s == platform::OutputStream::Stdout ? out : err).push_back(std::move(line));
  }
};

class ShellTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order: app_ calls plugin(), which copies into bin_, which
  // lies in dir_. Moving app_ above either would use a member before it exists.
  TempDir dir_;
  std::filesystem::path bin_ = dir_.folder("bin");
  // Puts the probe where sidecars are looked for and makes it executable by its owner. Runs once
  // per fixture, since copy_file throws when the target exists.
  std::unique_ptr<ShellPlugin> plugin() {
    std::filesystem::copy_file(TARVEX_SIDECAR_PROBE, bin_ / "probe");
    std::filesystem::permissions(bin_ / "probe", std::filesystem::perms::owner_all);
    return std::make_unique<ShellPlugin>(ShellOptions{bin_});
  }
  // Both scope entries lead to the same file, because only the last component of a sidecar name
  // picks the file. Neither entry names arguments, so a page that passes some is refused.
  RunningApp app_{testing::plugins(plugin()),
                  testing::test_context(testing::test_permissions(
                      Json::array(), Json::array({{{"name", "probe"}, {"sidecar", true}},
                                                  {{"name", "bin/probe"}, {"sidecar", true}}})))};
  ShellPlugin& shell() { return app_.plugin<ShellPlugin>("shell"); }
};

TEST_F(ShellTest, SidecarRunsWithItsEnvironmentAndGivesLines) {
  auto lines = std::make_shared<Lines>();
  std::promise<platform::ExitStatus> exited;
  SidecarOptions o;
  // One argument with a space in it: it must arrive as the single line "arg=a b", not as two
  // arguments.
  o.args = {"a b"};
  o.env = {{"TARVEX_PROBE_VALUE", "hello"}};
  o.on_line = [lines](platform::OutputStream s, std::string l) { lines->add(s, std::move(l)); };
  o.on_exit = [&](platform::ExitStatus s) { exited.set_value(s); };
  auto child = shell().spawn_sidecar("bin/probe", std::move(o));
  ASSERT_TRUE(child) << child.error();
  // on_exit comes after the last line, so once this returns both lists are complete.
  auto status = exited.get_future().get();
  EXPECT_EQ(status.code, 3);
  std::lock_guard lock(lines->mu);
  // The streams are compared apart, since the order between stdout and stderr is not fixed. The
  // final text has no newline and must still be given as a line.
  EXPECT_EQ(lines->out,
            (std::vector<std::string>{"env=hello", "arg=a b", "last line without end"}));
  EXPECT_EQ(lines->err, std::vector<std::string>{"to stderr"});
  // Demands that the plugin forgets the child before it calls on_exit; otherwise this check would
  // race with the clean-up.
  EXPECT_TRUE(shell().children().empty());
}

TEST_F(ShellTest, KillEndsAChildOfOurs) {
  auto lines = std::make_shared<Lines>();
  std::promise<platform::ExitStatus> exited;
  SidecarOptions o;
  o.args = {"hang"};
  o.on_line = [lines](platform::OutputStream s, std::string l) { lines->add(s, std::move(l)); };
  o.on_exit = [&](platform::ExitStatus s) { exited.set_value(s); };
  auto child = shell().spawn_sidecar("probe", std::move(o));
  ASSERT_TRUE(child) << child.error();
  // The probe prints "ready" just before it sleeps for good, so from here only the kill can end
  // it.
  lines->ready.get_future().wait();
  auto pid = (*child)->pid();
  EXPECT_EQ(shell().children(), std::vector<platform::Pid>{pid});
  ASSERT_TRUE(shell().kill(pid));
  auto status = exited.get_future().get();
  // A forced kill ends the child by a signal, so there is a signal number and no success.
  EXPECT_FALSE(status.success());
  EXPECT_TRUE(status.signal.has_value());
  EXPECT_FALSE(shell().kill(pid));  // gone, and so no longer ours
  EXPECT_FALSE(shell().kill(1));
}

TEST_F(ShellTest, SidecarNamesStayInTheirFolder) {
  // A file called probe does exist in the sidecar folder, so this name is refused for its "..",
  // not for a missing file.
  EXPECT_FALSE(shell().sidecar_path("../probe"));
  EXPECT_FALSE(shell().sidecar_path("/usr/bin/env"));
  EXPECT_FALSE(shell().sidecar_path(""));
  auto missing = shell().sidecar_path("nosuch");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("sidecar nosuch not found"), std::string::npos);
  // The folder part is dropped: the result is bin_/probe, not bin_/bin/probe.
  EXPECT_EQ(*shell().sidecar_path("bin/probe"), bin_ / "probe");
}

TEST_F(ShellTest, PagesSpawnOnlyWhatTheScopeNames) {
  auto page = app_.page();
  struct Case {
    Json args;
    std::string error;  // empty: allowed
  };
  const Case cases[] = {
      {{{"program", "other"}, {"options", {{"sidecar", true}}}}, "Scoped command other not found"},
      {{{"program", "probe"}}, "Scoped command probe not found"},  // not as a sidecar
      {{{"program", "probe"}, {"args", {"x"}}, {"options", {{"sidecar", true}}}},
       "Scoped command probe not found"},
      {{{"program", "probe"}, {"options", {{"sidecar", true}, {"env", {{"LD_PRELOAD", "x"}}}}}},
       "Setting the environment of a spawned program is not allowed"},
      {{{"program", "probe"}, {"options", {{"sidecar", true}, {"cwd", "/"}}}},
       "Setting the working folder of a spawned program is not allowed"},
  };
  for (const auto& c : cases) {
    auto r = page->call("plugin:shell|spawn", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.value, c.error);
  }
  // A refusal must come before the start: none of the cases above may leave a child behind.
  EXPECT_TRUE(shell().children().empty());

  auto spawned = page->call("plugin:shell|spawn",
                            {{"program", "bin/probe"}, {"options", {{"sidecar", true}}}});
  ASSERT_TRUE(spawned.ok) << spawned.value;
  EXPECT_TRUE(spawned.value.is_number_integer());
  // A window outside the grant may not spawn at all.
  auto other = app_.page("unified")->call("plugin:shell|spawn", {{"program", "probe"}});
  // This refusal comes from the window's permissions, before the scope is looked at, hence a text
  // other than "Scoped command probe not found".
  EXPECT_EQ(other.value, "Command plugin:shell|spawn not allowed by ACL");
}

TEST_F(ShellTest, OpenTakesOnlyLinks) {
  auto page = app_.page();
  EXPECT_EQ(page->call("plugin:shell|open", {{"path", "/etc/passwd"}}).value,
            "Not allowed to open /etc/passwd");
  // A scheme with nothing after it is no link.
  EXPECT_EQ(page->call("plugin:shell|open", {{"path", "https://"}}).value,
            "Not allowed to open https://");
  // No opener plugin in this app: a valid link still has nowhere to go.
  EXPECT_FALSE(page->call("plugin:shell|open", {{"path", "https://example.org"}}).ok);
}

}  // namespace
}  // namespace tarvex::framework
