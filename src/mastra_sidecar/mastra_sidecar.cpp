// The agent server's child process: launch at set-up, output in the log, stop on exit.
#include "mastra_sidecar/mastra_sidecar.hpp"

#include <sodium.h>

#include <atomic>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "framework/blocking.hpp"
#include "framework/log.hpp"
#include "framework/plugins/loopback_port.hpp"
#include "framework/plugins/shell.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::mastra_sidecar {

namespace fs = std::filesystem;

namespace {

void log_info(const std::string& m) {
  framework::log_info(kLogTarget, m);
}
void log_warn(const std::string& m) {
  framework::log_warn(kLogTarget, m);
}

platform::Processes& processes_of(const framework::AppHandle& app) {
  return *app.platform().processes();
}

// Null both when no such plugin is found and when the plugin under that name is of another type,
// so the callers test the pointer before using it.
framework::ShellPlugin* shell_of(const framework::AppHandle& app) {
  return dynamic_cast<framework::ShellPlugin*>(app.plugin("shell"));
}

// 32 random bytes in hex; empty when the random source cannot start.
std::string new_secret() {
  // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
  // value is a failure, so calling it at each launch is fine.
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits for each byte and the closing zero: 32 bytes need 65 characters, and the returned
  // string has 64.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// The fixed port when it is free. Whatever holds it (another program, or the server of a copy of
// the program running with folders of its own) is reported and left alone: our server takes a
// free port, and the pages learn that one, so nothing of theirs ever reaches the other.
std::uint16_t choose_port(const framework::AppHandle& app, std::uint16_t wanted) {
  // A wanted port of 0 skips the check and goes straight to a free one. The answer holds only for
  // the moment of the check: a port taken afterwards makes the server's start fail, and the
  // restart then comes through here again.
  if (wanted != 0 && framework::loopback_port_free(wanted)) return wanted;
  const std::uint16_t port = framework::free_loopback_port();
  if (wanted != 0) {
    std::string holder = "an unknown program";
    // The result can be a failure, or a success that names no process; in both cases the log keeps
    // "an unknown program". The holder is looked up for the message alone and has no part in the
    // choice.
    if (auto listener = processes_of(app).loopback_listener(wanted); listener && *listener) {
      holder = "pid " + std::to_string(**listener);
      if (auto exe = processes_of(app).executable_of(**listener))
        holder += " (" + exe->string() + ")";
    }
    log_warn("[mastra-sidecar] port " + std::to_string(wanted) + " is taken by " + holder +
             "; the agent server listens on port " + std::to_string(port) + " instead");
  }
  return port;
}

// The folder of the running executable, else the platform's temporary folder, else the standard
// library's. The error codes are taken so that a missing folder leads to the next choice instead
// of an exception.
fs::path working_dir_of(const framework::AppHandle& app) {
  std::error_code ec;
  if (auto exe = processes_of(app).current_executable();
      exe && fs::is_directory(exe->parent_path(), ec))
    return exe->parent_path();
  if (auto temp = app.platform().folders()->temp_dir()) return *temp;
  return fs::temp_directory_path(ec);
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    // The test is on the text so far, not on the position, so empty items at the front leave no
    // separator behind; "a" and "b" with "," give "a,b".
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// Shared by one launch and its exit callback, which may run on different threads. Each adds one
// mark after its own part is done; the one that reads back 1 from fetch_add came second and acts,
// so exactly one of them looks at a restart.
struct Spawned {
  // Stored before the launch adds its mark, so an exit callback that comes second finds the real
  // process id here and not 0.
  std::atomic<platform::Pid> pid{0};
  std::atomic<int> marks{0};  // the child tracked, and its end reported
};

// Declared ahead because the two call each other: a launch may find its child already ended, and a
// restart launches again.
Result<> launch(const framework::AppHandle& app);
void restart_after_end(const framework::AppHandle& app, platform::Pid pid);

std::string debug_optional(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

}  // namespace

std::shared_ptr<MastraSidecarState> new_mastra_sidecar_state(platform::Processes& processes,
                                                             AgentServerOptions options) {
  auto state = std::make_shared<MastraSidecarState>();
  state->options = options;
  // When no job can be made the slot stays empty; the launch then hands over an empty job and
  // leaves out the log line about assigning the child.
  if (auto job = processes.create_kill_on_close_job()) state->job = std::move(*job);
  return state;
}

// Does nothing when no state is managed. Each launch reads the list afresh, so a change reaches
// the next start, while a running server keeps the list from its environment.
void set_page_origins(const framework::AppHandle& app, std::vector<std::string> origins) {
  if (auto* state = app.try_state<MastraSidecarState>()) {
    std::lock_guard lock(state->launch_mu);
    state->page_origins = std::move(origins);
  }
}

std::string decode_output_line(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t kept = 0;  // the length up to the last character that is not white space
  // There is no step in the loop head because next_code_point moves the index past the bytes it
  // has read.
  for (std::size_t i = 0; i < bytes.size();) {
    const char32_t c = base::next_code_point(bytes, i);
    base::append_utf8(text, c);
    // White space is written out first and counted only once something else follows it: "ready \t
    // \r" leaves 5, so the rest is cut off, while the blanks in "  indented" stay.
    if (!base::is_white_space(c)) kept = text.size();
  }
  text.resize(kept);
  return text;
}

// The launch's own secret is replaced first as plain text, wherever it stands; the patterns then
// mask values that are recognised by what comes before them. Each pattern keeps that part as its
// first group and swaps only the value.
std::string mask_secrets(std::string_view line, std::string_view launch_secret) {
  // Compiled once, at the first call. The value runs up to a quote, white space, comma, semicolon,
  // ampersand or closing brace, so "api_key=sk-2&model=m" becomes "api_key=***&model=m" and JSON
  // keeps its shape.
  static const std::regex key_value(
      R"re((["']?(?:api|account)[-_]?key["']?\s*[:=]\s*["']?)[^"'\s,;&}]+)re",
      std::regex::ECMAScript | std::regex::icase);
  static const std::regex bearer(R"re((Bearer\s+)[^\s"',;]+)re",
                                 std::regex::ECMAScript | std::regex::icase);
  // Matches only after "?" or "&", so a plain "secret=" in a sentence is not touched here; the
  // launch's own secret is already gone by then.
  static const std::regex secret_param(R"re(([?&]secret=)[^\s&"']+)re", std::regex::ECMAScript);
  std::string text(line);
  // An empty text is found at every position, so without this test the loop below would insert
  // asterisks without end.
  if (!launch_secret.empty()) {
    // The search goes on behind the three asterisks just written, not at the start, so each
    // occurrence is handled once.
    for (auto at = text.find(launch_secret); at != std::string::npos;
         at = text.find(launch_secret, at + 3))
      text.replace(at, launch_secret.size(), "***");
  }
  text = std::regex_replace(text, key_value, "$1***");
  text = std::regex_replace(text, bearer, "$1***");
  return std::regex_replace(text, secret_param, "$1***");
}

std::string format_termination(const platform::ExitStatus& status) {
  return "terminated: code=" + debug_optional(status.code) +
         " signal=" + debug_optional(status.signal);
}

bool kill_sidecar_image(const framework::AppHandle& app, std::string_view image) {
  platform::KillByNameOptions options;
  options.leftovers_only = true;
  if (auto* shell = shell_of(app)) {
    // The kill is limited to the sidecar's own folder when the path resolves; the folder list is
    // otherwise left at its default.
    if (auto path = shell->sidecar_path(std::string(kSidecarName)))
      options.allowed_folders = {path->parent_path()};
  }
  auto killed = processes_of(app).kill_by_image_name(image, options);
  // A failed kill reads the same as nothing found. The launch uses the answer only to decide
  // whether to wait for the port.
  if (!killed || *killed == 0) return false;
  log_info("[mastra-sidecar] taskkill " + std::string(image));
  return true;
}

// A start that was asked for clears the stop mark and the restart count. Restarts call launch
// directly and must not do this: clearing the mark would undo a kill_sidecar that came meanwhile,
// and clearing the count would let a failing server restart for ever.
Result<> launch_sidecar(const framework::AppHandle& app) {
  if (auto* state = app.try_state<MastraSidecarState>()) {
    std::lock_guard lock(state->mu);
    state->stopped = false;
    state->restarts = 0;
  }
  return launch(app);
}

namespace {

// First starts and restarts both pass through here. Every failure returns before the new child is
// tracked, so a failed restart leaves the ended child in the state, and restart_after_end relies
// on that.
Result<> launch(const framework::AppHandle& app) {
  bool ended_leftover = false;
  // The call stands to the left of the "or" so that it runs for every name; the other way round,
  // the first success would skip the names after it.
  for (auto image : kImageNames) ended_leftover = kill_sidecar_image(app, image) || ended_leftover;

  auto documents = app.platform().folders()->documents_dir();
  if (!documents) return fail("failed to resolve Documents directory: " + documents.error());
  const fs::path workspace = *documents / "Tarvex";
  const fs::path data_root = workspace / ".tarvex";
  std::error_code ec;
  // Makes the workspace and the data folder inside it in one call; folders that already exist are
  // no error.
  fs::create_directories(data_root, ec);
  if (ec) return fail("failed to create Tarvex workspace: " + ec.message());
  const fs::path cwd = working_dir_of(app);
  log_info("[mastra-sidecar] launching standalone binary with workspace=" + workspace.string() +
           " data_dir=" + data_root.string() + " cwd=" + cwd.string());

  auto* shell = shell_of(app);
  if (!shell) return fail("failed to prepare Mastra sidecar command: the shell plugin is missing");
  auto program = shell->sidecar_path(std::string(kSidecarName));
  if (!program) return fail("failed to prepare Mastra sidecar command: " + program.error());

  auto* state = app.try_state<MastraSidecarState>();
  const AgentServerOptions options = state ? state->options : AgentServerOptions{};
  std::vector<std::string> origins;
  if (state) {
    // Copied under the lock and used after it is released, so the slow steps that follow do not
    // hold up set_page_origins.
    std::lock_guard lock(state->launch_mu);
    origins = state->page_origins;
  }
  // Each start has a new secret, so the one handed out for an earlier server is of no use with
  // this one.
  const std::string secret = new_secret();
  if (secret.empty())
    return fail("failed to launch Mastra sidecar: no random source for its secret");
  // A killed leftover lets go of the fixed port as it ends, a moment after the kill.
  for (int i = 0; ended_leftover && options.port != 0 && i < 100 &&
                  !framework::loopback_port_free(options.port);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait above lasts at most 100 steps of 20 ms, about two seconds. A port still held after
  // that is treated like any other taken port.
  const std::uint16_t port = choose_port(app, options.port);

  framework::SidecarOptions spawn;
  if (fs::path entry = program->parent_path() / kServerEntry; fs::is_regular_file(entry, ec))
    spawn.args = {entry.string()};
  spawn.working_dir = cwd;
  spawn.env = {{"CONTEXT_WORKSPACE_PATH", workspace.string()},
               {"TARVEX_DATA_ROOT", data_root.string()},
               {"HOST", "127.0.0.1"},
               {"PORT", std::to_string(port)},
               {"TARVEX_AGENT_SECRET", secret},
               {"TARVEX_PAGE_ORIGIN", joined(origins, ",")}};
  // The secret is captured by value because the callback outlives this call. The line is decoded
  // before it is masked, so the patterns work on the same text that is logged.
  spawn.on_line = [secret](platform::OutputStream stream, std::string line) {
    const std::string text = "[mastra-sidecar] " + mask_secrets(decode_output_line(line), secret);
    framework::log(stream == platform::OutputStream::Stdout ? framework::LogLevel::Info
                                                            : framework::LogLevel::Error,
                   kLogTarget, text);
  };
  spawn.on_error = [secret](std::string error) {
    framework::log(framework::LogLevel::Error, kLogTarget,
                   "[mastra-sidecar] process error: " + mask_secrets(error, secret));
  };
  // The end can be reported before this launch has tracked the child: whichever of the two comes
  // second looks at restarting it.
  auto spawned = std::make_shared<Spawned>();
  // The application is held weakly so that a running child does not keep it alive; the marks are
  // held by shared ownership because the child may end long after this call has returned.
  spawn.on_exit = [weak = framework::WeakApp(app), spawned](platform::ExitStatus status) {
    log_info("[mastra-sidecar] " + format_termination(status));
    if (spawned->marks.fetch_add(1) == 1)
      if (auto app = weak.lock()) restart_after_end(*app, spawned->pid.load());
  };
  if (state) spawn.job = state->job;
  auto child = shell->spawn_sidecar(std::string(kSidecarName), std::move(spawn));
  if (!child) return fail("failed to launch Mastra sidecar: " + child.error());
  const platform::Pid pid = (*child)->pid();
  spawned->pid.store(pid);
  log_info("[mastra-sidecar] spawned pid=" + std::to_string(pid));
  // The job is given at spawn, so the child is in it before it runs any code of its own.
  if (state && state->job)
    log_info("[mastra-sidecar] assigned child pid=" + std::to_string(pid) + " to tarvex job");

  if (!state) return {};  // untracked: it runs on (in its job) until the program ends
  {
    // The stop mark is read and the child stored under one lock, the same one kill_sidecar takes.
    // So either kill_sidecar finds this child, or this launch sees the mark and ends the child
    // itself.
    std::lock_guard lock(state->mu);
    if (state->stopped) {
      // Asked to end while this (re)start was under way: the new server goes too.
      (void)(*child)->kill_tree();
      // Returns before the launch adds its mark, so the exit callback never reads back 1 and no
      // restart follows.
      return {};
    }
    state->child = *child;  // an older handle is let go without killing its process
    // Taken from the application's clock, the same one restart_after_end uses to measure how long
    // the server ran.
    state->started_at = app.runtime().time().steady_now();
  }
  // Reads back 1 when the child has already ended. It must come after the child is stored, or
  // restart_after_end would not recognise the pid, and after the lock is released, because that
  // function takes it too.
  if (spawned->marks.fetch_add(1) == 1) restart_after_end(app, pid);
  std::lock_guard lock(state->launch_mu);
  state->connection = Connection{"http://127.0.0.1:" + std::to_string(port), secret};
  return {};
}

// A server that ended without being asked is started again after the next pause of the options;
// one whose start fails is tried again the same way, so a server that cannot start at all is
// given up after the last pause. Runs where the child's end is reported.
void restart_after_end(const framework::AppHandle& app, platform::Pid pid) {
  auto* state = app.try_state<MastraSidecarState>();
  if (!state) return;
  const auto& pauses = state->options.restart_pauses;
  Duration pause{};
  std::size_t attempt = 0;
  {
    std::lock_guard lock(state->mu);
    // Asked to end, or already followed by another server: nothing to start again.
    if (state->stopped || !state->child || state->child->pid() != pid) return;
    // With the defaults, a server that ran two minutes or longer begins again at the first pause.
    if (app.runtime().time().steady_now() - state->started_at >= state->options.stable_after)
      state->restarts = 0;
    // Also keeps the index below within the list. The end now being handled is counted too: five
    // pauses used up give "ended 6 times in a row".
    if (state->restarts >= pauses.size()) {
      framework::log_error(kLogTarget, "[mastra-sidecar] ended " +
                                           std::to_string(state->restarts + 1) +
                                           " times in a row; it is not started again");
      return;
    }
    // The pause is read before the count goes up: the first restart uses entry 0 and is logged as
    // attempt 1.
    pause = pauses[state->restarts];
    attempt = ++state->restarts;
  }
  log_warn("[mastra-sidecar] ended without being asked; starting it again in " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()) +
           " ms (attempt " + std::to_string(attempt) + " of " + std::to_string(pauses.size()) +
           ")");
  // Even a pause of zero goes through the timer. The launch works on files and may sleep while it
  // waits for a port, so it runs where blocking is allowed.
  app.runtime().after(
      pause,
      [weak = framework::WeakApp(app), pid] {
        auto app = weak.lock();
        auto* state = app ? app->try_state<MastraSidecarState>() : nullptr;
        if (!state) return;
        {
          // Looked at again because the pause gives time for a kill_sidecar, or for another launch
          // that tracks a different child.
          std::lock_guard lock(state->mu);
          if (state->stopped || !state->child || state->child->pid() != pid) return;
        }
        if (auto again = launch(*app); !again) {
          framework::log_error(kLogTarget, "[mastra-sidecar] " + again.error());
          // The failed launch has left the old child tracked, so the same pid still passes the
          // checks and the next pause in the list is used.
          restart_after_end(*app, pid);
        }
      },
      framework::RunsOn::Blocking);
}

}  // namespace

void kill_sidecar(const framework::AppHandle& app) {
  if (auto* state = app.try_state<MastraSidecarState>()) {
    {
      std::lock_guard lock(state->mu);
      // Set before the kill, so that the exit callback finds it and does not start the server
      // again.
      state->stopped = true;
      // Emptying the slot makes a second call find nothing to kill, while the local handle keeps
      // the child usable until it has been waited for.
      if (auto child = std::exchange(state->child, nullptr)) {
        log_info("[mastra-sidecar] killing tracked child pid=" + std::to_string(child->pid()));
        // A failure here is only logged; the kill of the whole tree and the wait still follow.
        if (auto killed = child->kill(); !killed)
          log_warn("[mastra-sidecar] child.kill() failed: " + killed.error());
        (void)child->kill_tree();
        child->wait();
      }
    }
    // Taken after the other lock is released. The two are never held together, which rules out a
    // deadlock from taking them in a different order.
    std::lock_guard lock(state->launch_mu);
    state->connection.reset();
  }
  for (auto image : kImageNames) kill_sidecar_image(app, image);
}

Result<Connection> agent_connection(const framework::AppHandle& app) {
  auto* state = app.try_state<MastraSidecarState>();
  if (!state) return fail("the agent server is not running");
  std::optional<Connection> connection;
  {
    std::lock_guard lock(state->launch_mu);
    connection = state->connection;
  }
  std::shared_ptr<platform::Child> child;
  {
    std::lock_guard lock(state->mu);
    child = state->child;
  }
  // Both are needed: a server that ended by itself leaves its connection and its handle in the
  // state until a restart replaces them, and only try_wait tells that it is gone.
  if (!connection || !child || child->try_wait()) return fail("the agent server is not running");
  const auto port = static_cast<std::uint16_t>(
      std::stoi(connection->base_url.substr(connection->base_url.rfind(':') + 1)));
  auto listener = processes_of(app).loopback_listener(port);
  if (!listener) return fail("the agent server is not listening yet");
  // The secret and the user's data go only to our own child.
  if (!*listener || **listener != child->pid())
    return fail("port " + std::to_string(port) +
                " is answered by another program, not our agent server; nothing is sent to it");
  return *connection;
}

void stop_speech(const framework::AppHandle& app) {
  auto* ports = app.try_state<SidecarPorts>();
  // Calling an empty std::function throws, so an unwired stop is tested for and skipped.
  if (ports && ports->stop_speech) ports->stop_speech(app);
}

void stop_meeting_recorder(const framework::AppHandle& app) {
  auto* ports = app.try_state<SidecarPorts>();
  if (ports && ports->stop_meeting_recorder) ports->stop_meeting_recorder(app);
}

void prepare_for_update(const framework::AppHandle& app) {
  log_info("[mastra-sidecar] prepare_for_update: shutting down background runtimes");
  auto* state = app.try_state<MastraSidecarState>();
  if (state) {
    std::lock_guard lock(state->mu);
    // Must be noted before kill_sidecar empties the slot. Without a tracked child the mark stays
    // as it was, so a server that was not running is not reported as stopped for the update.
    if (state->child) state->stopped_for_update = true;
  }
  kill_sidecar(app);
  stop_speech(app);
  // Without a managed state the default pause still applies, since the speech processes were asked
  // to stop all the same.
  const Duration pause = state ? state->options.update_pause : AgentServerOptions{}.update_pause;
  framework::sleep_on(app.runtime().time(), pause);
}

namespace {

// The update flow is the application's own plugin: its runtimes keep the application only
// weakly, and do nothing once it is gone.
class AgentRuntime final : public framework::UpdateRuntime {
 public:
  explicit AgentRuntime(const framework::AppHandle& app) : app_(app) {}
  std::string name() const override { return "agent server"; }
  Result<bool> stop() override {
    auto app = app_.lock();
    if (!app) return false;
    bool running = false;
    if (auto* state = app->try_state<MastraSidecarState>()) {
      std::lock_guard lock(state->mu);
      // Read before the kill, which empties the slot and would make the answer false each time.
      running = state->child && !state->child->try_wait();
    }
    kill_sidecar(*app);
    return running;
  }
  Result<> start() override {
    auto app = app_.lock();
    if (!app) return {};
    // The server is about to run again, so the mark of the earlier stop no longer holds.
    if (auto* state = app->try_state<MastraSidecarState>()) state->stopped_for_update = false;
    return launch_sidecar(*app);
  }
  // After prepare_for_update there is no child left and stop() answers false; this mark is what
  // still tells that a server had been running.
  bool stopped_ahead() const override {
    auto app = app_.lock();
    auto* state = app ? app->try_state<MastraSidecarState>() : nullptr;
    return state && state->stopped_for_update;
  }

 private:
  framework::WeakApp app_;
};

// The warm speech server starts again by itself with the next dictation.
class SpeechRuntime final : public framework::UpdateRuntime {
 public:
  explicit SpeechRuntime(const framework::AppHandle& app) : app_(app) {}
  std::string name() const override { return "speech recognition"; }
  // Answers false even when something was stopped, in keeping with a start() that has nothing to
  // bring back.
  Result<bool> stop() override {
    if (auto app = app_.lock()) stop_speech(*app);
    return false;
  }
  Result<> start() override { return {}; }

 private:
  framework::WeakApp app_;
};

}  // namespace

std::vector<std::shared_ptr<framework::UpdateRuntime>> update_runtimes(
    const framework::AppHandle& app) {
  return {std::make_shared<AgentRuntime>(app), std::make_shared<SpeechRuntime>(app)};
}

}  // namespace tarvex::mastra_sidecar
