// Starting the program when the user signs in, with fixed start arguments (["--silent"]).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "platform/autostart.hpp"

namespace tarvex::framework {

using platform::AutostartEntry;
using AutostartBackend = platform::Autostart;

struct AutostartOptions {
  std::vector<std::string> args{"--silent"};
  std::shared_ptr<AutostartBackend> backend;  // null: the platform services' autostart
  std::filesystem::path executable;           // empty: our own executable
  std::string app_name;                       // empty: the context's product name
};

// The plugin "autostart": enable, disable, is_enabled.
class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(AutostartOptions options = {});
  std::string name() const override { return "autostart"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;

  Result<> enable();
  Result<> disable();
  Result<bool> is_enabled();
  const AutostartOptions& options() const { return options_; }

 private:
  AutostartOptions options_;
};

}  // namespace tarvex::framework
