// Sign-in starts on Windows: one value of the current user's Run key per application.
#pragma once

#include <memory>

#include "platform/autostart.hpp"

namespace tarvex::platform::win32 {

// The value named after the application under HKCU\Software\Microsoft\Windows\CurrentVersion\Run
// holds the quoted executable and its arguments, as the system's parser reads them back.
// Errors: a name that is not plain, or the registry's refusal.
std::shared_ptr<Autostart> make_autostart();

}  // namespace tarvex::platform::win32
