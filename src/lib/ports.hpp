// Each module's declared ports, answered by the concrete modules: the one place that knows which
// module serves which call.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "keyboard_hook/keyboard_hook.hpp"
#include "mastra_sidecar/mastra_sidecar.hpp"
#include "region_capture/region_capture.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray.hpp"
#include "updater/updater.hpp"
#include "window_manager/app_state.hpp"

namespace tarvex::lib {

// The record's paste target and icon cache serve the captures.
std::shared_ptr<shortcuts::ShortcutPorts> shortcut_ports(
    std::shared_ptr<window_manager::AppState> state);
std::shared_ptr<region_capture::CapturePorts> capture_ports(
    std::shared_ptr<window_manager::AppState> state);
std::shared_ptr<keyboard_hook::HookPorts> hook_ports();
std::shared_ptr<tray::TrayPorts> tray_ports();
std::shared_ptr<mastra_sidecar::SidecarPorts> sidecar_ports();
std::shared_ptr<updater::UpdaterPorts> updater_ports();

// Registers them all.
void manage_ports(framework::AppBuilder& builder, std::shared_ptr<window_manager::AppState> state);

}  // namespace tarvex::lib
