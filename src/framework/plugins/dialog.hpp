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
#include "framework/plugins/weak_app.hpp"

namespace tarvex::framework {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;  // a picked folder grants what lies at any depth below it
  std::string window_label;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
  std::string window_label;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
  std::string window_label;
};

// The system's dialogs. Called on a blocking-pool thread; each call blocks until the user answers.
// Errors: the dialog could not be shown.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The chosen paths; empty when the user cancelled.
  virtual Result<std::vector<std::filesystem::path>> pick_open(
      const OpenDialogOptions& options) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_save(
      const SaveDialogOptions& options) = 0;
  // True for OK / Yes, false for Cancel / No or a closed box.
  virtual Result<bool> show_message(const MessageDialogOptions& options) = 0;
};

// The sim back-end: every dialog takes the next scripted answer; with none left it is cancelled.
class ScriptedDialogs final : public DialogBackend {
 public:
  struct Shown {
    enum class Kind { Open, Save, Message } kind;
    OpenDialogOptions open;
    SaveDialogOptions save;
    MessageDialogOptions message;
  };
  void answer_paths(std::vector<std::filesystem::path> paths);  // open or save (first path)
  void answer_button(bool ok);                                  // message boxes
  void answer_cancel();
  void answer_error(std::string error);
  std::vector<Shown> shown() const;

  Result<std::vector<std::filesystem::path>> pick_open(const OpenDialogOptions& options) override;
  Result<std::optional<std::filesystem::path>> pick_save(const SaveDialogOptions& options) override;
  Result<bool> show_message(const MessageDialogOptions& options) override;

 private:
  struct Answer {
    enum class Kind { Paths, Button, Cancel, Error } kind;
    std::vector<std::filesystem::path> paths;
    bool ok = false;
    std::string error;
  };
  std::optional<Answer> next();
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<Shown> shown_;
};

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
