// What the suites of sign-in starts and dialogs need of the back-end beyond the interfaces: the
// command a sign-in start keeps, and a person who answers a dialog.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/conformance/conformance.hpp"

namespace tarvex::platform::conformance {

// The program and arguments the system would start for `app_name`, as it reads its own record
// back; nullopt when there is none.
std::optional<std::vector<std::string>> autostart_command(Backend& backend,
                                                          const std::string& app_name);

enum class DialogAnswer {
  Accept,   // OK or Yes
  Decline,  // Cancel or No
  Close,    // the window closed (Escape, the close button)
};

// Someone who answers the next dialog titled `title` when it shows. Dropping it waits for them.
class DialogAnswerer {
 public:
  virtual ~DialogAnswerer() = default;
  // Whether the dialog was found and answered; waits for the answer to be given.
  virtual bool answered() = 0;
};

// `shown` is what an accepted file dialog gives: the item it shows. The real system's dialog
// shows it itself; the sim, which has none, is told.
std::unique_ptr<DialogAnswerer> answer_dialog(Backend& backend, const std::string& title,
                                              DialogAnswer answer,
                                              std::vector<std::filesystem::path> shown = {});

}  // namespace tarvex::platform::conformance
