// The system's file dialogs and message boxes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::platform {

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
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths; empty when the user cancelled.
  virtual Result<std::vector<std::filesystem::path>> pick_open(
      const OpenDialogOptions& options) = 0;
  virtual Result<std::optional<std::filesystem::path>> pick_save(
      const SaveDialogOptions& options) = 0;
  // True for OK / Yes, false for Cancel / No or a closed box; an OK-only box closed answers
  // true, having no other answer. A Yes/No box cannot be closed, only answered.
  virtual Result<bool> show_message(const MessageDialogOptions& options) = 0;
};

}  // namespace tarvex::platform
