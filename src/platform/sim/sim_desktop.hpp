// A scriptable virtual desktop: monitors, windows with z-order and focus, failures on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop.hpp"

namespace tarvex::platform::sim {

// Window frame of a decorated window, in physical pixels.
inline constexpr std::uint32_t kFrameSide = 8;
inline constexpr std::uint32_t kFrameTop = 31;
inline constexpr std::uint32_t kFrameBottom = 8;

// Thread-safe. Every change, whether made through the Desktop interface or by the scripting
// methods that stand for the user, raises the same events, after the lock is released, on the
// thread that made it.
class SimDesktop final : public Desktop {
 public:
  // The default scene: one 1920x1080 primary monitor at scale 1, 40 px taskbar at the bottom.
  SimDesktop();
  explicit SimDesktop(std::vector<Monitor> monitors);

  static std::vector<Monitor> default_monitors();
  // Scene: {"monitors": [{"name", "bounds": {"x","y","width","height"}, "work_area": {...}
  // (defaults to bounds), "scale_factor" (default 1), "primary" (default: the first)}]}.
  static Result<std::vector<Monitor>> parse_scene(const Json& scene);
  static Result<std::shared_ptr<SimDesktop>> from_scene_json(const Json& scene);

  // --- Scripting, for tests ---
  // Replaces the monitors; windows whose monitor's scale changes get ScaleFactorChanged.
  void set_monitors(std::vector<Monitor> monitors);
  Result<> apply_scene(const Json& scene);
  // The next operation of that kind fails with `text` (one failure per call, in order).
  void fail_next(WindowOp op, std::string text);
  // The user drags, resizes, clicks the close box of, clicks on, or drops files on a window.
  Result<> user_move(WindowId id, Point outer_position);
  Result<> user_resize(WindowId id, Size inner_size);
  Result<> user_close(WindowId id);
  Result<> user_focus(WindowId id);
  Result<> drop_files(WindowId id, std::vector<std::string> paths);
  // The system theme changes ("light" or "dark"); every window gets ThemeChanged.
  void set_theme(std::string theme);
  std::optional<WindowId> focused_window() const;
  std::optional<WindowId> find(const std::string& label) const;
  // Window ids from the bottom of the z-order to the top.
  std::vector<WindowId> z_order() const;

  // --- Desktop ---
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_of(WindowId id) const override;
  Result<WindowId> create_window(const WindowSpec& spec) override;
  std::optional<WindowProps> window(WindowId id) const override;
  std::vector<WindowId> windows() const override;
  Result<> show(WindowId id) override;
  Result<> show_inactive(WindowId id) override;
  Result<> hide(WindowId id) override;
  Result<> minimize(WindowId id) override;
  Result<> unminimize(WindowId id) override;
  Result<> set_focus(WindowId id) override;
  Result<> request_close(WindowId id) override;
  Result<> destroy(WindowId id) override;
  Result<> set_title(WindowId id, const std::string& title) override;
  Result<> set_decorations(WindowId id, bool on) override;
  Result<> set_resizable(WindowId id, bool on) override;
  Result<> set_always_on_top(WindowId id, bool on) override;
  Result<> set_skip_taskbar(WindowId id, bool on) override;
  Result<> set_ignore_cursor_events(WindowId id, bool on) override;
  Result<> set_outer_position(WindowId id, Point p) override;
  Result<> set_inner_size(WindowId id, Size s) override;
  Result<> set_min_inner_size(WindowId id, std::optional<Size> s) override;
  Result<> raise_topmost(WindowId id) override;
  Result<> center(WindowId id) override;
  std::uint64_t subscribe(std::function<void(const WindowEvent&)> listener) override;
  void unsubscribe(std::uint64_t subscription) override;
  // Runs after every change, also those that raise no window event (shown, hidden, a new title,
  // click-through, ...), on the thread that made it, after the lock is released.
  std::uint64_t observe(std::function<void()> observer);
  void unobserve(std::uint64_t id);

 private:
  struct Win {
    WindowProps props;
    double scale = 1.0;  // of the monitor it was last on, to notice a change
  };
  using Events = std::vector<WindowEvent>;

  Result<> take_failure(WindowOp op);
  Win* find_locked(WindowId id);
  const Win* find_locked(WindowId id) const;
  std::optional<Monitor> monitor_of_locked(const WindowProps& props) const;
  std::optional<Monitor> primary_locked() const;
  void focus_locked(WindowId id, Events& out);
  void drop_focus_locked(WindowId id, Events& out);
  void raise_locked(Win& w);
  void check_scale_locked(WindowId id, Win& w, Events& out);
  Result<> move_locked(WindowId id, Point p, Events& out);
  Result<> resize_locked(WindowId id, Size s, Events& out);
  void emit(const Events& events);
  // Runs a simple property change under the lock with the failure check and the id lookup.
  Result<> change(WindowId id, WindowOp op, const std::function<void(WindowId, Win&, Events&)>& fn);

  mutable std::mutex mu_;
  std::vector<Monitor> monitors_;
  std::map<WindowId, Win> windows_;
  std::map<WindowOp, std::deque<std::string>> failures_;
  WindowId next_id_ = 1;
  std::uint64_t next_z_ = 1;
  std::optional<WindowId> focused_;

  mutable std::mutex listeners_mu_;
  std::map<std::uint64_t, std::shared_ptr<std::function<void(const WindowEvent&)>>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> observers_;
};

}  // namespace tarvex::platform::sim
