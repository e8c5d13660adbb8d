// The single-instance plugin: the first start listens, a later start hands its arguments and
// working folder to it and ends with exit code 0 while the plugins initialise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::platform {
class InstanceListener;
}

namespace tarvex::framework {

// Runs on the main thread of the first instance, once per later start.
using SecondInstanceCallback =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

struct SingleInstancePluginOptions {
  // What a later start hands over; none: our process arguments and working folder.
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  // Folder of the socket; none: the user's runtime folder (TARVEX_RUNTIME_DIR overrides it).
  std::optional<std::filesystem::path> socket_folder;
  // What the first instance answers a later start (asked on the listener's thread); none: an
  // empty answer.
  std::function<std::string()> answer;
  // In a later start, with the first's answer, just before the start ends.
  std::function<void(const std::string& answer)> on_handed_over;
  // Ends a later start; none: flush the standard streams and end the process at once with the
  // code, without clean-up (threads of the half-built application are running).
  std::function<void(int code)> end_process;
};

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback on_second_instance,
                                SingleInstancePluginOptions options = {});
  ~SingleInstancePlugin() override;

  std::string name() const override { return "single-instance"; }
  // Keyed by the context's identifier. In a later start this ends the process (exit code 0); if
  // an injected end_process returns, init fails instead so the build stops. Errors: the socket
  // could not be set up.
  Result<> init(AppHandle& app) override;
  // At Exit the socket goes, so a start during our shut-down becomes the next first instance.
  void on_run_event(AppHandle& app, const RunEvent& event) override;

  bool listening() const;

 private:
  SecondInstanceCallback on_second_instance_;
  SingleInstancePluginOptions options_;
  std::unique_ptr<platform::InstanceListener> listener_;
};

}  // namespace tarvex::framework
