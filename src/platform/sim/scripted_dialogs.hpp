// The sim back-end of the dialogs: scripted answers, and a record of every dialog shown.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace tarvex::platform::sim {

// The sim back-end: every dialog takes the next scripted answer; with none left it is cancelled.
class ScriptedDialogs final : public Dialogs {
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
  // Runs after every dialog shown, with no lock held.
  void set_on_change(std::function<void()> changed);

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
  void changed();
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<Shown> shown_;
  std::function<void()> on_change_;
};

}  // namespace tarvex::platform::sim
