// Handlers of the clipboard module's commands: the monitor's start and stop, and plain-text get and
// set, which run on the blocking pool since another application may hold the clipboard.
#include "clipboard/clipboard.hpp"
#include "lib/command_args.hpp"
#include "lib/command_table.hpp"

namespace tarvex::lib::commands {

using framework::Request;

namespace {

// The app's clipboard; the request is rejected when there is none.
std::shared_ptr<platform::Clipboard> clipboard_of(Request& request) {
  const auto* app = cmd::app(request);
  if (!app) return nullptr;
  auto board = platform::clipboard_for(app->desktop());
  if (!board) request.responder.reject("The clipboard is not available");
  return board;
}

}  // namespace

void get_clipboard_content(Request& request) {
  auto board = clipboard_of(request);
  if (!board) return;
  request.app->runtime().spawn_blocking([board, responder = request.responder] {
    auto text = clipboard::get_clipboard_text(*board);
    if (text)
      responder.resolve(Json(std::move(*text)));
    else
      responder.reject(std::move(text.error()));
  });
}

void set_clipboard_content(Request& request) {
  auto args = cmd::take<std::string>(request, "content");
  if (!args) return;
  auto board = clipboard_of(request);
  if (!board) return;
  request.app->runtime().spawn_blocking(
      [board, responder = request.responder, content = std::get<0>(std::move(*args))] {
        auto done = clipboard::set_clipboard_text(*board, content);
        if (done)
          responder.resolve(nullptr);
        else
          responder.reject(std::move(done.error()));
      });
}

void start_clipboard_monitoring(Request& request) {
  const auto* app = cmd::app(request);
  if (!app) return;
  cmd::answer(request, clipboard::start_clipboard_monitoring(*app));
}

void stop_clipboard_monitoring(Request& request) {
  cmd::answer(request, clipboard::stop_clipboard_monitoring());
}

}  // namespace tarvex::lib::commands
