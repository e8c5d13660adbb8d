// Child processes for the program: sidecars (executables shipped beside the program) started with
// an environment, their output as lines, and kill; pages may spawn only what the scope names.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/permissions.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace tarvex::framework {

struct SidecarOptions {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to ours; replaces same names
  std::optional<std::filesystem::path> working_dir;
  // Each output line, on a reader thread of the child.
  std::function<void(platform::OutputStream, std::string line)> on_line;
  // Once, after the last line, on a watcher thread of the child.
  std::function<void(platform::ExitStatus)> on_exit;
  // When the child's output can no longer be watched, with the error's text, on a reader thread.
  std::function<void(std::string error)> on_error;
  std::shared_ptr<platform::KillOnCloseJob> job;
};

struct ShellOptions {
  // Where sidecars sit; empty: the resources folder (beside our executable).
  std::filesystem::path sidecar_dir;
};

// The plugin "shell". Page commands: open {path} (mailto:, tel:, http(s) links through the
// opener's system handler), spawn {program, args, options: {sidecar, env, cwd}} within the
// scope's {name, sidecar} entries (returns the pid), kill {pid} for children it spawned.
class ShellPlugin final : public Plugin {
 public:
  explicit ShellPlugin(ShellOptions options = {});
  std::string name() const override { return "shell"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;

  // The sidecar's file: the last component of `name` inside the sidecar folder, with or without
  // ".exe". Errors: a name that is not a plain file name after its folders, or no such file.
  Result<std::filesystem::path> sidecar_path(const std::string& name) const;
  // Starts the sidecar; the child stays known to the plugin until it ends.
  Result<std::shared_ptr<platform::Child>> spawn_sidecar(const std::string& name,
                                                         SidecarOptions options);
  // Forced kill of a child this plugin started (its whole tree). Error: not one of ours.
  Result<> kill(platform::Pid pid);
  std::vector<platform::Pid> children() const;

 private:
  struct Children;
  ShellOptions options_;
  WeakApp app_;
  std::shared_ptr<platform::Processes> processes_;    // from the app's platform services
  std::shared_ptr<const platform::Folders> folders_;  // from the app's platform services
  std::shared_ptr<Children> children_;
};

}  // namespace tarvex::framework
