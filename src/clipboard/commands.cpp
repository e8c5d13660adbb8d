// The clipboard module's commands: the monitor's start and stop, and plain-text get and set. The
// plain-text ones wait on the clipboard, which another application may hold, so they run as tasks.
#include "clipboard/commands.hpp"

#include <memory>
#include <string>

#include "clipboard/clipboard.hpp"

namespace tarvex::clipboard {

namespace {

using framework::Request;
using framework::Runs;

// The app's clipboard, or the reason there is none.
Result<std::shared_ptr<platform::Clipboard>> clipboard_of(const Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto board = (*app)->platform().clipboard();
  if (!board) return fail("The clipboard is not available");
  return board;
}

Result<Json> get_clipboard_content(Request& request) {
  auto board = clipboard_of(request);
  if (!board) return fail(std::move(board.error()));
  auto text = get_clipboard_text(**board);
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

Result<> set_clipboard_content(Request& request, std::string content) {
  auto board = clipboard_of(request);
  if (!board) return fail(std::move(board.error()));
  return set_clipboard_text(**board, content);
}

Result<> start_clipboard_monitoring(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return clipboard::start_clipboard_monitoring(**app);
}

Result<> stop_clipboard_monitoring(Request&) {
  return clipboard::stop_clipboard_monitoring();
}

using framework::command;

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&get_clipboard_content>     ("get_clipboard_content",      Runs::Task, {}, "string"),
    command<&set_clipboard_content>     ("set_clipboard_content",      Runs::Task, {"content"}),
    command<&start_clipboard_monitoring>("start_clipboard_monitoring", Runs::Task),
    command<&stop_clipboard_monitoring> ("stop_clipboard_monitoring",  Runs::Task),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::clipboard
