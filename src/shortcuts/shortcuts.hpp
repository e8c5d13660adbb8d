// The six global shortcuts with the system's hot-key service: registration, the configuration in
// force (kept in the application data folder, so the user's set survives a restart), and the
// dispatch of presses and releases to what each shortcut does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "shortcuts/shortcut_config.hpp"

namespace tarvex::shortcuts {

inline constexpr std::string_view kTarget = "tarvex_lib::shortcuts";
// The file of the user's set, in the application data folder.
inline constexpr std::string_view kShortcutsFile = "shortcuts.json";
// How often a press whose release has not come is checked against the key's state.
inline constexpr Duration kReleaseCheck = std::chrono::milliseconds(50);

enum class ShortcutState { Pressed, Released };
// Who saw the keys. Both can see one combination; each combination is acted on for one only.
enum class ShortcutSource { HotKey, Hook, KeyState };
// Where a region screenshot goes.
enum class ScreenshotFor { Clipboard, History };

// What the shortcuts call on the rest of the program, managed by the program's core; a port left
// empty (or none managed) does nothing, and a capture through it fails. Any thread, unless said.
struct ShortcutPorts {
  // The dictation shortcut's press and release; each queues its work and returns.
  std::function<void(const framework::AppHandle&)> recording_key_press;
  std::function<void(const framework::AppHandle&)> recording_key_release;
  // Opens the region selection over the monitor in front; logs its own failures.
  std::function<void(const framework::AppHandle&, ScreenshotFor)> start_region_capture;
  // Puts the panel back on a visible monitor and shows it without activating it; logs its own
  // failures. `reason` names the caller in the log.
  std::function<void(const framework::Window& main, const std::string& reason)> recover_panel;
  // The text selected in the window in front; blocks while it copies.
  std::function<Result<std::string>(const framework::AppHandle&)> capture_selected_text;
  // Remembers the window in front for the paste to come (at most once in 500 ms).
  std::function<Result<>(const framework::AppHandle&)> capture_active_window_for_paste;
  // The window in front described with its icon, as the page reads it. Blocks: blocking pool.
  std::function<Result<Json>(const framework::AppHandle&)> foreground_window_info;
};
// The managed ports, or empty ones when the program manages none.
const ShortcutPorts& ports_of(const framework::AppHandle& app);

// Registers the user's saved set (the defaults when there is none, or when it cannot be read or
// registered) once per application; a second call does nothing. Always succeeds: a failure is
// logged and the program runs without hot keys. Main thread.
Result<> init_shortcuts_once(const framework::AppHandle& app);

// Validates the whole set, then replaces the registrations, putting the old ones back when one
// fails; on success the set is in force and saved. Main thread. Errors: "Shortcut manager not
// initialized", "Invalid shortcut ...", "Shortcut conflict: ...", "Failed to register ...".
Result<> update_shortcut_config(const framework::AppHandle& app, const AppShortcuts& shortcuts);

// The set in force, or the defaults before (or without) a successful start. Any thread.
AppShortcuts current_shortcuts(const framework::AppHandle& app);

// Maps a hot-key event to its kind and dispatches it. Any thread.
void handle_hotkey_event(const framework::AppHandle& app, std::uint32_t hotkey_id,
                         ShortcutState state);

// Queues the kind's action; presses and releases are acted on in the order they came, one at a
// time, on the runtime, never on the caller's thread, so a hook can call it. Any thread; never
// blocks.
void dispatch_shortcut(const framework::AppHandle& app, std::string_view kind, ShortcutState state,
                       ShortcutSource source);

// The keyboard hook says it reports Quote-key combinations of these kinds, so the hot keys leave
// them alone. Any thread.
void set_hook_reports_quote_keys(const framework::AppHandle& app, bool reports);
// The kinds the hook reports, in the order it tries them.
inline constexpr std::array<std::string_view, 4> kHookKinds = {"voice_recording", "action_bubble",
                                                               "chat", "context_capture"};

// The hook kind whose Quote-key combination has exactly `modifiers`, tried in the hook's order;
// none when no kind has. Reads a table kept with the set in force, so it parses nothing. Any
// thread; never blocks for long.
std::optional<std::string_view> quote_kind_for(const framework::AppHandle& app,
                                               std::uint32_t modifiers);

// For tests and benchmarks: runs as each queued action starts, before the action itself.
using DispatchObserver =
    std::function<void(std::string_view kind, ShortcutState state, ShortcutSource source)>;
void set_dispatch_observer(const framework::AppHandle& app, DispatchObserver observer);

}  // namespace tarvex::shortcuts
