// File dialogs and message boxes for pages and native code, and the memory of the paths the user
// picked in them during this run (other code may read only what the user chose).
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "platform/dialogs.hpp"

namespace tarvex::framework {

using platform::DialogFilter;
using platform::MessageButtons;
using platform::MessageDialogOptions;
using platform::MessageKind;
using platform::OpenDialogOptions;
using platform::SaveDialogOptions;
using DialogBackend = platform::Dialogs;

// Paths the user picked during this run. Thread-safe. Paths are compared after making them
// absolute and resolving what exists of them, so "a/../b" or a link cannot pass for a pick.
class PickedPaths {
 public:
  void add_file(const std::filesystem::path& path);
  // A folder grants itself and what lies directly in it, or at any depth when recursive.
  void add_folder(const std::filesystem::path& path, bool recursive);
  bool contains(const std::filesystem::path& path) const;
  std::vector<std::filesystem::path> files() const;
  std::vector<std::filesystem::path> folders() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::pair<std::filesystem::path, bool>> folders_;
};

// Resolves what exists of `path` (links, "..") and keeps the rest as written; relative paths are
// refused (none).
std::optional<std::filesystem::path> resolve_user_path(const std::filesystem::path& path);

// The plugin "dialog": open, save, ask, confirm, message.
class DialogPlugin final : public Plugin {
 public:
  // Null: the platform services' dialogs.
  explicit DialogPlugin(std::shared_ptr<DialogBackend> backend = nullptr);
  std::string name() const override { return "dialog"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;

  // For native code; they block, so call them off the main thread. Picks are remembered.
  Result<std::vector<std::filesystem::path>> open(const OpenDialogOptions& options);
  Result<std::optional<std::filesystem::path>> save(const SaveDialogOptions& options);
  Result<bool> message(const MessageDialogOptions& options);

  DialogBackend& backend() const { return *backend_; }
  const std::shared_ptr<PickedPaths>& picked() const { return picked_; }

 private:
  std::shared_ptr<DialogBackend> backend_;
  std::shared_ptr<PickedPaths> picked_ = std::make_shared<PickedPaths>();
  WeakApp app_;
};

// "Was this path picked in a dialog during this run?" False when the app has no dialog plugin.
bool was_picked_in_dialog(const AppHandle& app, const std::filesystem::path& path);

}  // namespace tarvex::framework
