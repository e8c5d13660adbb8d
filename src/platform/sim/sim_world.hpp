// The whole simulated system one program runs on: the desktop, the keyboard and mouse, the
// clipboard and the windows of other applications (the sim's own text editor), as one stage that
// the desktop page shows and tests script.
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

#include "platform/desktop_stage.hpp"
#include "platform/sim/sim_clipboard.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_editor.hpp"
#include "platform/sim/sim_input.hpp"

namespace tarvex::platform::sim {

// A window of another application on the desktop.
struct ForeignApp {
  WindowId window = 0;
  std::string process;  // image name, e.g. "editor.exe"
  std::uint32_t pid = 0;
  std::shared_ptr<SimEditor> editor;  // the kind: only text editors for now
};

// The process name and id the sim gives this program's own windows.
inline constexpr const char* kProgramProcess = "tarvex.exe";
inline constexpr std::uint32_t kProgramPid = 1000;

class SimWorld final : public DesktopStage, public std::enable_shared_from_this<SimWorld> {
 public:
  // The scene: SimDesktop's monitors, and optionally
  //   "apps": [{"kind": "editor", "title", "process", "pid", "bounds": {x, y, width, height}
  //             (outer, physical), "text", "focused": bool}]   (absent: one editor; [] none)
  //   "clipboard": {"text", "html", "rtf", "png" (base64)}
  //   "cursor": {"x", "y"}
  static Result<std::shared_ptr<SimWorld>> create(const Json& scene = Json::object());
  static Result<std::shared_ptr<SimWorld>> load(const std::filesystem::path& scene_file);
  // The world of a desktop that `desktop()` of some world handed out; null for any other.
  static std::shared_ptr<SimWorld> of(const Desktop& desktop);
  ~SimWorld() override;

  // Shares ownership of the world: the desktop keeps everything else alive.
  std::shared_ptr<SimDesktop> desktop();
  std::shared_ptr<SimInput> input() { return input_; }
  std::shared_ptr<SimClipboard> clipboard() { return clipboard_; }

  // Opens another application's editor window (not focused unless asked). Returns its window.
  Result<WindowId> open_editor(const Json& spec);
  std::optional<ForeignApp> app(WindowId window) const;
  std::shared_ptr<SimEditor> editor(WindowId window) const;
  // The first editor window, the one the desktop page opens with.
  std::optional<WindowId> first_editor() const;

  // --- DesktopStage ---
  Json snapshot() const override;
  // Actions (physical coordinates):
  //   {"type": "mouse", "action": "move"|"down"|"up"|"wheel", "x", "y", "button": "left"|"right"|
  //    "middle", "delta"}: the user's mouse; a press focuses the window under it
  //   {"type": "key", "vk", "down", "text"}: the user's key
  //   {"type": "type", "text"}: the user types text, key by key
  //   {"type": "focus"|"close", "window"}, {"type": "move", "window", "x", "y"},
  //   {"type": "resize", "window", "width", "height"}: the user handles a window
  //   {"type": "editor", "window", "text", "anchor", "caret"}: sets an editor's text or selection
  //   {"type": "clipboard", "text", "html", "rtf", "png"}: another application copies
  //   {"type": "scene", "scene"}: new monitors (and clipboard, cursor); {"type": "theme", "theme"}
  Result<> act(const Json& action) override;
  std::uint64_t on_change(std::function<void()> changed) override;
  void remove_on_change(std::uint64_t id) override;

 private:
  SimWorld();
  Result<> apply_extras(const Json& scene);
  void notify();
  void key_to_focus(const KeyInput& key);
  void mouse_to_desktop(const MouseInput& mouse);
  std::optional<WindowId> window_at(Point p) const;
  Result<WindowId> window_arg(const Json& action) const;

  std::shared_ptr<SimDesktop> desktop_;
  std::shared_ptr<SimInput> input_;
  std::shared_ptr<SimClipboard> clipboard_;
  std::uint64_t desktop_observer_ = 0;

  mutable std::mutex mu_;
  std::map<WindowId, ForeignApp> apps_;
  std::string theme_ = "light";
  std::atomic<std::uint64_t> version_{1};

  mutable std::mutex listeners_mu_;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace tarvex::platform::sim
