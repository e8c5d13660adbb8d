// The window manager's commands: the panel's resize, named spots and settings mode, the
// application window's showing, showing without activation, focus return, screen bounds and the
// saves of the window state files, and surface access with its pointer tracking.
#pragma once

#include <span>

#include "framework/command.hpp"
#include "window_manager/edge_touch.hpp"

namespace tarvex::window_manager {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::window_manager

namespace tarvex::framework {

template <>
struct Arg<window_manager::SurfaceAccessSettings> {
  static constexpr std::string_view kType =
      "{ mode: \"edge-touch\" | \"floating\"; edge: \"bottom\" | \"top\" | \"left\" | "
      "\"right\"; dwellMs: number }";
  static constexpr bool kOptional = false;
  static Result<window_manager::SurfaceAccessSettings> take(const Request& request,
                                                            std::string_view key) {
    auto value = args::required<Json>(request, key);
    if (!value) return fail(value.error());
    auto settings = window_manager::surface_access_from_json(*value);
    if (!settings) return fail(args::invalid_args(key, request.name, settings.error()));
    return *settings;
  }
};

}  // namespace tarvex::framework
