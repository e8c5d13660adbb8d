// The sim back-end of the dialogs: scripted answers first; else the user's own answer on the
// desktop page, browsing the folders of a root; and a record of every dialog shown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace tarvex::platform::sim {

// Every dialog takes the next scripted answer. With none left, a file dialog waits for the user
// once `ask_user` named the root the user may browse; without it (and for message boxes) it is
// cancelled at once, as tests with no one at the desktop need.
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
  // Runs after every dialog shown or answered and every step of the user's browsing, with no lock
  // held.
  void set_on_change(std::function<void()> changed);

  // From now on a file dialog with no scripted answer waits for the user, who browses `root` and
  // what lies below it. Error: the root is not a folder.
  Result<> ask_user(const std::filesystem::path& root);
  // The file dialog the user is answering (the oldest of those waiting), or null:
  //   {"id", "kind": "open"|"save", "title", "filters": [{"name", "extensions"}], "multiple",
  //    "directory", "root", "folder", "file_name" (save: the name offered), "entries": [{"name",
  //    "folder", "size"}] (hidden items left out), "truncated", "error" (the folder unreadable),
  //    "waiting" (dialogs behind it)}
  Json waiting_json() const;
  // The user at the dialog, or a test's script:
  //   {"paths": [...]} or {"cancel": true}: a scripted answer to the dialog shown (the next one
  //    when none is), taken as given
  //   {"id", "browse": folder}: the dialog shows another folder of the root
  //   {"id", "pick": [paths]}: the user's choice, checked as the system's dialog checks it
  //   {"id", "cancel": true}: the user cancels
  // Error: the action is malformed, names another dialog, or picks what the dialog cannot give.
  Result<> act(const Json& action);
  // Cancels every dialog waiting and those shown later: no one is left to answer them.
  void close_all();

  Result<std::vector<std::filesystem::path>> pick_open(const OpenDialogOptions& options) override;
  Result<std::optional<std::filesystem::path>> pick_save(const SaveDialogOptions& options) override;
  Result<bool> show_message(const MessageDialogOptions& options) override;

  // The most entries one folder shows.
  static constexpr std::size_t kMaxEntries = 2000;

 private:
  struct Answer {
    enum class Kind { Paths, Button, Cancel, Error } kind;
    std::vector<std::filesystem::path> paths;
    bool ok = false;
    std::string error;
  };
  struct Entry {
    std::string name;
    bool folder = false;
    std::uintmax_t size = 0;
  };
  struct Waiting {
    std::uint64_t id = 0;
    bool save = false;
    OpenDialogOptions open;
    SaveDialogOptions save_options;
    std::filesystem::path folder;
    std::string file_name;
    std::vector<Entry> entries;
    bool truncated = false;
    std::string error;
    std::optional<Answer> answer;
  };
  std::optional<Answer> next();
  // With the lock held: the scripted answer, else the user's once they gave it.
  Answer answer_for(std::unique_lock<std::mutex>& lock, Waiting dialog);
  void show_folder(Waiting& dialog, const std::filesystem::path& folder) const;
  std::optional<std::filesystem::path> within_root(const std::filesystem::path& path) const;
  Result<std::vector<std::filesystem::path>> checked_pick(const Waiting& dialog,
                                                          const Json& picked) const;
  Waiting* find_waiting(std::uint64_t id);
  void changed();

  mutable std::mutex mu_;
  std::condition_variable answered_;
  std::deque<Answer> answers_;
  std::vector<Shown> shown_;
  std::function<void()> on_change_;
  std::optional<std::filesystem::path> root_;
  std::list<Waiting> waiting_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace tarvex::platform::sim
