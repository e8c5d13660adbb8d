// The agent server's child process: its folders, its launch under the kill-on-close job with a
// per-launch secret, its output in the log, and its end at exit and before an update.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/updater_flow.hpp"
#include "platform/process.hpp"

namespace tarvex::mastra_sidecar {

inline constexpr std::string_view kLogTarget = "tarvex_lib::mastra_sidecar";
inline constexpr std::string_view kSidecarName = "mastra-sidecar";
inline constexpr std::uint16_t kDefaultPort = 4111;
// The leftovers killed by image name, in this order: the name that carries the build target, then
// the installed name.
inline constexpr std::string_view kImageNames[] = {"mastra-sidecar-x86_64-pc-windows-msvc.exe",
                                                   "mastra-sidecar.exe"};
// When the sidecar is a script runtime (Node here), the server's entry script, relative to the
// sidecar's folder; a sidecar without it beside it is started with no argument.
inline constexpr std::string_view kServerEntry = "agent/src/main.ts";

// What the agent server's module stops of the rest of the program before an update, managed by
// the program's core; a port left empty (or none managed) stops nothing. Any thread but the main
// one; each blocks until what it stops has ended.
struct SidecarPorts {
  // A meeting in progress, its last chunk flushed.
  std::function<void(const framework::AppHandle&)> stop_meeting_recorder;
  // The warm speech server and its helpers; the next dictation starts them again.
  std::function<void(const framework::AppHandle&)> stop_speech;
};

// What the pages need to reach the server: its base URL and the launch's secret.
struct Connection {
  std::string base_url;
  std::string secret;
};

// What a test may change; the program keeps the defaults.
struct AgentServerOptions {
  std::uint16_t port = kDefaultPort;  // taken when free; else a free one (0: always a free one)
  Duration update_pause = std::chrono::milliseconds(1500);
  // A server that ends unasked is started again after each pause in turn, the first at once;
  // when they are used up it stays down. One that ran `stable_after` before ending starts the
  // count afresh.
  std::vector<Duration> restart_pauses = {Duration::zero(), std::chrono::seconds(1),
                                          std::chrono::seconds(4), std::chrono::seconds(15),
                                          std::chrono::seconds(60)};
  Duration stable_after = std::chrono::minutes(2);
};

// The managed state: the tracked child and the job (the platform's child-server slot), and what
// this launch handed the server.
struct MastraSidecarState : platform::ChildServerState {
  AgentServerOptions options;
  std::mutex launch_mu;
  std::optional<Connection> connection;   // guarded by launch_mu; set once the child is spawned
  std::vector<std::string> page_origins;  // guarded by launch_mu
  // Stopped by prepare_for_update: an update that then fails starts it again.
  std::atomic<bool> stopped_for_update{false};
  // Guarded by mu: asked to end (exit, update), so an end is not answered by a restart; the
  // restarts since the last one that ran stably; when the tracked child started.
  bool stopped = false;
  std::size_t restarts = 0;
  SteadyTime started_at{};
};

// Creation always succeeds; only the job may be missing (then nothing is logged).
std::shared_ptr<MastraSidecarState> new_mastra_sidecar_state(platform::Processes& processes,
                                                             AgentServerOptions options = {});

// The origins of the program's own pages, the only ones the server admits. Set before the launch.
void set_page_origins(const framework::AppHandle& app, std::vector<std::string> origins);

// Starts the agent server as a child process, after ending leftovers by image name; a server
// that then ends without `kill_sidecar` is started again (see `AgentServerOptions`). Main thread
// at set-up. Errors: "failed to resolve Documents directory: …", "failed to create Tarvex
// workspace: …", "failed to prepare Mastra sidecar command: …", "failed to launch Mastra
// sidecar: …".
Result<> launch_sidecar(const framework::AppHandle& app);

// Stops the tracked child (and its tree) and the leftovers by image name, waiting for the child to
// end. Never fails; safe to repeat. Any thread.
void kill_sidecar(const framework::AppHandle& app);

// Forced kill of leftover agent servers by image name: only our own sidecar executable of this
// user, and never one that another running copy of the program started.
bool kill_sidecar_image(const framework::AppHandle& app, std::string_view image);

// Where the pages reach our server, once it listens and the process on its port is our child.
// Errors: not started, not listening yet, or the port answered by another program.
Result<Connection> agent_connection(const framework::AppHandle& app);

// The stops of `SidecarPorts`, each nothing when not wired.
void stop_meeting_recorder(const framework::AppHandle& app);
void stop_speech(const framework::AppHandle& app);

// The stops of `prepare_for_update`: the agent server, then the speech processes, then a pause
// on the application's time so they let go of their files. Any thread but the main one.
void prepare_for_update(const framework::AppHandle& app);

// The agent server and the speech processes as the updater stops them once a package is verified
// (the agent server is started again when the installation fails).
std::vector<std::shared_ptr<framework::UpdateRuntime>> update_runtimes(
    const framework::AppHandle& app);

// The output watcher's steps, for tests.
// An output line's text: its bytes as UTF-8 (invalid sequences as U+FFFD), trailing white space
// removed.
std::string decode_output_line(std::string_view bytes);
// The line with secrets masked: values of apiKey/accountKey (any case, "-"/"_" between), bearer
// tokens, `secret=` parameters and the launch's own secret.
std::string mask_secrets(std::string_view line, std::string_view launch_secret = {});
// "terminated: code=Some(1) signal=None".
std::string format_termination(const platform::ExitStatus& status);

}  // namespace tarvex::mastra_sidecar
