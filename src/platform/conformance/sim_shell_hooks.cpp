// The sim's sign-in starts and scripted dialogs under the conformance suites.
#include "platform/conformance/shell_hooks.hpp"
#include "platform/sim/scripted_dialogs.hpp"
#include "platform/sim/sim_autostart.hpp"

namespace tarvex::platform::conformance {

// Answers the shell suites from the sim's own state: its list of sign-in entries and its script of
// dialog answers. Both functions cast a service to its sim type and report a failed cast through
// their result, nullopt here and an answerer that says false below. A dialog's answer must be
// queued before the dialog is opened, since nobody waits for it to show.
std::optional<std::vector<std::string>> autostart_command(Backend& backend,
                                                          const std::string& app_name) {
  auto starts = std::dynamic_pointer_cast<sim::SimAutostart>(backend.services.autostart());
  if (!starts) return std::nullopt;
  for (const auto& entry : starts->entries()) {
    if (entry.app_name != app_name) continue;
    // The executable comes first and its arguments follow in order, so a program with one argument
    // gives a vector of two.
    std::vector<std::string> command{entry.executable.string()};
    command.insert(command.end(), entry.args.begin(), entry.args.end());
    return command;
  }
  return std::nullopt;
}

namespace {

// The answer is in the script before the dialog shows.
class ScriptedAnswerer final : public DialogAnswerer {
 public:
  explicit ScriptedAnswerer(bool scripted) : scripted_(scripted) {}
  bool answered() override { return scripted_; }

 private:
  bool scripted_;
};

}  // namespace

std::unique_ptr<DialogAnswerer> answer_dialog(Backend& backend, const std::string&,
                                              DialogAnswer answer,
                                              std::vector<std::filesystem::path> shown) {
  auto dialogs = std::dynamic_pointer_cast<sim::ScriptedDialogs>(backend.services.dialogs());
  if (dialogs) {
    // Close cancels whatever the dialog is. Accept with paths answers a file dialog; Accept
    // without them presses the agreeing button, and Decline the other one, ignoring any paths.
    if (answer == DialogAnswer::Close)
      dialogs->answer_cancel();
    else if (answer == DialogAnswer::Accept && !shown.empty())
      dialogs->answer_paths(std::move(shown));
    else
      dialogs->answer_button(answer == DialogAnswer::Accept);
  }
  return std::make_unique<ScriptedAnswerer>(dialogs != nullptr);
}

}  // namespace tarvex::platform::conformance
