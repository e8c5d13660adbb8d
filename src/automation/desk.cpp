// The system as the capture and paste see it.
#include "automation/desk.hpp"

#include <array>

#include "platform/services.hpp"

namespace tarvex::automation {

// The services are shared, but the runtime is a plain pointer into the application, so a Desk must
// not be used after the application is gone.
Result<Desk> desk_of(const framework::AppHandle& app) {
  const platform::Services& services = app.platform();
  Desk desk;
  desk.clipboard = services.clipboard();
  desk.input = services.input();
  desk.windows = services.native_windows();
  desk.uia = services.ui_automation();
  if (!desk.clipboard) return fail("The clipboard is not available");
  if (!desk.input) return fail("Keyboard input is not available");
  if (!desk.windows) return fail("The desktop's windows are not available");
  desk.runtime = &app.runtime();
  auto time = app.runtime().time_ptr();
  // Captures the clock pointer rather than the Desk, so a copy of this function can be kept by a
  // delayed restore.
  desk.sleep = [time](Duration delay) { clipboard::sleep_on(*time, delay); };
  return desk;
}

// Compares exactly, case included: "mintty" matches, "Mintty" does not. An empty name matches
// nothing.
bool is_terminal_class(std::u16string_view class_name) {
  static constexpr std::array<std::u16string_view, 5> kClasses = {
      u"ConsoleWindowClass", u"CASCADIA_HOSTING_WINDOW_CLASS", u"mintty", u"VirtualConsoleClass",
      u"PuTTY"};
  for (auto known : kClasses)
    if (class_name == known) return true;
  return false;
}

}  // namespace tarvex::automation
