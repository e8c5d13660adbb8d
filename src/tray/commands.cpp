// The tray's commands: the pages' own menu events, run as the tray's menu would run them.
#include "tray/commands.hpp"

#include <string>

#include "tray/tray.hpp"

namespace tarvex::tray {

namespace {

using framework::Request;
using framework::Runs;

Result<> handle_tray_menu_event(Request& request, std::string event_id) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  // The action runs on its own; its outcome is only logged, so the page always gets null.
  (*app)->runtime().spawn([app = **app, id = std::move(event_id)] { on_tray_menu_event(app, id); });
  return {};
}

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&handle_tray_menu_event>("handle_tray_menu_event", Runs::Task, {"eventId"}),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::tray
