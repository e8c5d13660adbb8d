// The warm speech server: one parakeet-server kept running with the chosen model, so each
// dictation segment is transcribed over HTTP without loading the model again. It is started per
// backend in the try order (installing a missing runtime), inside the kill-on-close job, and must
// prove it is our own child before it gets any audio.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "parakeet_asr/catalog.hpp"
#include "parakeet_asr/install.hpp"
#include "platform/process.hpp"

namespace tarvex::parakeet_asr {

// The usual port; while another program holds it, the server takes a free one.
inline constexpr std::uint16_t kWarmPort = 17607;
inline constexpr const char* kLeftoverImages[] = {"parakeet-server.exe", "parakeet-cli.exe",
                                                  "sherpa-onnx-offline-websocket-server.exe",
                                                  "sherpa-onnx-offline.exe"};

struct WarmServer {
  std::shared_ptr<platform::Child> process;
  std::string model_id;
  std::string backend;
  std::uint16_t port = kWarmPort;
};

// What a test may change; the program keeps the defaults.
struct AsrOptions {
  std::uint16_t port = kWarmPort;
  Duration cpu_deadline = std::chrono::seconds(60);
  Duration gpu_deadline = std::chrono::seconds(90);
  Duration inflight_deadline = std::chrono::seconds(90);
  Duration probe_pause = std::chrono::milliseconds(150);
  Duration request_timeout = std::chrono::seconds(120);
  GpuProbe gpu;                       // empty: `nvidia-smi -L` through the platform's processes
  std::optional<AsrSources> sources;  // none: load_sources
};

// The managed state of local speech recognition.
struct ParakeetAsrState : platform::ChildServerState {
  AsrOptions options;
  std::mutex warm_mu;
  std::optional<WarmServer> warm_server;  // guarded by warm_mu
  // One permit: serialises warm-server starts with each other and with the command-line fallback,
  // so the clean-up before a start never ends a fallback run. Held across the waits of a start.
  std::mutex start_lock;
  // Set at exit: ends downloads at once.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Made once per run: the warm server gets it in its environment (readable by this user alone)
  // and answers only requests that carry it.
  std::string server_secret = new_server_secret();

  static std::string new_server_secret();
};

// The environment variable and the header that carry the secret.
inline constexpr const char* kServerSecretVariable = "PARAKEET_API_KEY";
std::string server_secret_header(const ParakeetAsrState& state);

// Creation always succeeds; only the job may be missing.
std::shared_ptr<ParakeetAsrState> new_parakeet_asr_state(platform::Processes& processes);

GpuProbe gpu_probe(const framework::AppHandle& app, const ParakeetAsrState& state);
Fetcher fetcher(const framework::AppHandle& app, const ParakeetAsrState& state);

// Whether 127.0.0.1:<port> takes a connection within 200 ms.
bool port_is_open(std::uint16_t port);

// The port of a ready server for the model, whose listener is our child. Errors: "No Parakeet
// backend could start. Tried: <backend>: <failure> | ...", the model download's, the folder's.
Result<std::uint16_t> ensure_warm_server(const framework::AppHandle& app, ParakeetAsrState& state,
                                         std::string_view model_id);
// Whether the process listening on the port is the warm server we started, still running.
Result<> check_warm_peer(const framework::AppHandle& app, ParakeetAsrState& state,
                         std::uint16_t port);

void stop_warm_server(const framework::AppHandle& app, ParakeetAsrState& state);
// Ends leftover speech processes by image name, only executables inside the speech folder.
void kill_leftover_asr_processes(const framework::AppHandle& app);
// Stops the warm server, kills the process tree of the pid in warm-server.pid when that process
// is one of our speech executables, and ends the leftovers. Any thread; safe to repeat.
void shutdown_asr_helpers(const framework::AppHandle& app);
// The pid in warm-server.pid: an unsigned 32-bit decimal with an optional "+", blanks trimmed.
std::optional<platform::Pid> parse_warm_pid(std::string_view text);

// AsrStatus with the warm fields: warmModelId from the record, warm while its port answers.
Result<Json> asr_status_with_warm(const framework::AppHandle& app, ParakeetAsrState& state);

}  // namespace tarvex::parakeet_asr
