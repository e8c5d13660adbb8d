// Handlers of the tray, data-reset and microphone commands of the module root.
#include <string>

#include "lib/command_args.hpp"
#include "lib/command_table.hpp"
#include "lib/data_reset.hpp"
#include "lib/microphone.hpp"
#include "tray/tray.hpp"

namespace tarvex::lib::commands {

using framework::Request;

void handle_tray_menu_event(Request& request) {
  auto args = cmd::take<std::string>(request, "eventId");
  if (!args) return;
  const auto* app = cmd::app(request);
  if (!app) return;
  // The action runs on its own; its outcome is only logged, so the page always gets null.
  app->runtime().spawn(
      [app = *app, id = std::get<0>(*args)] { tray::on_tray_menu_event(app, id); });
  request.responder.resolve(nullptr);
}

void clear_webview_data(Request& request) {
  const auto* app = cmd::app(request);
  if (!app) return;
  cmd::answer(request, lib::clear_webview_data(*app));
}

void auto_grant_microphone_permission(Request& request) {
  const auto* app = cmd::app(request);
  if (!app) return;
  cmd::answer(request, apply_microphone_permission(*app));
}

}  // namespace tarvex::lib::commands
