// The document parse commands: text of an indexed file, of any path or of uploaded bytes, with
// progress events and cancellation by attach id, and the full content of indexed files. Every
// document is parsed in an extraction worker, so a hostile file can only end the worker.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "framework/command.hpp"

namespace tarvex::document_commands {

inline constexpr std::string_view kParseProgressEvent = "document-parse-progress";

std::span<const framework::CommandSpec> parse_commands();

// The cancel flags of the app's running parses by attach id; a later parse with the same id
// replaces the flag. True when a running parse with that id was found and flagged. Any thread.
bool cancel_parse(const framework::AppHandle& app, const std::string& attach_id);

}  // namespace tarvex::document_commands
