// The factory of the Windows back-end: the real system's services. A service the system refused
// to start is left out of the bundle, with the reason on standard error.
#include <cstdio>

#include "platform/backend.hpp"
#include "platform/process.hpp"
#include "platform/win32/win32_clipboard.hpp"
#include "platform/win32/win32_desktop.hpp"
#include "platform/win32/win32_hotkeys.hpp"
#include "platform/win32/win32_input.hpp"
#include "platform/win32/win32_keyboard_hook.hpp"
#include "platform/win32/win32_windows.hpp"

namespace tarvex::platform {

Services make_services(EnvLookup env) {
  Services services;
  services.displays(win32::make_displays())
      .native_windows(win32::make_native_windows())
      .desktop(win32::make_desktop())
      .input(win32::make_input())
      .hotkeys(win32::make_hotkeys())
      .keyboard_hooks(win32::make_keyboard_hooks());
  if (auto clipboard = win32::make_clipboard())
    services.clipboard(std::move(*clipboard));
  else
    std::fprintf(stderr, "%s\n", clipboard.error().c_str());
  return services.processes(make_system_processes())
      .folders(std::make_shared<Folders>(std::move(env)));
}

}  // namespace tarvex::platform
