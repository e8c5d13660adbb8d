// The whole simulated system one program runs on: the desktop, the keyboard and mouse, the
// clipboard, the windows of other applications (the sim's own text editor), and the system's
// sign-in starts, opened links and files and dialogs, as one stage that the desktop page shows and
// tests script.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_stage.hpp"
#include "platform/services.hpp"
#include "platform/sim/recording_opener.hpp"
#include "platform/sim/scripted_dialogs.hpp"
#include "platform/sim/sim_apps.hpp"
#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_autostart.hpp"
#include "platform/sim/sim_clipboard.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_editor.hpp"
#include "platform/sim/sim_hotkeys.hpp"
#include "platform/sim/sim_input.hpp"
#include "platform/sim/sim_keyboard_hook.hpp"
#include "platform/sim/sim_mouse_hooks.hpp"
#include "platform/sim/sim_notify_icons.hpp"
#include "platform/sim/sim_raster.hpp"
#include "platform/sim/sim_uia.hpp"

namespace tarvex::platform::sim {

// How an application's text control answers UI Automation.
struct UiaOptions {
  bool pattern = true;       // the control offers the text pattern (false for a plain "window")
  bool password = false;     // a password field: it refuses copies too
  bool focus_child = false;  // the focus lies in a control without the pattern inside it
  bool range_fails = false;  // reading a selected range's text fails
  bool walk_fails = false;   // the walk up from the focused element fails
};

// A window of another application on the desktop.
struct ForeignApp {
  WindowId window = 0;
  std::string process;  // image name, e.g. "editor.exe"
  std::uint32_t pid = 0;
  // At most one of these, by the kind; all null for a plain "window".
  std::shared_ptr<SimEditor> editor;
  std::shared_ptr<SimBrowser> browser;
  std::shared_ptr<SimTerminal> terminal;
  UiaOptions uia;
};

class SimWorld final : public DesktopStage, public std::enable_shared_from_this<SimWorld> {
 public:
  // The scene: SimDesktop's monitors (each may add "info_fails": true), and optionally
  //   "apps": [{"kind": "editor" | "browser" | "terminal" | "window", "title", "title_units":
  //   [UTF-16 units], "process",
  //             "pid", "readable" (false: its process cannot be opened), "class", "bounds":
  //             {x, y, width, height} (outer, physical), "text", "focused", "topmost",
  //             "visible", "decorations", "icon": "#rrggbb" | null, "fill": "#rrggbb",
  //             "html" (a browser's page, with "text" what it shows), "uia": {"pattern",
  //             "password", "focus_child", "range_fails", "walk_fails"},
  //             "print_window" (false: it cannot paint itself), "class_name_fails", "hwnd" (a
  //             handle value to take), "children": [{"class", "bounds"}]}]
  //             (absent: one editor; [] none)
  //   "shell": false (no desktop and taskbar windows)
  //   "foreground": a window's "hwnd" from the scene, or null: nothing in front
  //   "foreground_lock": true (the program's foreground requests are refused)
  //   "clipboard": {"text", "html", "rtf", "png" (base64)}
  //   "cursor": {"x", "y", "fails": bool}
  static Result<std::shared_ptr<SimWorld>> create(const Json& scene = Json::object());
  static Result<std::shared_ptr<SimWorld>> load(const std::filesystem::path& scene_file);
  // The world the services were made over (their stage); null for services of a bare desktop.
  static std::shared_ptr<SimWorld> of(const Services& services);
  ~SimWorld() override;

  // Shares ownership of the world: the desktop keeps everything else alive.
  std::shared_ptr<SimDesktop> desktop();
  std::shared_ptr<SimInput> input() { return input_; }
  std::shared_ptr<SimClipboard> clipboard() { return clipboard_; }
  // The same desktop as the system's display, window and raster services.
  std::shared_ptr<Displays> displays() { return desktop(); }
  std::shared_ptr<NativeWindows> native_windows() { return desktop(); }
  std::shared_ptr<SimRaster> raster() { return raster_; }
  std::shared_ptr<SimAutostart> autostart() { return autostart_; }
  std::shared_ptr<RecordingOpener> opener() { return opener_; }
  std::shared_ptr<ScriptedDialogs> dialogs() { return dialogs_; }
  // UI Automation of the focused application's text control.
  std::shared_ptr<SimUiAutomation> uia() { return uia_; }
  // The system's hot-key table and its low-level keyboard hooks, over the same input.
  std::shared_ptr<SimHotKeys> hotkeys() { return hotkeys_; }
  std::shared_ptr<SimKeyboardHooks> keyboard_hooks() { return keyboard_hooks_; }
  // Low-level mouse hooks that see the same input's mouse events.
  std::shared_ptr<SimMouseHooks> mouse_hooks() { return mouse_hooks_; }
  // The program's notification icons; an open popup menu takes the keyboard.
  std::shared_ptr<SimNotifyIcons> notify_icons() { return notify_icons_; }
  // The microphone and the playback device's sound, which the desktop page shows and chooses.
  void set_audio(std::shared_ptr<SimAudioInput> microphone,
                 std::shared_ptr<SimLoopbackAudio> system);

  // Opens another application's window, an editor unless the spec says "window" (not focused
  // unless asked). Returns its window.
  Result<WindowId> open_editor(const Json& spec);
  std::optional<ForeignApp> app(WindowId window) const;
  std::shared_ptr<SimEditor> editor(WindowId window) const;
  // The first editor window, the one the desktop page opens with.
  std::optional<WindowId> first_editor() const;

  // --- DesktopStage ---
  // Also "system": {"autostart": [{"name", "command"}], "opened": [{"kind", "target"}],
  // "dialogs": [{"kind": "open"|"save"|"message", "title", "message"}]}.
  Json snapshot() const override;
  // Actions (physical coordinates):
  //   {"type": "mouse", "action": "move"|"down"|"up"|"wheel", "x", "y", "button": "left"|"right"|
  //    "middle", "delta"}: the user's mouse; a press focuses the window under it
  //   {"type": "key", "vk", "down", "text"}: the user's key
  //   {"type": "type", "text"}: the user types text, key by key
  //   {"type": "focus"|"close", "window"}, {"type": "move", "window", "x", "y"},
  //   {"type": "resize", "window", "width", "height"}: the user handles a window
  //   {"type": "editor", "window", "text", "anchor", "caret"}: sets an editor's text or selection
  //   {"type": "browser", "window", "html", "text", "selection": "all" | {"html", "text"} | null}:
  //    loads a page or selects in it
  //   {"type": "terminal", "window", "text", "selection"}: the screen's text, the selected text
  //   {"type": "uia", "fails": text | null}: UI Automation stops (or starts again) answering
  //   {"type": "clipboard", "text", "html", "rtf", "png"}: another application copies
  //   {"type": "scene", "scene"}: new monitors (and apps, clipboard, cursor, foreground lock);
  //   {"type": "theme", "theme"}
  //   {"type": "foreground", "window": id | null}: the system puts a window (or none) in front
  //   {"type": "icon", "window", "icon": "#rrggbb" | null}: the application changes its icon
  //   {"type": "sound", "device": "microphone"|"system", "tone", "amplitude"}, or with
  //    "wavBase64" and "name" for a WAV file: what the microphone hears or the playback device
  //    plays (neither: silence); the picture's "audio" {"microphone", "system"} shows each
  //   {"type": "dialog", ...}: the user's (or a script's) answer to a file dialog, as
  //    ScriptedDialogs::act takes it; the picture's "dialog" is the one shown, or null
  Result<> act(const Json& action) override;
  std::uint64_t on_change(std::function<void()> changed) override;
  void remove_on_change(std::uint64_t id) override;

 private:
  SimWorld();
  Result<> apply_extras(const Json& scene);
  void apply_monitor_faults(const Json& scene);
  Json system_json() const;
  void notify();
  void refresh_look();
  void key_to_focus(const KeyInput& key);
  void mouse_to_desktop(const MouseInput& mouse);
  Result<WindowId> window_arg(const Json& action) const;
  Result<std::shared_ptr<UiaElement>> focused_element() const;

  std::shared_ptr<SimDesktop> desktop_;
  std::shared_ptr<SimInput> input_;
  std::shared_ptr<SimClipboard> clipboard_;
  std::shared_ptr<SimRaster> raster_;
  std::shared_ptr<SimAutostart> autostart_;
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::shared_ptr<SimUiAutomation> uia_;
  std::shared_ptr<SimHotKeys> hotkeys_;
  std::shared_ptr<SimKeyboardHooks> keyboard_hooks_;
  std::shared_ptr<SimMouseHooks> mouse_hooks_;
  std::shared_ptr<SimNotifyIcons> notify_icons_;
  std::shared_ptr<SimAudioInput> microphone_;
  std::shared_ptr<SimLoopbackAudio> system_audio_;
  std::uint64_t desktop_observer_ = 0;

  mutable std::mutex mu_;
  std::map<WindowId, ForeignApp> apps_;
  std::uint32_t next_pid_ = 4000;
  std::string theme_ = "light";
  std::atomic<std::uint64_t> version_{1};

  std::mutex look_mu_;
  std::uint64_t clipboard_seen_ = 0;
  std::vector<std::string> clipboard_forms_;
  bool clipboard_private_ = false;

  mutable std::mutex listeners_mu_;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace tarvex::platform::sim
