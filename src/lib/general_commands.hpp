// Bodies of the module root's own commands: the front-end log, reading and saving files the user
// chose, the action-mode flag, reloading every window, and the retired context-save bubble.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"
#include "lib/core_state.hpp"
#include "platform/geometry.hpp"

namespace tarvex::lib {

// Why a page may not touch a path: it was neither picked in a dialog during this run nor lies in
// the program's own data folders.
inline constexpr const char* kPathNotPermitted =
    "access denied: the path was not picked in a file dialog during this run and is not inside "
    "the program's data folders";

// The path made absolute (a relative one from the working directory) when the pages may use it:
// the user picked it in a dialog during this run, or it lies inside the application data folder,
// the local application data folder or the log folder. Links and ".." are resolved first.
Result<std::filesystem::path> permitted_user_path(const framework::AppHandle& app,
                                                  const std::string& path);

// The whole file as UTF-8 text; errors are "Failed to read file: " and the reason.
Result<std::string> read_text_file(const framework::AppHandle& app, const std::string& path);
// Replaces the file with the bytes (written beside it, then renamed); errors are the reason alone.
Result<> save_bytes_to_file(const framework::AppHandle& app, const std::string& path,
                            const std::vector<std::uint8_t>& contents);
void update_action_mode(AppState& state, bool is_action_mode);
void reload_all_windows(const framework::AppHandle& app);

// Where the pointer is, in physical pixels of the virtual screen; none when the system cannot
// say. Until an input back-end provides one, nothing is known. Each application has its own.
using PointerPositionSource = std::function<std::optional<platform::Point>()>;
void set_pointer_position_source(const framework::AppHandle& app, PointerPositionSource source);
Result<Json> get_mouse_position(const framework::AppHandle& app);

void show_context_save_bubble();

// The module root's own commands.
std::span<const framework::CommandSpec> root_commands();

}  // namespace tarvex::lib
