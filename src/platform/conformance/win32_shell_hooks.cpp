// The registry's sign-in starts and a person at the desktop under the conformance suites.
#include "platform/win32/win32_util.hpp"

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/conformance/shell_hooks.hpp"

namespace tarvex::platform::conformance {

// Reads back the command registered to start an app at sign-in, and answers a dialog in place of a
// person. A test asks for an answerer before it opens the dialog: the search runs on its own
// thread from construction, while the dialog blocks the caller. That thread polls by title, posts
// the chosen button and records success in an atomic flag, which is read after the thread is
// joined.
std::optional<std::vector<std::string>> autostart_command(Backend&, const std::string& app_name) {
  constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::wstring name = win32::wide(app_name);
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The first call gives the size in bytes with the ending zero, so eight characters report 18
  // bytes, and 18 / 2 + 1 makes ten units. A value that outgrows this between the two calls fails
  // the second one and gives nullopt.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  // Cuts the spare zeros, which would otherwise stay part of the string's length.
  text.resize(wcslen(text.c_str()));
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(text.c_str(), &count);
  if (!args) return std::nullopt;
  std::vector<std::string> command;
  for (int i = 0; i < count; ++i) command.push_back(win32::narrow(args[i]));
  // The argument array is one block owned by the caller, so it is freed after the strings have
  // been copied out.
  LocalFree(args);
  return command;
}

namespace {

// Presses the button a person would, or closes the window. False while the dialog's buttons are
// not there yet.
bool answer_window(HWND dialog, DialogAnswer answer) {
  if (answer == DialogAnswer::Close) return PostMessageW(dialog, WM_CLOSE, 0, 0) != 0;
  // Yes/No boxes and OK/Cancel boxes use different ids, so both are tried, the Yes/No pair first.
  const int ids[2] = {answer == DialogAnswer::Accept ? IDYES : IDNO,
                      answer == DialogAnswer::Accept ? IDOK : IDCANCEL};
  for (int id : ids)
    if (HWND button = GetDlgItem(dialog, id))
      return PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                          reinterpret_cast<LPARAM>(button)) != 0;
  return false;
}

// Looks for the dialog by its title from a thread of its own, as the dialog blocks the caller.
class WindowAnswerer final : public DialogAnswerer {
 public:
  WindowAnswerer(std::wstring title, DialogAnswer answer)
      : thread_([this, title = std::move(title), answer] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (std::chrono::steady_clock::now() < deadline) {
            HWND dialog = FindWindowW(nullptr, title.c_str());
            // A dialog that is found before its buttons exist gives false here, and the loop looks
            // again 20 ms later until the deadline.
            if (dialog && IsWindowVisible(dialog) && answer_window(dialog, answer)) {
              answered_ = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // The thread writes to this object and a joinable std::thread may not be destroyed, so
  // destruction can block for up to the 30 seconds.
  ~WindowAnswerer() override { wait(); }
  bool answered() override {
    wait();
    return answered_;
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  // Declared before thread_, so that it is initialised before the thread that sets it starts.
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DialogAnswerer> answer_dialog(Backend&, const std::string& title,
                                              DialogAnswer answer,
                                              std::vector<std::filesystem::path>) {
  return std::make_unique<WindowAnswerer>(win32::wide(title), answer);
}

}  // namespace tarvex::platform::conformance
