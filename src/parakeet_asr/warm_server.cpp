// The warm speech server.
#include "parakeet_asr/warm_server.hpp"

#include <sodium.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "framework/blocking.hpp"
#include "framework/log.hpp"
#include "framework/plugins/log.hpp"
#include "framework/plugins/loopback_port.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::parakeet_asr {

namespace {

// Keeps at most one recorded speech server running for a model, and makes sure that audio goes to
// that process alone. ensure_warm_server reuses the recorded server or walks the backend order,
// with start_on_port spawning, recording and probing each candidate. `start_lock` serialises whole
// starts, while `warm_mu` guards just the record and is held briefly, so status and stop calls can
// proceed during a start. Where both are needed, `start_lock` is taken first. A pid file beside
// the record lets shutdown find a server that the record no longer names.
constexpr const char* kPidFile = "warm-server.pid";

void log_info(const std::string& m) {
  framework::log_info(kLogTarget, m);
}
void log_warn(const std::string& m) {
  framework::log_warn(kLogTarget, m);
}

std::string ms(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  auto f = fs::weakly_canonical(file, ec);
  if (ec) return false;
  auto d = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // Compares whole path components, not characters: /data/asr2/x is not inside /data/asr, although
  // the text begins alike. The folder itself counts as inside, and a path that cannot be resolved
  // does not.
  auto [end, at] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return end == d.end();
}

platform::Processes& processes_of(const framework::AppHandle& app) {
  return *app.platform().processes();
}

// Waits until the port opens, our child ends, or the deadline passes.
Result<> wait_for_port(const framework::AppHandle& app, const ParakeetAsrState& state,
                       std::uint16_t port, Duration deadline,
                       const std::shared_ptr<platform::Child>& child) {
  TimeSource& time = app.runtime().time();
  const SteadyTime start = time.steady_now();
  while (time.steady_now() - start < deadline) {
    if (port_is_open(port)) return {};
    // A server that dies at startup is reported at once instead of after the full deadline. With
    // no child given, only the port and the clock are watched.
    if (child) {
      if (auto ended = child->try_wait())
        return fail("Parakeet warm server exited (exit code " +
                    (ended->code ? std::to_string(*ended->code) : std::string("none")) +
                    ") before opening port " + std::to_string(port));
    }
    framework::sleep_on(time, state.options.probe_pause);
  }
  return fail("Parakeet warm server did not open port " + std::to_string(port) + " within " +
              ms(deadline) + "ms");
}

Result<std::shared_ptr<platform::Child>> spawn_warm_server(
    const framework::AppHandle& app, const ParakeetAsrState& state, const fs::path& server,
    const fs::path& model, std::uint16_t port, const fs::path& log_path,
    const std::string& backend) {
  platform::SpawnOptions o;
  o.program = server;
  o.args = {"--model", model.string(), "--port", std::to_string(port), "--host", "127.0.0.1"};
  // The secret travels in the environment, not among the arguments, since command lines are
  // commonly visible in process listings. server_secret_header sends the same value with each
  // request.
  o.env.emplace_back(kServerSecretVariable, state.server_secret);
  if (backend == "cpu") {
    o.env.emplace_back("PARAKEET_DEVICE", "cpu");
  } else {
    o.env_remove.push_back("PARAKEET_DEVICE");
  }
  // The server's own folder goes in front of the inherited PATH, so libraries beside the
  // executable are found before others of the same name that are looked up through PATH.
  if (backend == "cuda") {
    auto inherited = app.platform().folders()->env()("PATH");
    std::string path = server.parent_path().string() + platform::kPathListSeparator;
    if (inherited) path += *inherited;
    o.env.emplace_back("PATH", path);
  }
  // Each start's log begins empty; it is capped, and the user's alone.
  std::error_code ec;
  fs::remove(log_path, ec);
  // If the log cannot be created, the server still starts, with no output handler set.
  if (framework::append_to_log_file(log_path, "")) {
    // One mutex for both output streams keeps their lines whole in the file; the handler shares
    // its ownership because it outlives this function.
    auto mu = std::make_shared<std::mutex>();
    o.on_output = [log_path, mu](platform::OutputStream, std::string line) {
      line += '\n';
      std::lock_guard lock(*mu);
      (void)framework::append_to_log_file(log_path, line);
    };
  }
  // Unset when new_parakeet_asr_state could not create the job; the explicit stop and the pid file
  // then remain as the ways to end the server.
  o.job = state.job;
  log_info("[parakeet] starting warm server backend=" + backend);
  auto child = app.platform().processes()->spawn(o);
  if (!child) return fail("failed to start parakeet-server: " + child.error());
  return child;
}

// Best effort: a failed write is ignored, and the in-memory record still identifies the server.
void write_warm_pid(const fs::path& folder, platform::Pid pid) {
  (void)platform::write_file_atomically(folder / kPidFile, std::to_string(pid));
}

void remove_warm_pid(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kPidFile, ec);
}

}  // namespace

std::string ParakeetAsrState::new_server_secret() {
  // 32 random bytes become 64 lowercase hex digits, high half first: 0x3F is written as "3f".
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string server_secret_header(const ParakeetAsrState& state) {
  return "Authorization: Bearer " + state.server_secret;
}

// A state is returned even when the job is refused, so speech still works without it.
std::shared_ptr<ParakeetAsrState> new_parakeet_asr_state(platform::Processes& processes) {
  auto state = std::make_shared<ParakeetAsrState>();
  auto job = processes.create_kill_on_close_job();
  if (!job) {
    log_warn("[parakeet] kill-on-close job refused: " + job.error());
    return state;
  }
  state->job = std::move(*job);
  log_info("[parakeet] created Windows kill-on-close job for ASR child processes");
  return state;
}

GpuProbe gpu_probe(const framework::AppHandle& app, const ParakeetAsrState& state) {
  // A probe set in the options takes precedence over the system one.
  if (state.options.gpu) return state.options.gpu;
  return system_gpu_probe(processes_of(app));
}

Fetcher fetcher(const framework::AppHandle& app, const ParakeetAsrState& state) {
  return Fetcher{app, state.options.sources ? *state.options.sources : load_sources(app),
                 state.cancelled};
}

bool port_is_open(std::uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  bool connected = false;
  socket.async_connect({asio::ip::address_v4::loopback(), port},
                       [&](const boost::system::error_code& ec) { connected = !ec; });
  // Returns as soon as the connection succeeds or is refused, and gives up after 200 ms with
  // `connected` still false. A true result shows only that something listens, so callers about to
  // rely on the server also run check_warm_peer.
  io.run_for(std::chrono::milliseconds(200));
  return connected;
}

// Three things must hold: the record names this port, its process is still running, and the system
// reports that very process as the listener. An open port alone would also match a stranger's
// program.
Result<> check_warm_peer(const framework::AppHandle& app, ParakeetAsrState& state,
                         std::uint16_t port) {
  platform::Pid ours = 0;
  {
    std::lock_guard lock(state.warm_mu);
    if (!state.warm_server || state.warm_server->port != port)
      return fail("no warm server of ours listens on port " + std::to_string(port));
    if (state.warm_server->process->try_wait())
      return fail("our warm server on port " + std::to_string(port) + " has ended");
    // The pid is copied out so that the system's listener lookup below runs without `warm_mu`.
    ours = state.warm_server->process->pid();
  }
  auto listener = processes_of(app).loopback_listener(port);
  if (!listener) return fail(listener.error());
  if (!*listener || **listener != ours)
    return fail("port " + std::to_string(port) +
                " is answered by another program, not our warm server; refusing to send it audio");
  return {};
}

void stop_warm_server(const framework::AppHandle& app, ParakeetAsrState& state) {
  (void)app;
  std::optional<WarmServer> record;
  {
    std::lock_guard lock(state.warm_mu);
    // Taking the record out under the lock means that of two simultaneous callers only one gets it
    // and kills the process; the other finds nothing and returns.
    record = std::exchange(state.warm_server, std::nullopt);
  }
  if (!record) return;
  log_info("[parakeet] stopping warm server (model=" + record->model_id + ", backend=" +
           record->backend + ", pid=" + std::to_string(record->process->pid()) + ")");
  (void)record->process->kill_tree();
  // Waits for the end, so a new start does not compete with the old process for its port.
  record->process->wait();
}

void kill_leftover_asr_processes(const framework::AppHandle& app) {
  auto folder = parakeet_dir(app);
  if (!folder) return;
  platform::KillByNameOptions options;
  // Restricts the kill to executables under our folder; programs elsewhere with the same image
  // name are spared.
  options.allowed_folders = {*folder};
  for (const char* name : kLeftoverImages) {
    auto killed = processes_of(app).kill_by_image_name(name, options);
    if (killed && *killed > 0) log_info(std::string("[parakeet] killed leftover process ") + name);
  }
}

std::optional<platform::Pid> parse_warm_pid(std::string_view text) {
  std::string_view t = base::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Ten digits are enough for the largest 32-bit value, and the limit keeps the 64-bit sum below
  // from overflowing. "+42\n" gives 42, while "4294967296" passes here and fails the range check.
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 4'294'967'295ULL) return std::nullopt;
  return static_cast<platform::Pid>(value);
}

// Goes from the most certain to the broadest: first the recorded server, then the process named in
// the pid file, then whatever matches by image name in our folder. Without a registered state only
// the last step runs.
void shutdown_asr_helpers(const framework::AppHandle& app) {
  log_info("[parakeet] shutting down local ASR helpers");
  if (auto* state = app.try_state<ParakeetAsrState>()) {
    stop_warm_server(app, *state);
    if (auto folder = parakeet_dir(app)) {
      std::ifstream in(*folder / kPidFile);
      std::stringstream text;
      if (in) text << in.rdbuf();
      // Closed before the file is removed below, because Windows may refuse to delete a file that
      // is still open.
      in.close();
      // The pid may have been reused since: only one of our speech executables is ended.
      if (auto pid = parse_warm_pid(text.str())) {
        auto exe = processes_of(app).executable_of(*pid);
        if (exe && inside(*exe, *folder)) {
          (void)processes_of(app).kill_process_tree(*pid);
        } else if (processes_of(app).is_process_alive(*pid)) {
          log_warn("[parakeet] pid " + std::to_string(*pid) +
                   " of the pid file is not our speech server; left alone");
        }
      }
      remove_warm_pid(*folder);
    }
  }
  kill_leftover_asr_processes(app);
}

namespace {

// One start of the server for `backend` on `port`, up to its readiness and the peer check.
Result<std::uint16_t> start_on_port(const framework::AppHandle& app, ParakeetAsrState& state,
                                    const fs::path& folder, const fs::path& server,
                                    const fs::path& model, std::string_view model_id,
                                    const std::string& backend, std::uint16_t port,
                                    bool& lost_port) {
  const fs::path log_path = folder / ("warm-server-" + backend + ".log");
  auto child = spawn_warm_server(app, state, server, model, port, log_path, backend);
  if (!child) return fail(child.error());
  // The pid and the record are stored before the wait, so a shutdown during a slow start can still
  // find the process. check_warm_peer also needs the record.
  write_warm_pid(folder, (*child)->pid());
  {
    std::lock_guard lock(state.warm_mu);
    state.warm_server = WarmServer{*child, std::string(model_id), backend, port};
  }
  const Duration deadline =
      backend == "cpu" ? state.options.cpu_deadline : state.options.gpu_deadline;
  auto ready = wait_for_port(app, state, port, deadline, *child);
  // The open port may belong to another program that took it first, so readiness counts only once
  // the listener is our child.
  if (ready) ready = check_warm_peer(app, state, port);
  if (ready) {
    save_preferred_backend(folder, backend);
    log_info("[parakeet] warm server ready on " + std::to_string(port) +
             " (model=" + std::string(model_id) + ", backend=" + backend + ")");
    return port;
  }
  // Sampled before the stop, after which the child has ended in any case and the answer would say
  // nothing.
  const bool ended = (*child)->try_wait().has_value();
  stop_warm_server(app, state);
  kill_leftover_asr_processes(app);
  remove_warm_pid(folder);
  // Checked once our own processes are gone: a child that ended by itself while the port is still
  // taken means another program holds it, and the caller then picks a new port.
  lost_port = ended && !framework::loopback_port_free(port);
  return fail(ready.error() + ". Check " + log_path.string());
}

}  // namespace

Result<std::uint16_t> ensure_warm_server(const framework::AppHandle& app, ParakeetAsrState& state,
                                         std::string_view model_id) {
  // Held for the whole call, downloads included. A second caller for the same model waits here,
  // then finds the first one's server and reuses it.
  std::lock_guard start(state.start_lock);
  std::optional<std::uint16_t> existing;
  std::shared_ptr<platform::Child> existing_child;
  {
    std::lock_guard lock(state.warm_mu);
    // A server for another model is not reused; it keeps running until the start loop below stops
    // it.
    if (state.warm_server && state.warm_server->model_id == model_id) {
      existing = state.warm_server->port;
      existing_child = state.warm_server->process;
    }
  }
  if (existing) {
    if (port_is_open(*existing)) {
      if (check_warm_peer(app, state, *existing)) return *existing;
      log_warn("[parakeet] port " + std::to_string(*existing) +
               " is not answered by our warm server; restarting");
    } else {
      log_info("[parakeet] warm server for " + std::string(model_id) +
               " still starting; waiting on port " + std::to_string(*existing));
      // Passing the child ends this wait early if the process has already died, rather than using
      // up the whole in-flight deadline.
      if (wait_for_port(app, state, *existing, state.options.inflight_deadline, existing_child) &&
          check_warm_peer(app, state, *existing))
        return *existing;
      log_warn("[parakeet] in-flight warm server never opened port; restarting");
    }
    stop_warm_server(app, state);
    kill_leftover_asr_processes(app);
  }

  auto folder = parakeet_dir(app);
  if (!folder) return fail(folder.error());
  const Fetcher fetch = fetcher(app, state);
  // Comes before the loop because every backend needs the same model file, so a failed download
  // ends the call without trying them.
  auto model = ensure_model_downloaded(fetch, *folder, model_id);
  if (!model) return fail(model.error());

  const GpuProbe gpu = gpu_probe(app, state);
  const auto order = backend_try_order(*folder, gpu);
  std::string joined;
  for (const auto& b : order) joined += (joined.empty() ? "" : " -> ") + b;
  log_info("[parakeet] warm backend try-order: " + joined);
  std::vector<std::string> failures;
  for (const auto& backend : order) {
    auto failed = [&](const std::string& why) {
      log_warn("[parakeet] backend=" + backend + " failed, trying next: " + why);
      failures.push_back(backend + ": " + why);
    };
    // A missing runtime is installed on demand; a failed install costs only this backend, and the
    // next one is tried.
    if (!runtime_installed(*folder, backend)) {
      if (auto installed = install_runtime(fetch, *folder, backend, gpu); !installed) {
        failed(installed.error());
        continue;
      }
    }
    auto server = find_runtime_binary(runtime_dir(*folder, backend), kServerExe);
    if (!server) {
      failed("parakeet-server.exe missing for backend=" + backend);
      continue;
    }
    // The usual port while it is free, else one of the system's: whatever holds a port we did
    // not pick never gets audio. A port taken between the pick and the server's bind ends the
    // server at once, and a fresh pick is tried.
    Result<std::uint16_t> started = fail("no free port on 127.0.0.1 for the warm server");
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Stopping comes before the pick, so that a server of ours still on the usual port does not
      // make that port look taken.
      stop_warm_server(app, state);
      kill_leftover_asr_processes(app);
      const std::uint16_t port = framework::pick_loopback_port(state.options.port);
      // On the first attempt this leaves the "no free port" error in `started`; on a later one,
      // the error of the previous attempt.
      if (port == 0) break;
      bool lost_port = false;
      started =
          start_on_port(app, state, *folder, *server, *model, model_id, backend, port, lost_port);
      // Only a lost port is worth another attempt with the same backend. Failures such as a missed
      // deadline go straight on to the next backend.
      if (started || !lost_port) break;
    }
    if (started) return started;
    failed(started.error());
  }
  std::string tried;
  // Joins the reasons in the order tried, for example "cuda: <why> | cpu: <why>".
  for (const auto& f : failures) tried += (tried.empty() ? "" : " | ") + f;
  return fail("No Parakeet backend could start. Tried: " + tried);
}

Result<Json> asr_status_with_warm(const framework::AppHandle& app, ParakeetAsrState& state) {
  auto folder = parakeet_dir(app);
  if (!folder) return fail(folder.error());
  auto status = asr_status(*folder, gpu_probe(app, state));
  if (!status) return status;
  std::optional<WarmServer> record;
  {
    std::lock_guard lock(state.warm_mu);
    // A copy, so that the port probe, which can take 200 ms, does not hold up those who need
    // `warm_mu`.
    record = state.warm_server;
  }
  if (record) {
    (*status)["warmModelId"] = record->model_id;
    // A server that is still starting shows its model id but not `warm`, which needs an open port.
    // The running backend then replaces the one that asr_status reported.
    if (port_is_open(record->port)) {
      (*status)["warm"] = true;
      (*status)["runtimeBackend"] = record->backend;
    }
  }
  return status;
}

}  // namespace tarvex::parakeet_asr
