// Commands that describe and photograph other applications' windows, and the capture of the
// windows a later paste and screenshot aim at.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"
#include "lib/app_state.hpp"

namespace tarvex::lib {

std::span<const framework::CommandSpec> window_commands();

struct CapturedTargets {
  std::optional<NativeWindowHandle> screenshot;
  std::string key;
};
// Stores the foreground window (the paste target) and the window under the pointer (the
// screenshot target), neither of them this program's, in `state`; an absent one leaves the stored
// value. The key (the paste target's, else the foreground window's) replaces `paste_target_key`.
// Error: no key can be formed; the stored key is then left as it was.
Result<CapturedTargets> capture_window_targets(const framework::AppHandle& app, AppState& state);

}  // namespace tarvex::lib
