// The agent server's launch (order, environment, error texts, a taken port), its output in the log
// (decoding, masking, termination), the kills, and the pause before an update on virtual time.
#include "mastra_sidecar/mastra_sidecar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "framework/log.hpp"
#include "framework/plugins/shell.hpp"
#include "framework/testing/module_app.hpp"

namespace tarvex::mastra_sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::LogLevel;

// The system's processes, with every kill by name and spawn written down; spawns can be refused.
class RecordingProcesses final : public platform::Processes {
 public:
  // Calls are passed on to this one, so the tests start, watch and kill real processes.
  std::shared_ptr<platform::Processes> real = platform::make_system_processes();
  // Guards the records below, because restarts spawn from other threads than the test's own.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<platform::KillByNameOptions> kill_options;
  // Holds the latest spawn only, with its environment in the order given; the maps in the next
  // list keep every spawn but sort the names.
  std::optional<platform::SpawnOptions> spawned;
  std::vector<std::map<std::string, std::string>> envs;  // of every spawn, in order
  bool refuse_spawn = false;

  // The call is written down before it can be refused, so a refused spawn still shows up in the
  // records. The real start happens after the lock is released and does not hold up a test that is
  // reading them.
  Result<std::shared_ptr<platform::Child>> spawn(const platform::SpawnOptions& o) override {
    {
      std::lock_guard lock(mu);
      calls.push_back("spawn");
      spawned = o;
      envs.emplace_back(o.env.begin(), o.env.end());
    }
    if (refuse_spawn) return fail("failed to spawn " + o.program.string() + ": refused");
    return real->spawn(o);
  }
  Result<std::shared_ptr<platform::KillOnCloseJob>> create_kill_on_close_job() override {
    return real->create_kill_on_close_job();
  }
  bool is_process_alive(platform::Pid pid) override { return real->is_process_alive(pid); }
  Result<> kill_process_tree(platform::Pid pid) override { return real->kill_process_tree(pid); }
  Result<std::size_t> kill_by_image_name(std::string_view name,
                                         const platform::KillByNameOptions& o) override {
    std::lock_guard lock(mu);
    calls.push_back("kill " + std::string(name));
    kill_options.push_back(o);
    return real->kill_by_image_name(name, o);
  }
  Result<fs::path> current_executable() override { return real->current_executable(); }
  std::vector<std::string> current_process_arguments() override {
    return real->current_process_arguments();
  }
  // Hands over the calls and empties the list, so the next check sees only what came after. The
  // spawn count is taken from the same list and begins again at zero too.
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

// The stand-in server: prints what the tests look for, then exits with $EXIT_CODE or waits.
constexpr const char* kScript = R"sh(#!/bin/sh
echo "env HOST=$HOST PORT=$PORT"
echo "env TARVEX_DATA_ROOT=$TARVEX_DATA_ROOT"
echo "env CONTEXT_WORKSPACE_PATH=$CONTEXT_WORKSPACE_PATH"
echo "env TARVEX_PAGE_ORIGIN=$TARVEX_PAGE_ORIGIN"
echo "cwd $(pwd)"
printf 'request {"apiKey":"sk-live-123","model":"m"} with Bearer abc.def secret=%s\r\n' "$TARVEX_AGENT_SECRET"
printf 'bytes \377 end  \t\n'
echo "trouble on stderr" >&2
if [ -n "$EXIT_CODE" ]; then exit "$EXIT_CODE"; fi
exec sleep 600
)sh";

// Each test gets its own folder tree with a shell script in the sidecar's place. A test may
// rewrite the script or change the folders first, then calls app() to build the application over
// them, and launches through its handle.
class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart, and the counter does the
    // same for the tests within one program.
    root_ = fs::temp_directory_path() /
            ("tarvex_sidecar_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "temp");
    // Only the path is set; making the folder is left to the launch.
    documents_ = root_ / "documents";
    write_script(kScript);
  }
  void TearDown() override {
    // The script sleeps for ten minutes, so its process is ended, and restarts are shut off,
    // before the application and the folder go.
    if (app_) kill_sidecar(app_->handle());
    app_.reset();
    fs::remove_all(root_);
  }
  void write_script(const std::string& text) {
    // The unnamed stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(root_ / "bin" / "mastra-sidecar") << text;
    ::chmod((root_ / "bin" / "mastra-sidecar").c_str(), 0755);
  }
  // The application with our processes, our folders and the shell plugin over bin/.
  framework::testing::ModuleApp& app(AgentServerOptions options = {.port = 0}) {
    // The default port of 0 makes each server take a free one, so tests do not compete for the
    // fixed port. The options, the folders and the process layer are all read while the
    // application is built, so a test has to change them before this call.
    framework::testing::ModuleApp::Options o;
    o.windows = {};
    o.services = [this](platform::Services& s) {
      s.processes(processes_);
      std::map<std::string, std::string> env{{"TARVEX_DOCUMENTS_DIR", documents_.string()},
                                             {"TARVEX_TEMP_DIR", (root_ / "temp").string()}};
      // The lookup keeps its own copy of the map, because it is used after this function has
      // returned. Names that are not in it count as unset, so the real environment has no
      // influence.
      s.folders(std::make_shared<platform::Folders>(
          [env](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
          }));
    };
    o.build = [this, options](framework::AppBuilder& b) {
      b.plugin(std::make_unique<framework::ShellPlugin>(framework::ShellOptions{root_ / "bin"}));
      // The state makes its job through the same process layer that later spawns the child.
      b.manage(new_mastra_sidecar_state(*processes_, options));
      // The speech processes are another module's: their stop only says it ran.
      auto ports = std::make_shared<SidecarPorts>();
      ports->stop_speech = [](const framework::AppHandle&) {
        framework::log_info(kLogTarget, "speech processes stopped");
      };
      b.manage(std::move(ports));
    };
    // Replaces the application of an earlier call, so a reference returned before is no longer
    // valid.
    app_ = std::make_unique<framework::testing::ModuleApp>(std::move(o));
    set_page_origins(app_->handle(), {"http://127.0.0.1:5555"});
    return *app_;
  }
  // `name` in the environment of the `nth` spawn (from 1), since a restart can come before the
  // test reads the first.
  std::string env_of_spawn(const std::string& name, std::size_t nth) {
    std::lock_guard lock(processes_->mu);
    // Counting starts at 1, so 0 is refused before the subtraction below could wrap around.
    if (nth == 0 || nth > processes_->envs.size()) return "<no such spawn>";
    const auto& env = processes_->envs[nth - 1];
    auto it = env.find(name);
    return it == env.end() ? "<unset>" : it->second;
  }
  // Reads the latest spawn, so after a restart it answers for the new server. At least one spawn
  // must have been recorded.
  std::string env_of_spawn(const std::string& name) {
    std::lock_guard lock(processes_->mu);
    for (const auto& [k, v] : processes_->spawned->env)
      if (k == name) return v;
    return "<unset>";
  }
  // Waits (bounded) for a log line holding `text`.
  bool logged(const framework::LogCapture& log, LogLevel level, std::string_view text) {
    // Up to 1000 looks, 5 ms apart: about five seconds of real time. The virtual clock is no help
    // here, because the lines come from a real process.
    for (int i = 0; i < 1000; ++i) {
      if (log.contains(level, text)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Right only as long as taken() has not emptied the list in between.
  std::size_t spawns() {
    std::lock_guard lock(processes_->mu);
    return std::count(processes_->calls.begin(), processes_->calls.end(), "spawn");
  }
  // Waits (bounded) until the spawns reach `n`.
  bool spawned(std::size_t n, Duration within = 10s) {
    for (auto waited = 0ms; waited < within && spawns() < n; waited += 5ms)
      std::this_thread::sleep_for(5ms);
    // Asks for exactly `n`, so one spawn too many fails as well. When no further spawn is
    // expected, a short limit is passed and the whole of it is waited out.
    return spawns() == n;
  }
  // Gives 0 when no child is tracked, which no started server has as its pid.
  platform::Pid tracked_pid(framework::testing::ModuleApp& a) {
    auto& state = a.handle().state<MastraSidecarState>();
    std::lock_guard lock(state.mu);
    return state.child ? state.child->pid() : 0;
  }
  // Waits (bounded) until a server other than `old` is tracked.
  platform::Pid new_pid(framework::testing::ModuleApp& a, platform::Pid old) {
    // The ended server stays tracked until its successor replaces it, so the old pid has to be
    // told apart from the new one. Gives up with 0 after about ten seconds.
    for (int i = 0; i < 2000; ++i) {
      if (const auto pid = tracked_pid(a); pid != 0 && pid != old) return pid;
      std::this_thread::sleep_for(5ms);
    }
    return 0;
  }

  static inline int counter_ = 0;
  fs::path root_, documents_;
  // Tests that go through several cases put a new one here before app(), so each case begins with
  // empty records.
  std::shared_ptr<RecordingProcesses> processes_ = std::make_shared<RecordingProcesses>();
  std::unique_ptr<framework::testing::ModuleApp> app_;
};

TEST_F(SidecarTest, LaunchKillsLeftoversThenStartsTheServerWithItsEnvironment) {
  framework::LogCapture log;
  auto& a = app();
  ASSERT_TRUE(launch_sidecar(a.handle()));
  // The order is the point: both names are killed before the spawn, otherwise the new server could
  // be taken for a leftover.
  EXPECT_EQ(processes_->taken(),
            (std::vector<std::string>{"kill mastra-sidecar-x86_64-pc-windows-msvc.exe",
                                      "kill mastra-sidecar.exe", "spawn"}));
  for (const auto& o : processes_->kill_options) {
    EXPECT_TRUE(o.leftovers_only);  // another running copy's server is spared
    EXPECT_EQ(o.allowed_folders, std::vector<fs::path>{root_ / "bin"});
  }
  const fs::path workspace = documents_ / "Tarvex";
  EXPECT_TRUE(fs::is_directory(workspace / ".tarvex"));
  // Collected from the list and not from the sorted map, so the order of the variables is compared
  // too.
  std::vector<std::string> names;
  for (const auto& [k, v] : processes_->spawned->env) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"CONTEXT_WORKSPACE_PATH", "TARVEX_DATA_ROOT", "HOST",
                                             "PORT", "TARVEX_AGENT_SECRET", "TARVEX_PAGE_ORIGIN"}));
  EXPECT_EQ(env_of_spawn("CONTEXT_WORKSPACE_PATH"), workspace.string());
  EXPECT_EQ(env_of_spawn("TARVEX_DATA_ROOT"), (workspace / ".tarvex").string());
  EXPECT_EQ(env_of_spawn("HOST"), "127.0.0.1");
  EXPECT_EQ(env_of_spawn("TARVEX_PAGE_ORIGIN"), "http://127.0.0.1:5555");
  const std::string secret = env_of_spawn("TARVEX_AGENT_SECRET");
  // 32 random bytes written as two hex digits each.
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  // No entry script beside this sidecar: it is started with no argument.
  EXPECT_TRUE(processes_->spawned->args.empty());

  // The launch prefers the folder of the running executable, which here is the test program's own.
  const fs::path cwd = processes_->real->current_executable()->parent_path();
  EXPECT_TRUE(log.contains(
      LogLevel::Info,
      "[mastra-sidecar] launching standalone binary with workspace=" + workspace.string() +
          " data_dir=" + (workspace / ".tarvex").string() + " cwd=" + cwd.string()));
  // Lines printed by the script arrive through a pipe some time later and have to be waited for;
  // those written by the launch itself are already there when it returns.
  EXPECT_TRUE(logged(log, LogLevel::Info, "[mastra-sidecar] cwd " + cwd.string()));
  EXPECT_TRUE(
      logged(log, LogLevel::Info, "[mastra-sidecar] env TARVEX_PAGE_ORIGIN=http://127.0.0.1:5555"));
  EXPECT_TRUE(log.contains(LogLevel::Info, "[mastra-sidecar] spawned pid="));
  EXPECT_TRUE(log.contains(LogLevel::Info, "to tarvex job"));

  // Nothing listens yet: the pages get no address.
  EXPECT_EQ(agent_connection(a.handle()).error(), "the agent server is not listening yet");
  // No leftover was there: the kills by name logged nothing.
  EXPECT_FALSE(log.contains(LogLevel::Info, "taskkill"));
}

TEST_F(SidecarTest, LaunchFailuresSayWhichStepFailed) {
  // Each case breaks one step of the launch, in the order the launch takes them: a relative
  // documents folder, a plain file where the folder should be, a missing script and a refused
  // spawn. `spawned` tells whether the launch gets as far as the spawn.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error_start;
    bool spawned;
  } cases[] = {
      {"documents unresolved", [&] { documents_ = "relative/documents"; },
       "failed to resolve Documents directory: ", false},
      {"workspace not creatable", [&] { std::ofstream(documents_ = root_ / "a-file") << "x"; },
       "failed to create Tarvex workspace: ", false},
      {"no sidecar", [&] { fs::remove(root_ / "bin" / "mastra-sidecar"); },
       "failed to prepare Mastra sidecar command: sidecar mastra-sidecar not found in ", false},
      {"spawn refused", [&] { processes_->refuse_spawn = true; },
       "failed to launch Mastra sidecar: failed to spawn ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before has changed: its records and refusal, its documents folder and
    // its removed script.
    processes_ = std::make_shared<RecordingProcesses>();
    documents_ = root_ / "documents";
    write_script(kScript);
    // Runs before app(), which takes over the folders and the process layer as they are at that
    // moment.
    c.arrange();
    auto& a = app();
    auto launched = launch_sidecar(a.handle());
    ASSERT_FALSE(launched);
    // A search from the back that may start only at position 0 finds the text only there, so this
    // compares the beginning and leaves the rest of the message open.
    EXPECT_EQ(launched.error().rfind(c.error_start, 0), 0u) << launched.error();
    auto calls = processes_->taken();
    // Both kills by name come before any step that can fail. The last call is a spawn only in the
    // case where the spawn itself is refused.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "kill mastra-sidecar-x86_64-pc-windows-msvc.exe");
    EXPECT_EQ(calls.back() == "spawn", c.spawned);
    EXPECT_EQ(agent_connection(a.handle()).error(), "the agent server is not running");
  }
}

TEST_F(SidecarTest, OutputLinesReachTheLogDecodedMaskedAndTheEndIsLogged) {
  framework::LogCapture log;
  // The first 10 characters are the script's own first line with its line break; they are cut off
  // and written again with the exit code set below them.
  write_script("#!/bin/sh\nEXIT_CODE=1\n" + std::string(kScript).substr(10));
  // An empty list of pauses allows no restart, so the script runs once and its output appears
  // once.
  auto& a = app({.port = 0, .restart_pauses = {}});
  ASSERT_TRUE(launch_sidecar(a.handle()));
  // The end of the process is waited for before its output is looked at.
  ASSERT_TRUE(logged(log, LogLevel::Info, "[mastra-sidecar] terminated: code=Some(1) signal=None"));
  EXPECT_TRUE(log.contains(
      LogLevel::Info,
      "[mastra-sidecar] request {\"apiKey\":\"***\",\"model\":\"m\"} with Bearer *** secret=***"));
  // The script prints the byte 0xFF, which is not valid UTF-8 and becomes U+FFFD; the blanks and
  // the tab behind "end" are gone.
  EXPECT_TRUE(log.contains(LogLevel::Info, "[mastra-sidecar] bytes \xEF\xBF\xBD end"));
  EXPECT_TRUE(log.contains(LogLevel::Error, "[mastra-sidecar] trouble on stderr"));
  const std::string secret = env_of_spawn("TARVEX_AGENT_SECRET");
  // Goes through every record, not just the output lines, so a secret written by the launch itself
  // would be found too. A carriage return must not be left over from the line that ends in one.
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("sk-live-123"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\r'), std::string::npos) << r.message;
  }
  // With no restarts left, an ended server stays down.
  EXPECT_TRUE(logged(log, LogLevel::Error, "ended 1 times in a row; it is not started again"));
  // The last call recorded is still the one spawn, with no kills by name after it as a relaunch
  // would have added.
  EXPECT_EQ(processes_->taken().back(), "spawn");
  EXPECT_EQ(agent_connection(a.handle()).error(), "the agent server is not running");
}

TEST_F(SidecarTest, AnErrorOfTheProcessLayerIsLoggedMasked) {
  framework::LogCapture log;
  auto& a = app();
  ASSERT_TRUE(launch_sidecar(a.handle()));
  std::function<void(std::string)> on_error;
  {
    std::lock_guard lock(processes_->mu);
    // The callback is copied out of the recorded spawn and called by hand further down, since a
    // real read error is hard to bring about. The call itself is made without the lock.
    on_error = processes_->spawned->on_error;
  }
  ASSERT_TRUE(on_error) << "the sidecar listens for the process layer's errors";
  const std::string secret = env_of_spawn("TARVEX_AGENT_SECRET");
  on_error("reading the child's standard output failed: Input/output error " + secret);
  EXPECT_TRUE(
      log.contains(LogLevel::Error,
                   "[mastra-sidecar] process error: reading the child's standard output failed: "
                   "Input/output error ***"));
}

TEST(SidecarOutput, LinesAreDecodedLossilyWithTrailingBlanksRemoved) {
  // Besides the blanks, the pairs cover a stray byte in the middle, a character cut off after two
  // of its three bytes, which gives a single U+FFFD, and a complete euro sign that must survive.
  const std::pair<std::string, std::string> cases[] = {
      {"ready\r", "ready"},
      {"ready \t \r", "ready"},
      {"  indented", "  indented"},
      {"", ""},
      {" \r", ""},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
      {"ok \xE2\x82\xAC\xC2\xA0", "ok \xE2\x82\xAC"},  // a no-break space is white space too
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_output_line(in), out) << in;
}

TEST(SidecarOutput, SecretsAreMaskedWhereverTheServerWritesThem) {
  // Every pair is run with the same launch secret, "cafe1234". Only one line contains it, and with
  // no key in front, so that line is masked by the plain replacement and the others by the
  // patterns.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"apiKey":"sk-1","x":1})", R"({"apiKey":"***","x":1})"},
      {R"({"accountKey": "acc-9"})", R"({"accountKey": "***"})"},
      {"api_key=sk-2&model=m", "api_key=***&model=m"},
      {"ApiKey: sk-3", "ApiKey: ***"},
      {"Authorization: Bearer eyJ.abc", "Authorization: Bearer ***"},
      {"GET /api/state/events?secret=f00d", "GET /api/state/events?secret=***"},
      {"launch secret cafe1234 here", "launch secret *** here"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secrets(in, "cafe1234"), out) << in;
}

TEST(SidecarOutput, TerminationShowsOptionalsInTheirDebugForm) {
  EXPECT_EQ(format_termination({1, std::nullopt}), "terminated: code=Some(1) signal=None");
  EXPECT_EQ(format_termination({std::nullopt, 9}), "terminated: code=None signal=Some(9)");
  // A code of 0 is a value and must not be shown as "None".
  EXPECT_EQ(format_termination({0, std::nullopt}), "terminated: code=Some(0) signal=None");
}

TEST_F(SidecarTest, KillEndsTheTrackedChildAndRepeatsHarmlessly) {
  framework::LogCapture log;
  auto& a = app();
  kill_sidecar(a.handle());  // nothing tracked: only the kills by name
  EXPECT_EQ(processes_->taken(),
            (std::vector<std::string>{"kill mastra-sidecar-x86_64-pc-windows-msvc.exe",
                                      "kill mastra-sidecar.exe"}));
  ASSERT_TRUE(launch_sidecar(a.handle()));
  // Drops the calls of the launch, so the next comparison sees only those of the kill.
  processes_->taken();
  platform::Pid pid = 0;
  {
    auto& state = a.handle().state<MastraSidecarState>();
    std::lock_guard lock(state.mu);
    pid = state.child->pid();
  }
  kill_sidecar(a.handle());
  EXPECT_FALSE(processes_->real->is_process_alive(pid));  // waited for
  EXPECT_TRUE(log.contains(LogLevel::Info,
                           "[mastra-sidecar] killing tracked child pid=" + std::to_string(pid)));
  // The end is reported by the exit callback, which may run after kill_sidecar has returned, so
  // the line is waited for.
  EXPECT_TRUE(logged(log, LogLevel::Info, "[mastra-sidecar] terminated: code=None signal=Some(9)"));
  EXPECT_EQ(processes_->taken(),
            (std::vector<std::string>{"kill mastra-sidecar-x86_64-pc-windows-msvc.exe",
                                      "kill mastra-sidecar.exe"}));
  kill_sidecar(a.handle());
  // The second kill finds an empty slot: the count stays at 1 from the first.
  EXPECT_EQ(log.count(LogLevel::Info, "killing tracked child"), 1u);
}

TEST_F(SidecarTest, AServerThatEndsUnaskedIsStartedAgainAtOnceThenAfterGrowingPausesThenLeft) {
  framework::LogCapture log;
  // The script ends as soon as it has printed its line, so every start is followed by an end that
  // nobody asked for.
  write_script("#!/bin/sh\necho \"secret $TARVEX_AGENT_SECRET\"\nexit 1\n");
  // Three pauses allow three restarts, which makes four starts in all. The virtual clock moves by
  // only five seconds before the last of them, far below the default two minutes that would reset
  // the count.
  auto& a = app({.port = 0, .restart_pauses = {0ms, 1s, 4s}});
  ASSERT_TRUE(launch_sidecar(a.handle()));
  ASSERT_TRUE(spawned(2)) << "the first restart comes at once";
  // The next timer is set only after the process has ended and been reported. Moving the clock
  // before that would make the pause count from a later time, and the steps of 999 ms and 1 ms
  // would miss it.
  for (int i = 0; i < 2000 && a.time().pending() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_NE(env_of_spawn("TARVEX_AGENT_SECRET", 2), env_of_spawn("TARVEX_AGENT_SECRET", 1))
      << "each start has its own secret";
  a.time().advance(999ms);
  // The limit of 200 ms is real time: long enough for a restart that came too early to show up.
  EXPECT_FALSE(spawned(3, 200ms));
  a.time().advance(1ms);
  ASSERT_TRUE(spawned(3)) << "the second after its pause";
  for (int i = 0; i < 2000 && a.time().pending() == 0; ++i) std::this_thread::sleep_for(1ms);
  a.time().advance(3999ms);
  EXPECT_FALSE(spawned(4, 200ms));
  a.time().advance(1ms);
  ASSERT_TRUE(spawned(4)) << "the third after a longer one";
  ASSERT_TRUE(logged(log, LogLevel::Error,
                     "[mastra-sidecar] ended 4 times in a row; it is not started again"));
  // A timer still waiting would fire within this hour; the count of four shows that none was left.
  a.time().advance(std::chrono::hours(1));
  EXPECT_EQ(spawns(), 4u) << "bounded";
  EXPECT_TRUE(log.contains(LogLevel::Warn,
                           "[mastra-sidecar] ended without being asked; starting it again in 0 ms "
                           "(attempt 1 of 3)"));
  EXPECT_TRUE(log.contains(LogLevel::Warn, "starting it again in 4000 ms (attempt 3 of 3)"));
  EXPECT_EQ(agent_connection(a.handle()).error(), "the agent server is not running");
}

TEST_F(SidecarTest, AKilledServerComesBackAndOneThatRanStablyStartsTheCountAfresh) {
  framework::LogCapture log;
  // One restart in a row is allowed, and ten seconds on the virtual clock count as stable.
  auto& a = app({.port = 0, .restart_pauses = {0ms}, .stable_after = 10s});
  ASSERT_TRUE(launch_sidecar(a.handle()));
  const platform::Pid first = tracked_pid(a);
  // Killed from outside and not through kill_sidecar, so the stop mark is not set and the end
  // counts as unasked.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const platform::Pid second = new_pid(a, first);
  ASSERT_NE(second, 0) << "a SIGKILL is answered by a restart";
  EXPECT_TRUE(logged(log, LogLevel::Info, "[mastra-sidecar] terminated: code=None signal=Some(9)"));
  // It ran long enough to count as stable: its end is restarted again, though one restart was
  // all the options allow in a row.
  a.time().advance(10s);
  // The one restart is already used up, but ten seconds have passed since this server started, so
  // the count goes back to 0 and another start is allowed.
  ASSERT_EQ(::kill(second, SIGKILL), 0);
  const platform::Pid third = new_pid(a, second);
  ASSERT_NE(third, 0);
  // An end right after a start uses up the row.
  ASSERT_EQ(::kill(third, SIGKILL), 0);
  // The clock has not moved since the third server started, so the count stays at 1, the single
  // pause is used up, and the message speaks of 2 ends.
  ASSERT_TRUE(logged(log, LogLevel::Error, "ended 2 times in a row; it is not started again"));
  EXPECT_EQ(spawns(), 3u);
}

TEST_F(SidecarTest, AnEndThatWasAskedForIsFinal) {
  // Both ways of asking for an end. The update waits on the virtual clock, so it runs on a thread
  // of its own while this one keeps moving the time forward until it is done.
  const std::pair<std::string, std::function<void(framework::testing::ModuleApp&)>> stops[] = {
      {"kill_sidecar (exit)", [](framework::testing::ModuleApp& a) { kill_sidecar(a.handle()); }},
      {"prepare_for_update",
       [](framework::testing::ModuleApp& a) {
         auto done = std::async(std::launch::async, [h = a.handle()] { prepare_for_update(h); });
         while (done.wait_for(1ms) != std::future_status::ready) a.time().advance(100ms);
       }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    processes_ = std::make_shared<RecordingProcesses>();
    // With two pauses of zero, a restart that should not happen would come at once and be seen.
    auto& a = app({.port = 0, .restart_pauses = {0ms, 0ms}});
    ASSERT_TRUE(launch_sidecar(a.handle()));
    const platform::Pid pid = tracked_pid(a);
    stop(a);
    EXPECT_FALSE(processes_->real->is_process_alive(pid));
    // Real time for the exit callback to run, then an hour of virtual time for any timer it might
    // have set.
    std::this_thread::sleep_for(100ms);
    a.time().advance(std::chrono::hours(1));
    EXPECT_EQ(spawns(), 1u);
    EXPECT_EQ(tracked_pid(a), 0);
    kill_sidecar(a.handle());
  }
}

TEST_F(SidecarTest, ATakenPortIsReportedAndTheServerTakesAnother) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Listens on loopback for as long as the test runs; port 0 lets the system choose one that is
  // free.
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
  const auto taken = holder.local_endpoint().port();
  framework::LogCapture log;
  auto& a = app({.port = taken});
  ASSERT_TRUE(launch_sidecar(a.handle()));
  const std::string port = env_of_spawn("PORT");
  EXPECT_NE(port, std::to_string(taken));
  // The port is held by the test program itself, so the reported pid has to be its own.
  EXPECT_TRUE(log.contains(LogLevel::Warn, "[mastra-sidecar] port " + std::to_string(taken) +
                                               " is taken by pid " + std::to_string(::getpid())));
  EXPECT_TRUE(
      log.contains(LogLevel::Warn, "the agent server listens on port " + port + " instead"));
}

// Another program binds the fixed port after it was found free and before our server listens:
// the server's start fails (code 2), and it is launched again on a free port.
TEST_F(SidecarTest, APortTakenBetweenTheCheckAndTheServersStartIsLeftForAnother) {
  namespace asio = boost::asio;
  // The script and the test signal each other through these files: "first-start" tells a later
  // start that it is not the first, and "taken" lets the first one go on to its failure.
  const fs::path taken_flag = root_ / "taken", first = root_ / "first-start";
  // The first start waits for the flag and then exits with code 2, as a server would that cannot
  // bind its port. Each later start finds the marker and stays up.
  write_script("#!/bin/sh\necho \"env PORT=$PORT\"\nif [ ! -e '" + first.string() +
               "' ]; then\n  touch '" + first.string() + "'\n  while [ ! -e '" +
               taken_flag.string() +
               "' ]; do sleep 0.01; done\n  echo 'cannot start: EADDRINUSE' >&2\n  exit 2\n"
               "fi\nexec sleep 600\n");
  std::uint16_t fixed = 0;
  {
    asio::io_context probe_io;
    // Bound only to learn a free port number; the end of the block lets go of it, so the launch
    // finds it free.
    asio::ip::tcp::acceptor probe(probe_io, {asio::ip::address_v4::loopback(), 0});
    fixed = probe.local_endpoint().port();
  }
  framework::LogCapture log;
  auto& a = app({.port = fixed});
  ASSERT_TRUE(launch_sidecar(a.handle()));
  EXPECT_EQ(env_of_spawn("PORT"), std::to_string(fixed));
  asio::io_context io;
  // Opened step by step, because the option to reuse the address has to be set before the bind.
  asio::ip::tcp::acceptor holder(io);
  holder.open(asio::ip::tcp::v4());
  holder.set_option(asio::socket_base::reuse_address(true));
  holder.bind({asio::ip::address_v4::loopback(), fixed});
  holder.listen();
  // Made only once the port is held, so the restart that follows the failure is certain to find it
  // taken.
  std::ofstream(taken_flag) << "";
  ASSERT_TRUE(logged(log, LogLevel::Warn, "the agent server listens on port"));
  const std::string port = env_of_spawn("PORT");
  EXPECT_NE(port, std::to_string(fixed));
  EXPECT_TRUE(log.contains(LogLevel::Info, "[mastra-sidecar] terminated: code=Some(2)"));
  // One relaunch: the server on the free port runs on.
  ASSERT_TRUE(logged(log, LogLevel::Info, "env PORT=" + port));
  auto calls = processes_->taken();
  // Two spawns: the one that failed and the one that stayed up.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "spawn"), 2);
}

TEST_F(SidecarTest, PrepareForUpdateStopsBothThenPausesOnTheClock) {
  framework::LogCapture log;
  auto& a = app();
  ASSERT_TRUE(launch_sidecar(a.handle()));
  // Emptied so that the first call looked at in the end belongs to prepare_for_update and not to
  // the launch.
  processes_->taken();
  // Runs on another thread because it blocks until the virtual clock has passed its pause, and
  // only this thread moves that clock.
  auto done = std::async(std::launch::async, [&] { prepare_for_update(a.handle()); });
  // Its pause is the one timer it sets: once set, the stops are behind it.
  for (int i = 0; i < 2000 && a.time().pending() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(a.time().pending(), 1u);
  const auto records = log.records();
  std::vector<std::string> order;
  for (const auto& r : records) {
    // The marks are gathered in the order of the log records, so comparing the list checks the
    // sequence as well as the presence of each.
    for (const char* mark : {"prepare_for_update: shutting down background runtimes",
                             "killing tracked child", "speech processes stopped"})
      if (r.message.find(mark) != std::string::npos) order.push_back(mark);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"prepare_for_update: shutting down background runtimes",
                                      "killing tracked child", "speech processes stopped"}));
  // One millisecond short of the default pause of 1500 ms: the call must still be blocked, and the
  // next millisecond releases it.
  a.time().advance(1499ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  a.time().advance(1ms);
  done.get();
  auto calls = processes_->taken();
  EXPECT_EQ(calls.front(), "kill mastra-sidecar-x86_64-pc-windows-msvc.exe");
}

}  // namespace
}  // namespace tarvex::mastra_sidecar
