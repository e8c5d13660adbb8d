// Starting the program when the user signs in, with fixed start arguments (["--silent"]).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

struct AutostartEntry {
  std::string app_name;  // a plain name; it names the entry
  std::filesystem::path executable;
  std::vector<std::string> args;
};

// Where the system keeps sign-in starts. Blocks briefly on file or registry work.
class AutostartBackend {
 public:
  virtual ~AutostartBackend() = default;
  virtual Result<> enable(const AutostartEntry& entry) = 0;
  virtual Result<> disable(const std::string& app_name) = 0;
  virtual Result<bool> is_enabled(const std::string& app_name) = 0;
};

// A Linux desktop: the entry "<app_name>.desktop" in the XDG autostart folder
// (<configuration folder>/autostart), written atomically.
class XdgAutostart final : public AutostartBackend {
 public:
  explicit XdgAutostart(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<> enable(const AutostartEntry& entry) override;
  Result<> disable(const std::string& app_name) override;
  Result<bool> is_enabled(const std::string& app_name) override;
  std::filesystem::path entry_path(const std::string& app_name) const;

 private:
  std::filesystem::path folder_;
};

// One argument of a desktop entry's Exec line, quoted as the desktop entry rules ask.
std::string desktop_exec_argument(const std::string& arg);

struct AutostartOptions {
  std::vector<std::string> args{"--silent"};
  std::shared_ptr<AutostartBackend> backend;  // null: XDG under the configuration folder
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
