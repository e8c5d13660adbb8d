// Scripted answers to dialogs, taken in order; with none left a dialog is cancelled.
#include "platform/sim/scripted_dialogs.hpp"

namespace tarvex::platform::sim {

void ScriptedDialogs::answer_paths(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Paths, std::move(paths), false, {}});
}
void ScriptedDialogs::answer_button(bool ok) {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Button, {}, ok, {}});
}
void ScriptedDialogs::answer_cancel() {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Cancel, {}, false, {}});
}
void ScriptedDialogs::answer_error(std::string error) {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Error, {}, false, std::move(error)});
}
std::vector<ScriptedDialogs::Shown> ScriptedDialogs::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

void ScriptedDialogs::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

void ScriptedDialogs::changed() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = on_change_;
  }
  if (fn) fn();
}

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::next() {
  if (answers_.empty()) return std::nullopt;
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

Result<std::vector<std::filesystem::path>> ScriptedDialogs::pick_open(const OpenDialogOptions& o) {
  auto answer = [&]() -> Result<std::vector<std::filesystem::path>> {
    std::lock_guard lock(mu_);
    shown_.push_back({Shown::Kind::Open, o, {}, {}});
    auto a = next();
    if (!a || a->kind == Answer::Kind::Cancel) return std::vector<std::filesystem::path>{};
    if (a->kind == Answer::Kind::Error) return fail(a->error);
    if (a->kind != Answer::Kind::Paths) return fail("the scripted answer is not for a file dialog");
    if (!o.multiple && a->paths.size() > 1) a->paths.resize(1);
    return a->paths;
  }();
  changed();
  return answer;
}

Result<std::optional<std::filesystem::path>> ScriptedDialogs::pick_save(
    const SaveDialogOptions& o) {
  auto answer = [&]() -> Result<std::optional<std::filesystem::path>> {
    std::lock_guard lock(mu_);
    shown_.push_back({Shown::Kind::Save, {}, o, {}});
    auto a = next();
    if (!a || a->kind == Answer::Kind::Cancel) return std::optional<std::filesystem::path>{};
    if (a->kind == Answer::Kind::Error) return fail(a->error);
    if (a->kind != Answer::Kind::Paths || a->paths.empty())
      return fail("the scripted answer is not for a file dialog");
    return std::optional<std::filesystem::path>(a->paths.front());
  }();
  changed();
  return answer;
}

Result<bool> ScriptedDialogs::show_message(const MessageDialogOptions& o) {
  auto answer = [&]() -> Result<bool> {
    std::lock_guard lock(mu_);
    shown_.push_back({Shown::Kind::Message, {}, {}, o});
    auto a = next();
    // An OK-only box closed answers OK, as the system's does: it has no other answer.
    if (!a || a->kind == Answer::Kind::Cancel) return o.buttons == MessageButtons::Ok;
    if (a->kind == Answer::Kind::Error) return fail(a->error);
    if (a->kind != Answer::Kind::Button)
      return fail("the scripted answer is not for a message box");
    return a->ok;
  }();
  changed();
  return answer;
}

}  // namespace tarvex::platform::sim
