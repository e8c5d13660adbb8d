// The update flow behind the updater plugin: manifest check over the configured endpoints, the
// streamed package download with progress, the minisign signature check and the install hook.
// The background runtimes are stopped only once the package is verified, and started again when
// the installation fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "framework/app.hpp"
#include "framework/plugins/updater.hpp"

namespace tarvex::framework {

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; a leading "v" is accepted.
struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // ignored by comparison
};
Result<ReleaseVersion> parse_release_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// What the installed program is: the manifest's platform keys and the endpoint variables.
struct UpdatePlatform {
  std::string target = "windows";
  std::string arch = "x86_64";
  std::string bundle_type = "nsis";
};

// {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, written plainly or
// percent-encoded ("%7B%7Btarget%7D%7D"), replaced by their percent-encoded values.
std::string expand_endpoint(std::string_view url_template, std::string_view current_version,
                            const UpdatePlatform& platform);

// A release newer than the running version, as the manifest offered it.
struct ReleaseInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // `pub_date` as given
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file (or the file's text)
  Json raw;               // the whole release record
};

// Nothing when the record's version is not newer than `current`. The package entry is the
// record's own `url`/`signature`, or `platforms` under target-arch-bundle, then target-arch.
Result<std::optional<ReleaseInfo>> parse_release(const Json& record, std::string_view current,
                                                 const UpdatePlatform& platform);

// Checks `file` against a minisign signature (prehashed "ED" or legacy "Ed"), including the
// signature of its trusted comment. Every error text contains "signature".
Result<> verify_minisign_file(const std::filesystem::path& file, std::string_view signature,
                              const MinisignPublicKey& key);

// A background runtime that must not run while the installer replaces the program (the agent
// server, the speech-recognition processes). Called from a blocking-pool thread.
class UpdateRuntime {
 public:
  virtual ~UpdateRuntime() = default;
  virtual std::string name() const = 0;
  // Stops it. True when it was running (so a failed installation starts it again).
  virtual Result<bool> stop() = 0;
  virtual Result<> start() = 0;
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
  void start_again(const std::vector<std::shared_ptr<UpdateRuntime>>& stopped);
  std::shared_ptr<TimeSource> time();

  UpdaterConfig config_;
  UpdaterFlowOptions options_;
  std::shared_ptr<TimeSource> time_;
  std::mutex mu_;
  std::vector<std::shared_ptr<UpdateRuntime>> runtimes_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> installing_{false};
};

// The page's channel for `download_and_install`: messages reach the calling window as this event.
std::string update_channel_event(std::uint64_t channel);

// The plugin "updater" with its flow: section validated by `parse_updater_config`, commands
// `check` (null or a release handle) and `download_and_install` {onEvent, rid}.
class UpdaterFlowPlugin final : public Plugin {
 public:
  static Result<std::unique_ptr<UpdaterFlowPlugin>> build(const Context& context,
                                                          UpdaterFlowOptions options = {});
  std::string name() const override { return "updater"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;
  void on_run_event(AppHandle& app, const RunEvent& event) override;

  UpdaterFlow& flow() { return *flow_; }

 private:
  UpdaterFlowPlugin(UpdaterConfig config, UpdaterFlowOptions options)
      : config_(std::move(config)), options_(std::move(options)) {}
  void check(Request& request);
  void download_and_install(Request& request);

  UpdaterConfig config_;
  UpdaterFlowOptions options_;
  std::shared_ptr<UpdaterFlow> flow_;
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, ReleaseInfo> releases_;  // handles given to pages by `check`
};

// The default install hook: starts the package as the installer, then exits the program so that
// the installer can replace it.
InstallHook start_installer_and_exit(AppHandle app);

}  // namespace tarvex::framework
