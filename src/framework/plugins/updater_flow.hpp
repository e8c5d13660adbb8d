// The update flow behind the updater plugin: manifest check over the configured endpoints, the
// streamed package download with progress, the minisign signature check and the install hook.
// The background runtimes are stopped only once the package is verified, and started again when
// the installation fails.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "framework/app.hpp"
#include "framework/plugins/update_release.hpp"
#include "framework/plugins/updater.hpp"

namespace tarvex::framework {

// A background runtime that must not run while the installer replaces the program (the agent
// server, the speech-recognition processes). Called from a blocking-pool thread.
class UpdateRuntime {
 public:
  virtual ~UpdateRuntime() = default;
  virtual std::string name() const = 0;
  // Stops it. True when it was running (so a failed installation starts it again).
  virtual Result<bool> stop() = 0;
  virtual Result<> start() = 0;
  // Whether the pages' own step already stopped it ahead of this update: a failed update, at any
  // step, starts it again.
  virtual bool stopped_ahead() const { return false; }
};

// Runs the verified package as the installer. Called from a blocking-pool thread once every
// runtime is stopped; an error starts them again.
using InstallHook =
    std::function<Result<>(const std::filesystem::path& package, const ReleaseInfo& release)>;

// Every network step is bounded on the time source.
struct UpdateTimeouts {
  Duration manifest = std::chrono::seconds(30);  // one whole manifest request
  Duration stall = std::chrono::seconds(30);     // a download receiving nothing for this long
  Duration download = std::chrono::hours(1);     // one whole download
};

struct UpdaterFlowOptions {
  UpdatePlatform platform;
  std::string current_version;  // empty: the package version of the context
  UpdateTimeouts timeouts;
  std::filesystem::path download_dir;     // empty: a folder of ours in the temporary folder
  InstallHook install;                    // empty: start the package and exit the program
  bool allow_insecure_transport = false;  // plain http endpoints and packages (local tests only)
  std::size_t max_manifest_bytes = 1 << 20;
};

// Thread-safe; the blocking calls run on any thread but the main one.
class UpdaterFlow {
 public:
  // `time` null: real time until `use_time` gives the application's.
  UpdaterFlow(UpdaterConfig config, UpdaterFlowOptions options, std::shared_ptr<TimeSource> time);
  ~UpdaterFlow();

  void use_time(std::shared_ptr<TimeSource> time);
  // Taken only when the options named no install hook.
  void use_install_hook(InstallHook hook);
  void add_runtime(std::shared_ptr<UpdateRuntime> runtime);

  // Blocks. The endpoints in order: 204 means no update, another failure tries the next one.
  Result<std::optional<ReleaseInfo>> check();
  // Blocks. Download events ({"event": "Started"|"Progress"|"Finished", "data": ...}) go to
  // `on_event` on the calling thread. Verified before any runtime is stopped; when stopping or
  // installing fails, the runtimes stopped are started again.
  Result<> download_and_install(const ReleaseInfo& release,
                                const std::function<void(const Json&)>& on_event);
  // Aborts running network steps and refuses new ones (the program is exiting).
  void cancel();

  const UpdaterFlowOptions& options() const { return options_; }

 private:
  Result<std::filesystem::path> download(const ReleaseInfo& release,
                                         const std::function<void(const Json&)>& on_event);
  Result<> run_update(const ReleaseInfo& release, const std::function<void(const Json&)>& on_event);
  void start_again(const std::vector<std::shared_ptr<UpdateRuntime>>& stopped);
  std::shared_ptr<TimeSource> time();
  // A warning the first time an endpoint fails in a way, at debug level when it fails so again:
  // the pages check at every load, and an unreachable server would repeat the same line.
  void warn_once(const std::string& text);

  UpdaterConfig config_;
  UpdaterFlowOptions options_;
  std::shared_ptr<TimeSource> time_;
  std::mutex mu_;
  std::vector<std::shared_ptr<UpdateRuntime>> runtimes_;
  std::set<std::string> warned_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> installing_{false};
};

// The default install hook: starts the package as the installer, then exits the program so that
// the installer can replace it.
InstallHook start_installer_and_exit(AppHandle app);

}  // namespace tarvex::framework
