// The factory of the Windows back-end: the real system's services. A service the system refused
// to start is left out of the bundle, with the reason on standard error.
#include <cstdio>

#include "platform/backend.hpp"
#include "platform/file_watch.hpp"
#include "platform/process.hpp"
#include "platform/win32/win32_audio.hpp"
#include "platform/win32/win32_autostart.hpp"
#include "platform/win32/win32_clipboard.hpp"
#include "platform/win32/win32_desktop.hpp"
#include "platform/win32/win32_dialogs.hpp"
#include "platform/win32/win32_hotkeys.hpp"
#include "platform/win32/win32_input.hpp"
#include "platform/win32/win32_keyboard_hook.hpp"
#include "platform/win32/win32_mouse_hooks.hpp"
#include "platform/win32/win32_notify_icons.hpp"
#include "platform/win32/win32_opener.hpp"
#include "platform/win32/win32_playback_mute.hpp"
#include "platform/win32/win32_raster.hpp"
#include "platform/win32/win32_ui_automation.hpp"
#include "platform/win32/win32_windows.hpp"

namespace tarvex::platform {

// Services whose factories return them directly are chained first; the three whose factories can
// report an error follow one by one. `env` is moved into the folders service at the end, so
// nothing after that may use it.
Services make_services(EnvLookup env) {
  Services services;
  services.displays(win32::make_displays())
      .native_windows(win32::make_native_windows())
      .desktop(win32::make_desktop())
      .input(win32::make_input())
      .hotkeys(win32::make_hotkeys())
      .keyboard_hooks(win32::make_keyboard_hooks())
      .raster(win32::make_raster())
      .mouse_hooks(win32::make_mouse_hooks())
      .playback_mute(win32::make_playback_mute())
      .audio_input(win32::make_audio_input())
      .loopback_audio(win32::make_loopback_audio())
      .autostart(win32::make_autostart())
      .opener(win32::make_opener())
      .dialogs(win32::make_dialogs());
  // Each of the three is tested alone, so a refused clipboard doesn't keep UI automation or the
  // notification icons out. Code that uses the bundle has to cope with any of them being absent.
  if (auto clipboard = win32::make_clipboard())
    services.clipboard(std::move(*clipboard));
  else
    std::fprintf(stderr, "%s\n", clipboard.error().c_str());
  if (auto uia = win32::make_ui_automation())
    services.ui_automation(std::move(*uia));
  else
    std::fprintf(stderr, "%s\n", uia.error().c_str());
  if (auto icons = win32::make_notify_icons())
    services.notify_icons(std::move(*icons));
  else
    std::fprintf(stderr, "%s\n", icons.error().c_str());
  // Processes, file watching and folders are added whatever happened above, so the bundle has them
  // even when all three optional services failed.
  return services.processes(make_system_processes())
      .file_watching(make_system_file_watching())
      .folders(std::make_shared<Folders>(std::move(env)));
}

// A worker gets process control and folders only. No window, hook, hot key or audio service is
// created for it, so code that runs on this bundle must not expect them.
Services make_worker_services(EnvLookup env) {
  Services services;
  services.processes(make_system_processes()).folders(std::make_shared<Folders>(std::move(env)));
  return services;
}

}  // namespace tarvex::platform
