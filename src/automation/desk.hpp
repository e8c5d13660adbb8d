// What the selection capture and the paste reach of the system: the clipboard, keyboard input,
// other applications' windows, UI Automation, the runtime for delayed restores, and a blocking
// wait on the program's clock.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "clipboard/transaction.hpp"
#include "framework/app.hpp"
#include "platform/clipboard.hpp"
#include "platform/input.hpp"
#include "platform/native_windows.hpp"
#include "platform/ui_automation.hpp"

namespace tarvex::automation {

inline constexpr std::string_view kTarget = "tarvex_lib::automation";

struct Desk {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Input> input;
  std::shared_ptr<platform::NativeWindows> windows;
  std::shared_ptr<platform::UiAutomation> uia;  // may be null: selection reads then find nothing
  framework::Runtime* runtime = nullptr;
  clipboard::Sleep sleep;  // blocks the calling thread
};

// The application's. Error: it lacks the clipboard, input or the windows of other applications.
Result<Desk> desk_of(const framework::AppHandle& app);

// Window classes of consoles and terminals: a Ctrl+C there interrupts the running program, and
// each line end of a paste runs a command.
bool is_terminal_class(std::u16string_view class_name);

}  // namespace tarvex::automation
