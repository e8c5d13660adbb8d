// A scriptable virtual desktop: monitors, the windows of this program and of other applications
// with z-order, foreground and processes, a composited picture of each monitor, failures on
// demand.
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
#include "platform/displays.hpp"
#include "platform/native_windows.hpp"
#include "platform/sim/sim_paint.hpp"

namespace tarvex::platform::sim {

// Window frame of a decorated window, in physical pixels.
inline constexpr std::uint32_t kFrameSide = 8;
inline constexpr std::uint32_t kFrameTop = 31;
inline constexpr std::uint32_t kFrameBottom = 8;

// The process name, id and window class the sim gives this program's own windows.
inline constexpr const char* kProgramProcess = "tarvex.exe";
inline constexpr std::uint32_t kProgramPid = 1000;
inline constexpr const char16_t* kProgramClass = u"TarvexWebView";
// The shell's desktop and taskbars.
inline constexpr const char* kShellProcess = "explorer.exe";
inline constexpr std::uint32_t kShellPid = 600;

// Icons are 32 x 32, blue, green, red, alpha per pixel (alpha not premultiplied).
inline constexpr std::int32_t kIconSize = 32;

// A child control inside another application's window, placed relative to its outer corner.
struct ChildSpec {
  std::u16string class_name = u"Static";
  Rect bounds;
};

// A top-level window of another process, in physical pixels whatever the monitor's scale.
struct NativeSpec {
  std::string title;
  std::optional<std::u16string> title_units;  // a title that UTF-8 cannot carry (lone surrogates)
  std::u16string class_name = u"SimWindow";
  std::uint32_t pid = 0;            // a process added before
  Rect bounds{100, 100, 640, 480};  // outer
  bool decorations = true;
  bool topmost = false;
  bool visible = true;
  bool focusable = true;
  bool class_name_fails = false;
  bool print_window = true;  // false: it cannot paint itself into a context
  Rgb fill = 0xFFFFFF;
  IconHandle icon = 0;
  std::optional<NativeWindow> handle;  // a value to reuse, when it is free
  std::vector<ChildSpec> children;
};

// Thread-safe. Every change, whether made through the Desktop interface or by the scripting
// methods that stand for the user, raises the same events, after the lock is released, on the
// thread that made it.
class SimDesktop final : public Desktop, public Displays, public NativeWindows {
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

  // --- Other applications, for tests and scenes ---
  // Error: the id is taken or 0.
  Result<> add_process(std::uint32_t pid, std::string image_name, bool readable = true);
  // A process's name as the task list shows it, also when it cannot be read through its handle.
  std::optional<std::string> process_name(std::uint32_t pid) const;
  Result<WindowId> create_native_window(const NativeSpec& spec);
  // A new 32 x 32 icon: a square of `colour` with a lighter centre.
  IconHandle make_icon(Rgb colour);
  std::optional<Pixels> icon_pixels(IconHandle icon) const;
  // The application gives its window's class another icon.
  Result<> set_class_icon(WindowId id, IconHandle icon);
  Result<> set_fill(WindowId id, Rgb fill);
  // Another application's window: its colour, and whether it can paint itself.
  struct Look {
    Rgb fill = 0;
    bool print_window = true;
  };
  std::optional<Look> look_of(WindowId id) const;
  // What another application's window shows inside its frame, and what the primary taskbar
  // shows beside the windows, as the desktop page draws them; the picture is redrawn when they
  // differ from what it shows. They raise no event: the world that knows them tells its own.
  Result<> set_content(WindowId id, WindowContent content);
  void set_taskbar_status(TaskbarStatus status);
  // Puts a window in front, or none, whatever the foreground rules say (the user or the system).
  Result<> force_foreground(std::optional<WindowId> id);
  // While locked, this program's foreground requests are refused unless it owns the foreground.
  void set_foreground_lock(bool locked);
  bool foreground_locked() const;
  // The named monitor's information cannot be read while set.
  void set_monitor_info_fails(const std::string& name, bool fails);
  void set_work_area_fails(bool fails);
  // Adds the desktop (under everything, on the primary monitor) and a taskbar on each monitor's
  // strip outside its work area.
  void add_shell_windows();
  // What a native handle is: "program", "app", "shell", "child"; empty for no window.
  std::string owner_of(NativeWindow window) const;
  std::vector<NativeWindow> children_of(WindowId id) const;

  // --- The picture, for raster capture ---
  // Copies what the screen shows over `area` (virtual-screen pixels) into `out` at (dx, dy);
  // pixels off every monitor are black.
  void paint_screen(Rect area, Pixels& out, std::int32_t dx, std::int32_t dy) const;
  // The window paints itself into `out` at (0, 0). False: it cannot, or is no window.
  bool paint_window(NativeWindow window, Pixels& out) const;
  // Composes the picture now, as the system's compositor keeps it ready ahead of any capture.
  void compose() const;
  bool covered_by_one_monitor(Rect area) const;
  // How many times a monitor's picture was composed (it is kept until something changes).
  std::uint64_t compositions() const;

  // --- Displays ---
  std::vector<MonitorHandle> enum_monitors() const override;
  Result<Monitor> monitor_info(MonitorHandle monitor) const override;
  std::optional<MonitorHandle> monitor_from_point(Point p) const override;
  std::optional<MonitorHandle> monitor_from_window(NativeWindow window) const override;
  Result<Rect> primary_work_area() const override;
  Size primary_screen_size() const override;

  // --- NativeWindows ---
  std::optional<NativeWindow> foreground() const override;
  bool set_foreground(NativeWindow window) override;
  std::optional<NativeWindow> window_from_point(Point p) const override;
  std::optional<NativeWindow> root_ancestor(NativeWindow window) const override;
  bool is_window(NativeWindow window) const override;
  std::optional<Rect> window_rect(NativeWindow window) const override;
  std::optional<std::u16string> class_name(NativeWindow window,
                                           std::size_t buffer_units) const override;
  std::u16string window_text(NativeWindow window, std::size_t buffer_units) const override;
  std::uint32_t window_process_id(NativeWindow window) const override;
  std::uint32_t current_process_id() const override;
  std::optional<std::u16string> process_base_name(std::uint32_t pid,
                                                  std::size_t buffer_units) const override;
  IconHandle class_icon(NativeWindow window) const override;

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
  // Runs when the last listener of window events leaves, with no lock held: the program has
  // left the desktop, and what it left open for the user goes with it.
  void on_program_left(std::function<void()> left);

 private:
  struct Native {
    std::u16string class_name = kProgramClass;
    std::optional<std::u16string> title_units;
    std::uint32_t pid = kProgramPid;
    IconHandle icon = 0;
    Rgb fill = 0x1F2937;
    bool print_window = true;
    bool class_name_fails = false;
    bool shell = false;
    bool program = true;
  };
  struct Win {
    WindowProps props;
    Native native;
    WindowContent content;
    double scale = 1.0;  // of the monitor it was last on, to notice a change
  };
  struct Child {
    WindowId parent = 0;
    ChildSpec spec;
  };
  struct Process {
    std::string image;
    bool readable = true;
  };
  struct MonitorEntry {
    MonitorHandle handle = 0;
    Monitor monitor;
    bool info_fails = false;
  };
  struct Frame {
    Rect bounds;
    Pixels pixels;
    MonitorLook background_look;  // what `background` shows, drawn again when that changes
    Pixels background;
  };
  using Events = std::vector<WindowEvent>;

  Result<> take_failure(WindowOp op);
  Win* find_locked(WindowId id);
  const Win* find_locked(WindowId id) const;
  std::optional<Monitor> monitor_of_locked(const WindowProps& props) const;
  const MonitorEntry* monitor_for_rect_locked(const Rect& r) const;
  std::optional<Rect> rect_locked(NativeWindow window) const;
  WindowId allocate_id_locked(std::optional<NativeWindow> wanted);
  void compose_locked() const;
  void add_shell_locked();
  DesktopLook look_locked() const;
  WindowLook window_look_locked(WindowId id, const Win& w) const;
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
  std::vector<MonitorEntry> monitor_entries_;  // the same monitors, with handles
  MonitorHandle next_monitor_ = 0x10001;
  std::map<WindowId, Win> windows_;
  std::map<NativeWindow, Child> children_;
  std::map<std::uint32_t, Process> processes_;
  std::map<IconHandle, Pixels> icons_;
  IconHandle next_icon_ = 0x20001;
  bool foreground_lock_ = false;
  bool work_area_fails_ = false;
  TaskbarStatus taskbar_status_;
  std::uint64_t paint_version_ = 1;  // grows with every change; frames are redrawn when it moved
  mutable std::uint64_t frames_version_ = 0;
  mutable std::vector<Frame> frames_;
  mutable std::uint64_t compositions_ = 0;
  std::map<WindowOp, std::deque<std::string>> failures_;
  WindowId next_id_ = 1;
  std::uint64_t next_z_ = 1;
  std::optional<WindowId> focused_;

  mutable std::mutex listeners_mu_;
  std::map<std::uint64_t, std::shared_ptr<std::function<void(const WindowEvent&)>>> listeners_;
  std::function<void()> program_left_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> observers_;
};

}  // namespace tarvex::platform::sim
