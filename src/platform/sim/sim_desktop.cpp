// The sim back-end's virtual desktop.
#include "platform/sim/sim_desktop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/numeric.hpp"
#include "platform/utf16.hpp"

namespace tarvex::platform::sim {
namespace {

// Window handles look like the system's: even numbers well above the small integers.
constexpr WindowId kFirstHandle = 0x10010;
// Counting starts at 0x10010 and goes on with 0x10014, so generated handles stay even.
constexpr WindowId kHandleStep = 4;

// The shell's own windows, when they paint themselves; on screen the page's look stands for them.
constexpr Rgb kWallpaper = 0x3A6EA5;
constexpr Rgb kTaskbar = 0x202020;

// The right edge is exclusive: x = -1920 with width 1920 gives 0, and column 0 is outside. The sum
// is made in 64 bits because a 32-bit position plus a 32-bit width may not fit in 32.
std::int64_t right_of(const Rect& r) {
  return r.x + static_cast<std::int64_t>(r.width);
}
std::int64_t bottom_of(const Rect& r) {
  return r.y + static_cast<std::int64_t>(r.height);
}

// Both overlaps must be positive before they are multiplied, since two negative ones would give a
// positive area for rectangles that are apart on both axes. Rectangles that share just an edge
// give 0.
std::int64_t intersection_area(const Rect& a, const Rect& b) {
  std::int64_t w = std::min(right_of(a), right_of(b)) - std::max<std::int64_t>(a.x, b.x);
  std::int64_t h = std::min(bottom_of(a), bottom_of(b)) - std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
double rect_distance(const Rect& a, const Rect& b) {
  auto gap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    // Edges are exclusive, so the gap runs from the last pixel of one to the first pixel of the
    // other: 0..100 against 150..200 gives 51, from column 99 to column 150.
    if (a1 <= b0) return double(b0 - a1 + 1);
    if (b1 <= a0) return double(a0 - b1 + 1);
    return 0.0;
  };
  double dx = gap(a.x, right_of(a), b.x, right_of(b));
  double dy = gap(a.y, bottom_of(a), b.y, bottom_of(b));
  // The square root is left out because the result is used for comparing distances, and squares
  // sort the same way.
  return dx * dx + dy * dy;
}

// Imitates a system call that writes into a caller's buffer: one unit is kept for the terminator,
// so a buffer of 5 returns at most 4 units. The cut counts UTF-16 units and can fall inside a
// surrogate pair.
std::u16string cut(std::u16string text, std::size_t buffer_units) {
  if (buffer_units == 0) return {};
  if (text.size() > buffer_units - 1) text.resize(buffer_units - 1);
  return text;
}

// Fills a rectangle (in `out`'s own coordinates, clipped to it) with a colour; the fourth byte 0.
void fill_rect(Pixels& out, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
               Rgb colour) {
  // Clipping comes before the pointer arithmetic, so coordinates outside the picture never become
  // an address. A rectangle that lies wholly outside ends up empty and returns.
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, out.width);
  y1 = std::min<std::int64_t>(y1, out.height);
  if (x0 >= x1 || y0 >= y1) return;
  // Pixels are stored blue first: the colour 0x3A6EA5 is written as the bytes A5 6E 3A 00.
  const std::uint8_t px[4] = {static_cast<std::uint8_t>(colour & 0xFF),
                              static_cast<std::uint8_t>((colour >> 8) & 0xFF),
                              static_cast<std::uint8_t>((colour >> 16) & 0xFF), 0};
  std::uint8_t* first = out.bgra.data() + (y0 * out.width + x0) * 4;
  // The first row is painted pixel by pixel and the rows below are copied from it.
  for (std::int64_t x = x0; x < x1; ++x) std::memcpy(first + (x - x0) * 4, px, 4);
  const std::size_t row = static_cast<std::size_t>(x1 - x0) * 4;
  for (std::int64_t y = y0 + 1; y < y1; ++y)
    std::memcpy(out.bgra.data() + (y * out.width + x0) * 4, first, row);
}

std::string no_window(WindowId id) {
  return "no window with id " + std::to_string(id);
}

std::uint32_t scale_len(double logical, double scale) {
  return physical_length(logical, scale);
}

std::int32_t scale_pos(double logical, double scale) {
  return physical_coordinate(logical, scale);
}

// The frame adds its side twice to the width and its top and bottom to the height. Without
// decorations the outer and inner sizes are the same.
Size outer_of(const WindowProps& p) {
  if (!p.decorations) return p.inner_size;
  return Size{p.inner_size.width + 2 * kFrameSide, p.inner_size.height + kFrameTop + kFrameBottom};
}

// Width and height are raised separately: 400x300 against a minimum of 500x200 gives 500x300.
Size clamp_to_min(Size s, const std::optional<Size>& min) {
  if (!min) return s;
  return Size{std::max(s.width, min->width), std::max(s.height, min->height)};
}

Result<Rect> parse_rect(const Json& j, const std::string& what) {
  if (!j.is_object()) return fail(what + " must be an object with x, y, width and height");
  Rect r;
  for (const char* key : {"x", "y"}) {
    // Fractions and strings are refused rather than rounded or converted, and the message names
    // the field, as in "monitors[0].bounds.x must be an integer".
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer())
      return fail(what + "." + key + " must be an integer");
    (std::string_view(key) == "x" ? r.x : r.y) = it->get<std::int32_t>();
  }
  for (const char* key : {"width", "height"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0)
      return fail(what + "." + key + " must be a positive integer");
    (std::string_view(key) == "width" ? r.width : r.height) = it->get<std::uint32_t>();
  }
  return r;
}

}  // namespace

SimDesktop::SimDesktop() : SimDesktop(default_monitors()) {}

SimDesktop::SimDesktop(std::vector<Monitor> monitors) {
  // Both built-in processes are registered here because shell windows carry kShellPid, and their
  // process is looked up when names are read.
  processes_[kProgramPid] = Process{kProgramProcess, true};
  processes_[kShellPid] = Process{kShellProcess, true};
  set_monitors(std::move(monitors));
}

std::vector<Monitor> SimDesktop::default_monitors() {
  Monitor m;
  m.name = "SIM-1";
  m.bounds = Rect{0, 0, 1920, 1080};
  m.work_area = Rect{0, 0, 1920, 1040};
  m.scale_factor = 1.0;
  m.primary = true;
  return {m};
}

// Checks the whole scene before returning anything, so a bad monitor at the end of the list yields
// an error and no partial layout.
Result<std::vector<Monitor>> SimDesktop::parse_scene(const Json& scene) {
  if (!scene.is_object()) return fail("scene must be a JSON object");
  auto it = scene.find("monitors");
  if (it == scene.end() || !it->is_array() || it->empty())
    return fail("scene needs a non-empty `monitors` list");
  std::vector<Monitor> out;
  bool any_primary = false;
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& m = (*it)[i];
    std::string where = "monitors[" + std::to_string(i) + "]";
    if (!m.is_object()) return fail(where + " must be an object");
    Monitor mon;
    auto name = m.find("name");
    mon.name = (name != m.end() && name->is_string()) ? name->get<std::string>()
                                                      : "SIM-" + std::to_string(i + 1);
    // A missing "bounds" becomes a JSON null, which parse_rect refuses as not being an object, so
    // absence needs no test of its own.
    auto bounds = parse_rect(m.value("bounds", Json()), where + ".bounds");
    if (!bounds) return fail(bounds.error());
    mon.bounds = *bounds;
    if (m.contains("work_area")) {
      auto wa = parse_rect(m["work_area"], where + ".work_area");
      if (!wa) return fail(wa.error());
      mon.work_area = *wa;
    } else {
      mon.work_area = mon.bounds;
    }
    if (m.contains("scale_factor")) {
      // The test is written as "not greater than zero" so that a NaN, which fails every
      // comparison, is refused along with zero and negative values.
      if (!m["scale_factor"].is_number() || !(m["scale_factor"].get<double>() > 0))
        return fail(where + ".scale_factor must be a positive number");
      mon.scale_factor = m["scale_factor"].get<double>();
    }
    if (m.contains("primary")) {
      if (!m["primary"].is_boolean()) return fail(where + ".primary must be true or false");
      mon.primary = m["primary"].get<bool>();
      if (mon.primary && any_primary) return fail("scene has more than one primary monitor");
      any_primary = any_primary || mon.primary;
    }
    out.push_back(std::move(mon));
  }
  // With no monitor marked, the first becomes primary, even if it says "primary": false. Together
  // with the duplicate check above, this leaves exactly one primary in a parsed scene.
  if (!any_primary) out.front().primary = true;
  return out;
}

Result<std::shared_ptr<SimDesktop>> SimDesktop::from_scene_json(const Json& scene) {
  auto monitors = parse_scene(scene);
  if (!monitors) return fail(monitors.error());
  return std::make_shared<SimDesktop>(std::move(*monitors));
}

// Parsing comes first, so a scene with an error leaves the current monitors and windows as they
// are.
Result<> SimDesktop::apply_scene(const Json& scene) {
  auto monitors = parse_scene(scene);
  if (!monitors) return fail(monitors.error());
  set_monitors(std::move(*monitors));
  return {};
}

// Replaces the layout under the lock: monitor entries first, then the shell windows built from
// them, then the scale of each window. Both later steps read monitor_entries_, so they must follow
// its replacement. Events go out after the lock is released.
void SimDesktop::set_monitors(std::vector<Monitor> monitors) {
  Events out;
  {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
    // A new layout gets new handles, as after a display change.
    std::vector<MonitorEntry> entries;
    for (const auto& m : monitors_) {
      bool fails = false;
      // A scripted information failure follows the monitor's name into the new layout, although
      // the handle changes.
      for (const auto& old : monitor_entries_)
        if (old.monitor.name == m.name) fails = old.info_fails;
      entries.push_back(MonitorEntry{next_monitor_++, m, fails});
    }
    monitor_entries_ = std::move(entries);
    // The taskbars follow the monitors they stand on.
    std::vector<WindowId> stale;
    // The ids are collected first and erased in a second loop, because erasing the current element
    // would invalidate the iterator this loop advances.
    for (auto& [id, w] : windows_)
      if (w.native.shell) stale.push_back(id);
    for (WindowId id : stale) windows_.erase(id);
    // The shell is rebuilt only if it was there before, so a desktop without taskbars does not
    // gain them from a layout change. The rebuilt windows get new ids.
    if (!stale.empty()) add_shell_locked();
    ++paint_version_;
    for (auto& [id, w] : windows_) check_scale_locked(id, w, out);
  }
  emit(out);
}

void SimDesktop::fail_next(WindowOp op, std::string text) {
  std::lock_guard lock(mu_);
  failures_[op].push_back(std::move(text));
}

// The caller holds mu_. Failures queue separately for each operation and are used in the order
// they were added, one per call; with nothing queued the result is success.
Result<> SimDesktop::take_failure(WindowOp op) {
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second.empty()) return {};
  std::string text = std::move(it->second.front());
  it->second.pop_front();
  return fail(std::move(text));
}

SimDesktop::Win* SimDesktop::find_locked(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}
const SimDesktop::Win* SimDesktop::find_locked(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

// Returns the first monitor marked as primary, else the first in the list, so the result is empty
// just when there are no monitors.
std::optional<Monitor> SimDesktop::primary_locked() const {
  for (const auto& m : monitors_)
    if (m.primary) return m;
  if (!monitors_.empty()) return monitors_.front();
  return std::nullopt;
}

// As the system decides a window's monitor: the largest share of its rectangle, else the nearest.
std::optional<Monitor> SimDesktop::monitor_of_locked(const WindowProps& p) const {
  const MonitorEntry* m = monitor_for_rect_locked(
      Rect{p.outer_position.x, p.outer_position.y, p.outer_size.width, p.outer_size.height});
  if (!m) return std::nullopt;
  return m->monitor;
}

// The first pass takes the largest overlap, the second runs only if nothing overlaps. Both
// comparisons are strict, so a tie goes to the monitor listed first. A window 100 wide with 60
// columns on the second monitor belongs to the second. Null means there are no monitors.
const SimDesktop::MonitorEntry* SimDesktop::monitor_for_rect_locked(const Rect& r) const {
  const MonitorEntry* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitor_entries_) {
    std::int64_t area = intersection_area(r, m.monitor.bounds);
    if (area > best_area) best_area = area, best = &m;
  }
  if (best) return best;
  double best_d = std::numeric_limits<double>::infinity();
  for (const auto& m : monitor_entries_) {
    double d = rect_distance(r, m.monitor.bounds);
    if (d < best_d) best_d = d, best = &m;
  }
  return best;
}

// Raising takes the next number from a growing counter, so the other windows need no renumbering
// and keep their relative order.
void SimDesktop::raise_locked(Win& w) {
  w.props.z_order = next_z_++;
}

// Moves the focus and reports the loss before the gain. The window must already be in windows_,
// since the lookup below is used without a test. Visibility and focusability are left to the
// callers, which lets force_foreground skip those rules.
void SimDesktop::focus_locked(WindowId id, Events& out) {
  if (focused_ == id) return;
  if (focused_) {
    if (Win* prev = find_locked(*focused_)) {
      prev->props.focused = false;
      out.push_back(WindowEvent{.id = *focused_,
                                .label = prev->props.label,
                                .kind = WindowEventKind::Focused,
                                .focused = false});
    }
  }
  focused_ = id;
  Win* w = find_locked(id);
  w->props.focused = true;
  out.push_back(WindowEvent{
      .id = id, .label = w->props.label, .kind = WindowEventKind::Focused, .focused = true});
}

// The window loses the focus; like the system, it passes to the top-most window that can take it.
void SimDesktop::drop_focus_locked(WindowId id, Events& out) {
  if (focused_ != id) return;
  Win* w = find_locked(id);
  // The focus is cleared before a successor is chosen. Otherwise focus_locked would find this
  // window still focused and report its loss a second time.
  focused_.reset();
  if (w) {
    w->props.focused = false;
    out.push_back(WindowEvent{
        .id = id, .label = w->props.label, .kind = WindowEventKind::Focused, .focused = false});
  }
  const Win* next = nullptr;
  WindowId next_id = 0;
  for (const auto& [other_id, other] : windows_) {
    // Shell windows are created unfocusable, so the desktop and the taskbars do not inherit the
    // focus. If nothing qualifies, no window has it.
    if (other_id == id || !other.props.visible || other.props.minimized || !other.props.focusable)
      continue;
    if (!next || other.props.z_order > next->props.z_order) next = &other, next_id = other_id;
  }
  if (next) focus_locked(next_id, out);
}

// Compares the scale of the monitor the window is on with the one last stored, and reports a
// difference once. It has to run after the position, size or layout has been updated, because it
// reads them. The window's pixel sizes stay as they are.
void SimDesktop::check_scale_locked(WindowId id, Win& w, Events& out) {
  auto m = monitor_of_locked(w.props);
  double scale = m ? m->scale_factor : 1.0;
  if (scale != w.scale) {
    w.scale = scale;
    out.push_back(WindowEvent{.id = id,
                              .label = w.props.label,
                              .kind = WindowEventKind::ScaleFactorChanged,
                              .scale_factor = scale});
  }
}

// Delivers events after a change. The caller must have released mu_, which is taken here again.
// The two mutexes are held one after the other, never together, so no lock order between them
// arises.
void SimDesktop::emit(const Events& events) {
  {
    std::lock_guard lock(mu_);
    ++paint_version_;  // every change passes here: the picture may differ
  }
  // The shared pointers keep the callbacks alive while they run unlocked, so a callback may
  // unsubscribe itself. One removed during delivery can still be called in this round.
  std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>> sinks;
  std::vector<std::shared_ptr<std::function<void()>>> observers;
  {
    std::lock_guard lock(listeners_mu_);
    for (auto& [id, fn] : listeners_) sinks.push_back(fn);
    for (auto& [id, fn] : observers_) observers.push_back(fn);
  }
  // Observers run once per call, even when the event list is empty, and before the listeners. The
  // listeners all get the first event before the second one starts.
  for (auto& fn : observers) (*fn)();
  for (const auto& e : events)
    for (auto& fn : sinks) (*fn)(e);
}

// The common path of the window operations: find the window, take a scripted failure, apply the
// change under the lock, then emit. The function passed in runs with mu_ held, so it may call the
// _locked helpers but not the public methods.
Result<> SimDesktop::change(WindowId id, WindowOp op,
                            const std::function<void(WindowId, Win&, Events&)>& fn) {
  Events out;
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    // This follows the window check, so a call with an unknown id leaves the scripted failure for
    // a later call. A failed operation changes nothing and emits nothing.
    if (auto f = take_failure(op); !f) return f;
    fn(id, *w, out);
  }
  emit(out);
  return {};
}

std::vector<Monitor> SimDesktop::monitors() const {
  std::lock_guard lock(mu_);
  return monitors_;
}

std::optional<Monitor> SimDesktop::primary_monitor() const {
  std::lock_guard lock(mu_);
  return primary_locked();
}

std::optional<Monitor> SimDesktop::monitor_of(WindowId id) const {
  std::lock_guard lock(mu_);
  const Win* w = find_locked(id);
  if (!w) return std::nullopt;
  return monitor_of_locked(w->props);
}

Result<WindowId> SimDesktop::create_window(const WindowSpec& spec) {
  // Written as "not greater than zero" so that a NaN size is refused too.
  if (!(spec.inner_size.width > 0) || !(spec.inner_size.height > 0))
    return fail("window `" + spec.label + "` needs a positive inner size");
  Events out;
  WindowId id;
  {
    std::lock_guard lock(mu_);
    // A logical position belongs to the monitor it lands on at that monitor's own scale.
    std::optional<Monitor> mon;
    if (spec.position) {
      // The position is tried at each monitor's scale in turn and the first that contains it wins.
      // A logical x of 1000 on a monitor at 1.5 is tested as pixel 1500.
      for (const auto& m : monitors_) {
        Point p{scale_pos(spec.position->x, m.scale_factor),
                scale_pos(spec.position->y, m.scale_factor)};
        if (m.bounds.contains(p)) {
          mon = m;
          break;
        }
      }
    }
    // Without a position, or with one outside the monitors, the primary monitor supplies the scale
    // and the area for centring.
    if (!mon) mon = primary_locked();
    double scale = mon ? mon->scale_factor : 1.0;

    Win w;
    WindowProps& p = w.props;
    p.label = spec.label;
    p.title = spec.title;
    // The minimum is converted first because the inner size is then clamped to it, both in
    // physical pixels.
    if (spec.min_inner_size)
      p.min_inner_size = Size{scale_len(spec.min_inner_size->width, scale),
                              scale_len(spec.min_inner_size->height, scale)};
    p.inner_size = clamp_to_min(
        Size{scale_len(spec.inner_size.width, scale), scale_len(spec.inner_size.height, scale)},
        p.min_inner_size);
    p.focusable = spec.focusable;
    p.transparent = spec.transparent;
    p.decorations = spec.decorations;
    p.resizable = spec.resizable;
    p.always_on_top = spec.always_on_top;
    p.skip_taskbar = spec.skip_taskbar;
    p.shadow = spec.shadow;
    // The decorations and the inner size must be set by now, since the outer size is computed from
    // them and the centring below uses it.
    p.outer_size = outer_of(p);
    // With center set, a given position still picks the monitor but not the place on it.
    if (spec.position && !spec.center) {
      p.outer_position =
          Point{scale_pos(spec.position->x, scale), scale_pos(spec.position->y, scale)};
    } else if (mon) {
      // An 800x600 outer size in a 1920x1040 work area at the origin lands at 560, 220. The
      // difference is taken in signed 64 bits, so a window larger than the area gets a negative
      // offset instead of a wrapped one.
      const Rect& a = mon->work_area;
      p.outer_position =
          Point{static_cast<std::int32_t>(
                    a.x + (static_cast<std::int64_t>(a.width) - p.outer_size.width) / 2),
                static_cast<std::int32_t>(
                    a.y + (static_cast<std::int64_t>(a.height) - p.outer_size.height) / 2)};
    }
    p.visible = spec.visible;
    id = allocate_id_locked(std::nullopt);
    // The stored scale comes from where the finished rectangle lies, which can be another monitor
    // than the one used for the conversion. It is set directly, so creation reports no scale
    // change.
    auto m = monitor_of_locked(p);
    w.scale = m ? m->scale_factor : 1.0;
    raise_locked(w);
    windows_.emplace(id, std::move(w));
    // The focus comes after the insertion because focus_locked looks the window up by its id.
    if (spec.visible && spec.focused && spec.focusable) focus_locked(id, out);
  }
  emit(out);
  return id;
}

std::optional<WindowProps> SimDesktop::window(WindowId id) const {
  std::lock_guard lock(mu_);
  const Win* w = find_locked(id);
  if (!w) return std::nullopt;
  return w->props;
}

std::vector<WindowId> SimDesktop::windows() const {
  std::lock_guard lock(mu_);
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  return ids;
}

Result<> SimDesktop::show(WindowId id) {
  return change(id, WindowOp::Show, [this](WindowId id, Win& w, Events& out) {
    w.props.visible = true;
    raise_locked(w);
    // A minimised window becomes visible and rises in the order but stays minimised, so it does
    // not take the focus.
    if (w.props.focusable && !w.props.minimized) focus_locked(id, out);
  });
}

Result<> SimDesktop::show_inactive(WindowId id) {
  // Shares WindowOp::Show with show(), so a failure queued for Show hits whichever of the two is
  // called next.
  return change(id, WindowOp::Show, [this](WindowId, Win& w, Events&) {
    w.props.visible = true;
    raise_locked(w);
  });
}

Result<> SimDesktop::hide(WindowId id) {
  return change(id, WindowOp::Hide, [this](WindowId id, Win& w, Events& out) {
    w.props.visible = false;
    drop_focus_locked(id, out);
  });
}

Result<> SimDesktop::minimize(WindowId id) {
  return change(id, WindowOp::Minimize, [this](WindowId id, Win& w, Events& out) {
    // The visible flag stays set, which is how unminimize later knows whether the window may take
    // the focus.
    w.props.minimized = true;
    drop_focus_locked(id, out);
  });
}

Result<> SimDesktop::unminimize(WindowId id) {
  return change(id, WindowOp::Unminimize, [this](WindowId id, Win& w, Events& out) {
    // A window that is not minimised is left alone: it is neither raised nor focused, and the call
    // still succeeds.
    if (!w.props.minimized) return;
    w.props.minimized = false;
    raise_locked(w);
    if (w.props.visible && w.props.focusable) focus_locked(id, out);
  });
}

// Like the system, focusing a hidden, minimised or unfocusable window does nothing.
Result<> SimDesktop::set_focus(WindowId id) {
  return change(id, WindowOp::SetFocus, [this](WindowId id, Win& w, Events& out) {
    if (!w.props.visible || w.props.minimized || !w.props.focusable) return;
    raise_locked(w);
    focus_locked(id, out);
  });
}

// Only reports the request. The window stays until destroy() is called, so the listener decides
// whether it closes.
Result<> SimDesktop::request_close(WindowId id) {
  return change(id, WindowOp::Close, [](WindowId id, Win& w, Events& out) {
    out.push_back(
        WindowEvent{.id = id, .label = w.props.label, .kind = WindowEventKind::CloseRequested});
  });
}

Result<> SimDesktop::destroy(WindowId id) {
  Events out;
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    // The label is copied because the window it belongs to is erased before the last event is
    // built.
    std::string label = w->props.label;
    // The focus leaves while the window still exists, so its loss can be reported with its label.
    // Listeners then see the loss, the successor's gain if there is one, and Destroyed last.
    drop_focus_locked(id, out);
    windows_.erase(id);
    // Child handles go with their parent; otherwise is_window would go on accepting them.
    for (auto it = children_.begin(); it != children_.end();)
      it = it->second.parent == id ? children_.erase(it) : std::next(it);
    out.push_back(WindowEvent{.id = id, .label = label, .kind = WindowEventKind::Destroyed});
  }
  emit(out);
  return {};
}

Result<> SimDesktop::set_title(WindowId id, const std::string& title) {
  return change(id, WindowOp::SetTitle, [&](WindowId, Win& w, Events&) {
    w.props.title = title;
    // Raw title units take precedence over the title in window_text, so they must be dropped for
    // the new title to be seen there.
    w.native.title_units.reset();
  });
}

Result<> SimDesktop::set_decorations(WindowId id, bool on) {
  return change(id, WindowOp::SetDecorations, [on](WindowId, Win& w, Events&) {
    w.props.decorations = on;
    // The inner size is kept and the frame is added around it or taken away, so the outer size
    // changes while the position stays.
    w.props.outer_size = outer_of(w.props);
  });
}

Result<> SimDesktop::set_resizable(WindowId id, bool on) {
  return change(id, WindowOp::SetResizable,
                [on](WindowId, Win& w, Events&) { w.props.resizable = on; });
}

Result<> SimDesktop::set_always_on_top(WindowId id, bool on) {
  return change(id, WindowOp::SetAlwaysOnTop, [this, on](WindowId, Win& w, Events&) {
    w.props.always_on_top = on;
    // Turning the flag on also brings the window to the front of its new band; turning it off
    // leaves its z-order number as it was.
    if (on) raise_locked(w);
  });
}

Result<> SimDesktop::set_skip_taskbar(WindowId id, bool on) {
  return change(id, WindowOp::SetSkipTaskbar,
                [on](WindowId, Win& w, Events&) { w.props.skip_taskbar = on; });
}

Result<> SimDesktop::set_ignore_cursor_events(WindowId id, bool on) {
  return change(id, WindowOp::SetIgnoreCursorEvents,
                [on](WindowId, Win& w, Events&) { w.props.ignore_cursor_events = on; });
}

// The caller holds mu_ and has checked that the window exists. Moving to the same position reports
// nothing. A real move reports Moved first and then a scale change if the window now belongs to a
// monitor with another scale.
Result<> SimDesktop::move_locked(WindowId id, Point p, Events& out) {
  Win* w = find_locked(id);
  if (w->props.outer_position == p) return {};
  w->props.outer_position = p;
  out.push_back(WindowEvent{
      .id = id, .label = w->props.label, .kind = WindowEventKind::Moved, .position = p});
  check_scale_locked(id, *w, out);
  return {};
}

Result<> SimDesktop::resize_locked(WindowId id, Size s, Events& out) {
  Win* w = find_locked(id);
  // Clamping comes before the comparison. A window already at its 300x200 minimum that is asked
  // for 100x100 stays as it is and reports nothing.
  s = clamp_to_min(s, w->props.min_inner_size);
  if (w->props.inner_size == s) return {};
  w->props.inner_size = s;
  w->props.outer_size = outer_of(w->props);
  out.push_back(
      WindowEvent{.id = id, .label = w->props.label, .kind = WindowEventKind::Resized, .size = s});
  check_scale_locked(id, *w, out);
  return {};
}

Result<> SimDesktop::set_outer_position(WindowId id, Point p) {
  return change(id, WindowOp::SetPosition,
                [&](WindowId id, Win&, Events& out) { (void)move_locked(id, p, out); });
}

Result<> SimDesktop::set_inner_size(WindowId id, Size s) {
  // A zero size is refused before change() is entered, so it does not use up a failure queued for
  // SetSize.
  if (s.width == 0 || s.height == 0) return fail("window size must be positive");
  return change(id, WindowOp::SetSize,
                [&](WindowId id, Win&, Events& out) { (void)resize_locked(id, s, out); });
}

Result<> SimDesktop::set_min_inner_size(WindowId id, std::optional<Size> s) {
  return change(id, WindowOp::SetMinSize, [&](WindowId id, Win& w, Events& out) {
    // The new minimum is stored first, and resizing to the current size then applies it: 400x300
    // with a minimum of 500x200 grows to 500x300. Clearing the minimum leaves the size alone.
    w.props.min_inner_size = s;
    (void)resize_locked(id, w.props.inner_size, out);
  });
}

// HWND_TOPMOST puts the window in the always-on-top band for good, as the system does.
Result<> SimDesktop::raise_topmost(WindowId id) {
  return change(id, WindowOp::SetAlwaysOnTop, [this](WindowId, Win& w, Events&) {
    w.props.always_on_top = true;
    raise_locked(w);
  });
}

Result<> SimDesktop::center(WindowId id) {
  return change(id, WindowOp::Center, [this](WindowId id, Win& w, Events& out) {
    auto m = monitor_of_locked(w.props);
    // With no monitors there is nothing to centre on; the window stays and the call succeeds.
    if (!m) return;
    const Rect& a = m->work_area;
    Point p{static_cast<std::int32_t>(
                a.x + (static_cast<std::int64_t>(a.width) - w.props.outer_size.width) / 2),
            static_cast<std::int32_t>(
                a.y + (static_cast<std::int64_t>(a.height) - w.props.outer_size.height) / 2)};
    (void)move_locked(id, p, out);
  });
}

// Acts for the person at the desktop, so it skips change() and leaves scripted failures for the
// program's own calls. The move and its events are otherwise the same as for set_outer_position.
Result<> SimDesktop::user_move(WindowId id, Point outer_position) {
  Events out;
  {
    std::lock_guard lock(mu_);
    if (!find_locked(id)) return fail(no_window(id));
    (void)move_locked(id, outer_position, out);
  }
  emit(out);
  return {};
}

// The window's minimum size holds for the user as well, because resize_locked does the clamping.
Result<> SimDesktop::user_resize(WindowId id, Size inner_size) {
  if (inner_size.width == 0 || inner_size.height == 0) return fail("window size must be positive");
  Events out;
  {
    std::lock_guard lock(mu_);
    if (!find_locked(id)) return fail(no_window(id));
    (void)resize_locked(id, inner_size, out);
  }
  emit(out);
  return {};
}

Result<> SimDesktop::user_close(WindowId id) {
  Events out;
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    out.push_back(
        WindowEvent{.id = id, .label = w->props.label, .kind = WindowEventKind::CloseRequested});
  }
  emit(out);
  return {};
}

Result<> SimDesktop::user_focus(WindowId id) {
  Events out;
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    // A window that cannot take the focus is left alone and the call still succeeds; an unknown id
    // is the one error.
    if (w->props.visible && !w->props.minimized && w->props.focusable) {
      raise_locked(*w);
      focus_locked(id, out);
    }
  }
  emit(out);
  return {};
}

Result<> SimDesktop::drop_files(WindowId id, std::vector<std::string> paths) {
  Events out;
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    out.push_back(WindowEvent{.id = id,
                              .label = w->props.label,
                              .kind = WindowEventKind::FileDrop,
                              .paths = std::move(paths)});
  }
  emit(out);
  return {};
}

void SimDesktop::set_theme(std::string theme) {
  Events out;
  {
    std::lock_guard lock(mu_);
    // One event goes out for each window, since WindowEvent carries the id of a single window.
    // With no windows the observers still run.
    for (const auto& [id, w] : windows_)
      out.push_back(WindowEvent{
          .id = id, .label = w.props.label, .kind = WindowEventKind::ThemeChanged, .theme = theme});
  }
  emit(out);
}

std::optional<WindowId> SimDesktop::focused_window() const {
  std::lock_guard lock(mu_);
  return focused_;
}

std::optional<WindowId> SimDesktop::find(const std::string& label) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, w] : windows_)
    if (w.props.label == label) return id;
  return std::nullopt;
}

// Lists windows from the lowest z-order number to the highest. The always-on-top flag is not part
// of this order, unlike in window_from_point.
std::vector<WindowId> SimDesktop::z_order() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::uint64_t, WindowId>> zs;
  for (const auto& [id, w] : windows_) zs.emplace_back(w.props.z_order, id);
  std::sort(zs.begin(), zs.end());
  std::vector<WindowId> out;
  for (auto& [z, id] : zs) out.push_back(id);
  return out;
}

// Subscriptions have their own mutex and draw their ids from the same counter as observers, so a
// listener and an observer never share an id.
std::uint64_t SimDesktop::subscribe(std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(listeners_mu_);
  std::uint64_t id = next_listener_++;
  listeners_.emplace(
      id, std::make_shared<std::function<void(const WindowEvent&)>>(std::move(listener)));
  return id;
}

void SimDesktop::unsubscribe(std::uint64_t subscription) {
  std::function<void()> left;
  {
    std::lock_guard lock(listeners_mu_);
    // The callback is taken only when this call removed the last listener. An unknown id does not
    // trigger it, and observers do not count. It runs after the lock is released.
    if (listeners_.erase(subscription) && listeners_.empty()) left = program_left_;
  }
  if (left) left();
}

void SimDesktop::on_program_left(std::function<void()> left) {
  std::lock_guard lock(listeners_mu_);
  program_left_ = std::move(left);
}

std::uint64_t SimDesktop::observe(std::function<void()> observer) {
  std::lock_guard lock(listeners_mu_);
  std::uint64_t id = next_listener_++;
  observers_.emplace(id, std::make_shared<std::function<void()>>(std::move(observer)));
  return id;
}

void SimDesktop::unobserve(std::uint64_t id) {
  std::lock_guard lock(listeners_mu_);
  observers_.erase(id);
}

// ---- Other applications ------------------------------------------------------------------------

WindowId SimDesktop::allocate_id_locked(std::optional<NativeWindow> wanted) {
  // A requested handle is granted if it is positive and free, and the counter is moved past it:
  // 0x20000 makes the next generated one at least 0x20004. A taken handle falls through to the
  // counter without an error.
  if (wanted && *wanted > 0) {
    WindowId w = static_cast<WindowId>(*wanted);
    if (!windows_.count(w) && !children_.count(*wanted)) {
      next_id_ = std::max(next_id_, w + kHandleStep);
      return w;
    }
  }
  if (next_id_ < kFirstHandle) next_id_ = kFirstHandle;
  // Windows and children share one range of numbers, because a handle is looked up in both tables
  // and must mean one thing.
  WindowId id = next_id_;
  while (windows_.count(id) || children_.count(static_cast<NativeWindow>(id))) id += kHandleStep;
  next_id_ = id + kHandleStep;
  return id;
}

Result<> SimDesktop::add_process(std::uint32_t pid, std::string image_name, bool readable) {
  std::lock_guard lock(mu_);
  // Zero is what window_process_id returns when there is no window, so it cannot stand for a
  // process.
  if (pid == 0) return fail("a process id is never 0");
  if (processes_.count(pid)) return fail("process " + std::to_string(pid) + " exists already");
  processes_[pid] = Process{std::move(image_name), readable};
  return {};
}

std::optional<std::string> SimDesktop::process_name(std::uint32_t pid) const {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end()) return std::nullopt;
  return it->second.image;
}

// Takes the outer rectangle and works inwards to the inner size, the opposite of create_window.
// Bounds are already in pixels, so no scale is applied. The new window goes to the top of its band
// without taking the focus.
Result<WindowId> SimDesktop::create_native_window(const NativeSpec& spec) {
  if (spec.bounds.width == 0 || spec.bounds.height == 0)
    return fail("a window needs a positive width and height");
  Events out;
  WindowId id;
  {
    std::lock_guard lock(mu_);
    // The process and the icon are checked before a handle is allocated, so a refused window
    // leaves no trace.
    if (!processes_.count(spec.pid)) return fail("no process with id " + std::to_string(spec.pid));
    if (spec.icon != 0 && !icons_.count(spec.icon))
      return fail("no icon " + std::to_string(spec.icon));
    Win w;
    WindowProps& p = w.props;
    p.title = spec.title;
    p.outer_position = Point{spec.bounds.x, spec.bounds.y};
    p.outer_size = Size{spec.bounds.width, spec.bounds.height};
    p.decorations = spec.decorations;
    // The inner size starts equal to the outer one and shrinks only if the frame fits. In a
    // smaller window the unsigned subtraction would wrap to a huge size.
    p.inner_size = p.outer_size;
    if (spec.decorations && spec.bounds.width > 2 * kFrameSide &&
        spec.bounds.height > kFrameTop + kFrameBottom)
      p.inner_size =
          Size{spec.bounds.width - 2 * kFrameSide, spec.bounds.height - kFrameTop - kFrameBottom};
    p.visible = spec.visible;
    p.focusable = spec.focusable;
    p.always_on_top = spec.topmost;
    w.native.class_name = spec.class_name;
    w.native.title_units = spec.title_units;
    w.native.pid = spec.pid;
    w.native.icon = spec.icon;
    w.native.fill = spec.fill;
    w.native.print_window = spec.print_window;
    w.native.class_name_fails = spec.class_name_fails;
    w.native.program = false;
    id = allocate_id_locked(spec.handle);
    auto m = monitor_of_locked(p);
    w.scale = m ? m->scale_factor : 1.0;
    raise_locked(w);
    windows_.emplace(id, std::move(w));
    // Children are stored apart from the windows and keep bounds relative to the parent, so they
    // follow it when it moves. They get generated handles.
    for (const auto& c : spec.children) {
      NativeWindow h = static_cast<NativeWindow>(allocate_id_locked(std::nullopt));
      children_.emplace(h, Child{id, c});
    }
  }
  emit(out);
  return id;
}

IconHandle SimDesktop::make_icon(Rgb colour) {
  Pixels px;
  px.width = px.height = kIconSize;
  px.bgra.assign(kIconSize * kIconSize * 4, 0);
  // Goes half of the way to white: 100 becomes 100 + 155 / 2 = 177, and 255 stays 255.
  auto lighter = [](std::uint32_t c) { return static_cast<std::uint8_t>(c + (255 - c) / 2); };
  const std::uint8_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint8_t* p = px.bgra.data() + (y * kIconSize + x) * 4;
      bool edge = x == 0 || y == 0 || x == kIconSize - 1 || y == kIconSize - 1;
      // The lighter square covers columns and rows 10 to 21.
      bool centre = x >= 10 && x < 22 && y >= 10 && y < 22;
      p[0] = centre ? lighter(b) : b;
      p[1] = centre ? lighter(g) : g;
      p[2] = centre ? lighter(r) : r;
      p[3] = edge ? 0 : 255;  // a transparent rim, as icons have
    }
  }
  // The picture is drawn before the lock is taken, which is then held just for storing it.
  std::lock_guard lock(mu_);
  IconHandle h = next_icon_++;
  icons_.emplace(h, std::move(px));
  return h;
}

std::optional<Pixels> SimDesktop::icon_pixels(IconHandle icon) const {
  std::lock_guard lock(mu_);
  auto it = icons_.find(icon);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

Result<> SimDesktop::set_class_icon(WindowId id, IconHandle icon) {
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    // Icon 0 stands for none and is accepted; other numbers must come from make_icon.
    if (icon != 0 && !icons_.count(icon)) return fail("no icon " + std::to_string(icon));
    w->native.icon = icon;
  }
  // There is no window event for this, but the empty list still marks the picture as changed and
  // runs the observers.
  emit({});
  return {};
}

Result<> SimDesktop::set_fill(WindowId id, Rgb fill) {
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
    w->native.fill = fill;
  }
  emit({});
  return {};
}

Result<> SimDesktop::set_content(WindowId id, WindowContent content) {
  std::lock_guard lock(mu_);
  Win* w = find_locked(id);
  if (!w) return fail(no_window(id));
  // Equal content returns early, so the cached picture stays valid. New content raises the version
  // directly and does not go through emit, so observers are not called for it.
  if (w->content == content) return {};
  w->content = std::move(content);
  ++paint_version_;
  return {};
}

void SimDesktop::set_taskbar_status(TaskbarStatus status) {
  std::lock_guard lock(mu_);
  // As with set_content, an unchanged status keeps the cached picture and a new one is seen at the
  // next composition.
  if (taskbar_status_ == status) return;
  taskbar_status_ = std::move(status);
  ++paint_version_;
}

std::optional<SimDesktop::Look> SimDesktop::look_of(WindowId id) const {
  std::lock_guard lock(mu_);
  const Win* w = find_locked(id);
  if (!w) return std::nullopt;
  return Look{w->native.fill, w->native.print_window};
}

// Ignores visibility, focusability and the foreground lock, unlike set_foreground. With no id the
// focus is taken away and no successor is chosen, which leaves the desktop without a foreground
// window.
Result<> SimDesktop::force_foreground(std::optional<WindowId> id) {
  Events out;
  {
    std::lock_guard lock(mu_);
    if (id) {
      Win* w = find_locked(*id);
      if (!w) return fail(no_window(*id));
      // Shell windows keep their z-order number even when focused; raising the desktop window
      // would lift it from the bottom.
      if (!w->native.shell) raise_locked(*w);
      focus_locked(*id, out);
    } else if (focused_) {
      WindowId was = *focused_;
      focused_.reset();
      if (Win* w = find_locked(was)) {
        w->props.focused = false;
        out.push_back(WindowEvent{.id = was,
                                  .label = w->props.label,
                                  .kind = WindowEventKind::Focused,
                                  .focused = false});
      }
    }
  }
  emit(out);
  return {};
}

void SimDesktop::set_foreground_lock(bool locked) {
  {
    std::lock_guard lock(mu_);
    foreground_lock_ = locked;
  }
  emit({});
}

bool SimDesktop::foreground_locked() const {
  std::lock_guard lock(mu_);
  return foreground_lock_;
}

void SimDesktop::set_monitor_info_fails(const std::string& name, bool fails) {
  {
    std::lock_guard lock(mu_);
    // A name that matches no monitor changes nothing.
    for (auto& m : monitor_entries_)
      if (m.monitor.name == name) m.info_fails = fails;
  }
  emit({});
}

void SimDesktop::set_work_area_fails(bool fails) {
  {
    std::lock_guard lock(mu_);
    work_area_fails_ = fails;
  }
  emit({});
}

void SimDesktop::add_shell_windows() {
  {
    std::lock_guard lock(mu_);
    // Finding one shell window is enough to stop, so repeated calls do not stack a second desktop
    // and more taskbars.
    for (const auto& [id, w] : windows_)
      if (w.native.shell) return;
    add_shell_locked();
  }
  emit({});
}

// The desktop window covers the primary monitor under everything; each monitor's taskbar fills
// the strip its work area leaves (none when the work area is the whole monitor).
void SimDesktop::add_shell_locked() {
  // Shell windows are visible but unfocusable, frameless and kept off the taskbar. The shell flag
  // is what set_monitors later uses to find and replace them.
  auto add = [this](std::u16string cls, Rect r, bool topmost, Rgb fill) {
    Win w;
    w.props.outer_position = Point{r.x, r.y};
    w.props.outer_size = w.props.inner_size = Size{r.width, r.height};
    w.props.visible = true;
    w.props.focusable = false;
    w.props.decorations = false;
    w.props.always_on_top = topmost;
    w.props.skip_taskbar = true;
    w.native.class_name = std::move(cls);
    w.native.pid = kShellPid;
    w.native.fill = fill;
    w.native.shell = true;
    w.native.program = false;
    w.props.z_order = topmost ? next_z_++ : 0;  // the desktop stays at the bottom
    windows_.emplace(allocate_id_locked(std::nullopt), std::move(w));
  };
  const MonitorEntry* primary = nullptr;
  for (const auto& m : monitor_entries_)
    if (m.monitor.primary) primary = &m;
  if (!primary && !monitor_entries_.empty()) primary = &monitor_entries_.front();
  if (!primary) return;
  add(u"Progman", primary->monitor.bounds, false, kWallpaper);
  for (const auto& m : monitor_entries_) {
    const Rect& b = m.monitor.bounds;
    const Rect& a = m.monitor.work_area;
    Rect bar;
    // One strip is made for each monitor, and the sides are tried in the order bottom, top, left,
    // right. Bounds 1080 high with a work area 1040 high give a bar at y = 1040 that is 40 high.
    if (bottom_of(a) < bottom_of(b))
      bar = Rect{b.x, static_cast<std::int32_t>(bottom_of(a)), b.width,
                 static_cast<std::uint32_t>(bottom_of(b) - bottom_of(a))};
    else if (a.y > b.y)
      bar = Rect{b.x, b.y, b.width, static_cast<std::uint32_t>(a.y - b.y)};
    else if (a.x > b.x)
      bar = Rect{b.x, b.y, static_cast<std::uint32_t>(a.x - b.x), b.height};
    else if (right_of(a) < right_of(b))
      bar = Rect{static_cast<std::int32_t>(right_of(a)), b.y,
                 static_cast<std::uint32_t>(right_of(b) - right_of(a)), b.height};
    else
      continue;
    // The primary monitor is recognised by address, which holds because monitor_entries_ does not
    // change during this loop.
    add(&m == primary ? u"Shell_TrayWnd" : u"Shell_SecondaryTrayWnd", bar, true, kTaskbar);
  }
}

std::string SimDesktop::owner_of(NativeWindow window) const {
  std::lock_guard lock(mu_);
  // Children are tested first, as their handles are not in windows_. An empty string means the
  // handle is unknown.
  if (children_.count(window)) return "child";
  const Win* w = find_locked(static_cast<WindowId>(window));
  if (!w) return "";
  return w->native.shell ? "shell" : w->native.program ? "program" : "app";
}

std::vector<NativeWindow> SimDesktop::children_of(WindowId id) const {
  std::lock_guard lock(mu_);
  std::vector<NativeWindow> out;
  for (const auto& [h, c] : children_)
    if (c.parent == id) out.push_back(h);
  return out;
}

// ---- Displays ----------------------------------------------------------------------------------

std::vector<MonitorHandle> SimDesktop::enum_monitors() const {
  std::lock_guard lock(mu_);
  std::vector<MonitorHandle> out;
  for (const auto& m : monitor_entries_) out.push_back(m.handle);
  return out;
}

Result<Monitor> SimDesktop::monitor_info(MonitorHandle monitor) const {
  std::lock_guard lock(mu_);
  for (const auto& m : monitor_entries_) {
    if (m.handle != monitor) continue;
    // The handle stays known and is still listed by enum_monitors; just the reading fails. Handles
    // from before a layout change reach the last line instead, since set_monitors gives out new
    // ones.
    if (m.info_fails) return fail("the monitor's information cannot be read");
    return m.monitor;
  }
  return fail("no monitor with handle " + std::to_string(monitor));
}

std::optional<MonitorHandle> SimDesktop::monitor_from_point(Point p) const {
  std::lock_guard lock(mu_);
  // The point is treated as a rectangle of one pixel, so a point between or beyond the monitors
  // gets the nearest one.
  const MonitorEntry* m = monitor_for_rect_locked(Rect{p.x, p.y, 1, 1});
  if (!m) return std::nullopt;
  return m->handle;
}

std::optional<MonitorHandle> SimDesktop::monitor_from_window(NativeWindow window) const {
  std::lock_guard lock(mu_);
  auto r = rect_locked(window);
  if (!r) return std::nullopt;
  const MonitorEntry* m = monitor_for_rect_locked(*r);
  if (!m) return std::nullopt;
  return m->handle;
}

Result<Rect> SimDesktop::primary_work_area() const {
  std::lock_guard lock(mu_);
  if (work_area_fails_) return fail("the work area cannot be read");
  auto p = primary_locked();
  if (!p) return fail("there is no monitor");
  return p->work_area;
}

Size SimDesktop::primary_screen_size() const {
  std::lock_guard lock(mu_);
  auto p = primary_locked();
  if (!p) return Size{};
  return Size{p->bounds.width, p->bounds.height};
}

// ---- NativeWindows -----------------------------------------------------------------------------

std::optional<Rect> SimDesktop::rect_locked(NativeWindow window) const {
  // A child's rectangle is its own offset added to the parent's outer corner: a parent at 100, 50
  // and a child at 10, 20 give 110, 70. The sum is made in 64 bits and clamped, so it cannot
  // overflow.
  if (auto it = children_.find(window); it != children_.end()) {
    const Win* parent = find_locked(it->second.parent);
    if (!parent) return std::nullopt;
    const Rect& c = it->second.spec.bounds;
    return Rect{clamp_i32(std::int64_t(parent->props.outer_position.x) + c.x),
                clamp_i32(std::int64_t(parent->props.outer_position.y) + c.y), c.width, c.height};
  }
  const Win* w = find_locked(static_cast<WindowId>(window));
  if (!w) return std::nullopt;
  return Rect{w->props.outer_position.x, w->props.outer_position.y, w->props.outer_size.width,
              w->props.outer_size.height};
}

std::optional<NativeWindow> SimDesktop::foreground() const {
  std::lock_guard lock(mu_);
  if (!focused_) return std::nullopt;
  return native_handle(*focused_);
}

bool SimDesktop::set_foreground(NativeWindow window) {
  Events out;
  {
    std::lock_guard lock(mu_);
    WindowId id = static_cast<WindowId>(window);
    // A child handle stands for its parent, which is the window that gets raised and focused.
    if (auto c = children_.find(window); c != children_.end()) id = c->second.parent;
    Win* w = find_locked(id);
    if (!w || !w->props.visible) return false;
    // While the lock is on, the foreground can be changed only if a window of this program has it.
    // With no foreground window the request is refused. A refusal raises nothing and emits
    // nothing.
    if (foreground_lock_) {
      const Win* front = focused_ ? find_locked(*focused_) : nullptr;
      if (!front || front->native.pid != kProgramPid) return false;
    }
    raise_locked(*w);
    focus_locked(id, out);
  }
  emit(out);
  return true;
}

// Windows stack in two bands: always-on-top ones above the rest, each band by its z-order.
std::optional<NativeWindow> SimDesktop::window_from_point(Point p) const {
  std::lock_guard lock(mu_);
  std::optional<WindowId> best;
  std::pair<bool, std::uint64_t> best_rank{false, 0};
  for (const auto& [id, w] : windows_) {
    const WindowProps& pr = w.props;
    // Windows that ignore the cursor are skipped, so the point falls through to whatever lies
    // below them.
    if (!pr.visible || pr.minimized || pr.ignore_cursor_events) continue;
    Rect r{pr.outer_position.x, pr.outer_position.y, pr.outer_size.width, pr.outer_size.height};
    if (!r.contains(p)) continue;
    // The pair compares the flag first: an always-on-top window with z-order 3 ranks above an
    // ordinary one with 9. Within a band the higher number wins.
    std::pair<bool, std::uint64_t> rank{pr.always_on_top, pr.z_order};
    if (!best || rank > best_rank) best = id, best_rank = rank;
  }
  if (!best) return std::nullopt;
  // Children are searched only in the winning window, so a child part that sticks out of its
  // parent is not hit. If several contain the point, the first one in the table is returned.
  for (const auto& [h, c] : children_) {
    if (c.parent != *best) continue;
    if (auto r = rect_locked(h); r && r->contains(p)) return h;
  }
  return native_handle(*best);
}

std::optional<NativeWindow> SimDesktop::root_ancestor(NativeWindow window) const {
  std::lock_guard lock(mu_);
  if (auto c = children_.find(window); c != children_.end()) return native_handle(c->second.parent);
  if (find_locked(static_cast<WindowId>(window))) return window;
  return std::nullopt;
}

bool SimDesktop::is_window(NativeWindow window) const {
  std::lock_guard lock(mu_);
  // The sign is checked first, so a zero or negative handle is rejected before it is converted to
  // a window id.
  return window > 0 && (children_.count(window) || find_locked(static_cast<WindowId>(window)));
}

std::optional<Rect> SimDesktop::window_rect(NativeWindow window) const {
  std::lock_guard lock(mu_);
  return rect_locked(window);
}

std::optional<std::u16string> SimDesktop::class_name(NativeWindow window,
                                                     std::size_t buffer_units) const {
  std::lock_guard lock(mu_);
  if (auto c = children_.find(window); c != children_.end())
    return cut(c->second.spec.class_name, buffer_units);
  const Win* w = find_locked(static_cast<WindowId>(window));
  // An unreadable class name gives no value, which a caller can tell from an empty name. The flag
  // belongs to top-level windows; children are answered before it is tested.
  if (!w || w->native.class_name_fails) return std::nullopt;
  return cut(w->native.class_name, buffer_units);
}

std::u16string SimDesktop::window_text(NativeWindow window, std::size_t buffer_units) const {
  std::lock_guard lock(mu_);
  const Win* w = find_locked(static_cast<WindowId>(window));
  if (!w) return {};
  // Raw units, when set, are returned instead of the converted title. A child handle is not in
  // windows_, so it gives an empty text.
  return cut(w->native.title_units ? *w->native.title_units : utf16_from_utf8(w->props.title),
             buffer_units);
}

std::uint32_t SimDesktop::window_process_id(NativeWindow window) const {
  std::lock_guard lock(mu_);
  WindowId id = static_cast<WindowId>(window);
  // A child reports the process of its parent, since it holds none itself.
  if (auto c = children_.find(window); c != children_.end()) id = c->second.parent;
  const Win* w = find_locked(id);
  return w ? w->native.pid : 0;
}

std::uint32_t SimDesktop::current_process_id() const {
  return kProgramPid;
}

std::optional<std::u16string> SimDesktop::process_base_name(std::uint32_t pid,
                                                            std::size_t buffer_units) const {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  // A process that cannot be read answers like one that does not exist. process_name() ignores
  // this flag.
  if (it == processes_.end() || !it->second.readable) return std::nullopt;
  return cut(utf16_from_utf8(it->second.image), buffer_units);
}

IconHandle SimDesktop::class_icon(NativeWindow window) const {
  std::lock_guard lock(mu_);
  const Win* w = find_locked(static_cast<WindowId>(window));
  return w ? w->native.icon : 0;
}

// ---- The picture -------------------------------------------------------------------------------

DesktopLook SimDesktop::look_locked() const {
  // Collects what the painters need while mu_ is held. The window looks hold pointers to icons, so
  // the result must be used before the lock is released.
  DesktopLook look;
  const MonitorEntry* primary = nullptr;
  for (const auto& m : monitor_entries_)
    if (m.monitor.primary && !primary) primary = &m;
  if (!primary && !monitor_entries_.empty()) primary = &monitor_entries_.front();
  for (const auto& m : monitor_entries_)
    look.monitors.push_back(MonitorLook{m.monitor.bounds, taskbar_strip(m.monitor),
                                        monitor_label(m.monitor, m.info_fails), &m == primary});
  // Pointers are sorted rather than windows, which avoids copying them. The order runs from the
  // bottom up, with always-on-top windows last.
  std::vector<std::pair<WindowId, const Win*>> order;
  for (const auto& [id, w] : windows_)
    if (!w.native.shell) order.emplace_back(id, &w);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second->props.always_on_top, a.second->props.z_order) <
           std::pair(b.second->props.always_on_top, b.second->props.z_order);
  });
  for (const auto& [id, w] : order) {
    const WindowProps& p = w->props;
    const std::string& title = p.title.empty() ? p.label : p.title;
    // A minimised window keeps its taskbar entry but is left out of the painted windows on the
    // next line. Windows without a frame get no entry.
    if (p.visible && !p.skip_taskbar && p.decorations) look.tasks.push_back({title, p.focused});
    if (p.visible && !p.minimized) look.windows.push_back(window_look_locked(id, *w));
  }
  look.status = taskbar_status_;
  return look;
}

WindowLook SimDesktop::window_look_locked(WindowId id, const Win& w) const {
  const WindowProps& p = w.props;
  WindowLook look;
  look.bounds =
      Rect{p.outer_position.x, p.outer_position.y, p.outer_size.width, p.outer_size.height};
  // The inner area starts one side and one top of the frame in from the outer corner, or at the
  // corner itself when there is no frame.
  const Size frame = p.decorations ? Size{kFrameSide, kFrameTop} : Size{};
  look.inner = Rect{clamp_i32(std::int64_t(p.outer_position.x) + frame.width),
                    clamp_i32(std::int64_t(p.outer_position.y) + frame.height), p.inner_size.width,
                    p.inner_size.height};
  look.title = p.title.empty() ? p.label : p.title;
  look.decorations = p.decorations;
  look.focused = p.focused;
  look.topmost = p.always_on_top;
  look.transparent = p.transparent;
  look.program = w.native.program;
  look.fill = w.native.fill;
  // Points into icons_ instead of copying the pixels. An icon number that is not in the table
  // leaves the pointer as it was initialised.
  if (auto icon = icons_.find(w.native.icon); icon != icons_.end()) look.icon = &icon->second;
  look.content = w.content;
  // The lines of facts are made for other applications' windows that have no content of their own
  // to show.
  if (look.program || look.content.kind != WindowContent::Kind::Facts) return look;
  // What the system says about the window, as the page lists it.
  auto process = processes_.find(w.native.pid);
  const std::string image = process == processes_.end() ? "" : process->second.image;
  const bool readable = process != processes_.end() && process->second.readable;
  look.facts.push_back(readable ? image : image + " (process cannot be opened)");
  const std::string cls = w.native.class_name_fails ? "" : utf8_from_utf16(w.native.class_name);
  look.facts.push_back("class " + (cls.empty() ? std::string("(unreadable)") : cls));
  // Uses the same choice as monitor_from_window, so the text names the monitor that call would
  // return.
  const MonitorEntry* on = monitor_for_rect_locked(look.bounds);
  look.facts.push_back("hwnd " + std::to_string(id) + " \u00b7 pid " +
                       std::to_string(w.native.pid) + " \u00b7 on " +
                       (on ? on->monitor.name : "?"));
  if (p.always_on_top) look.facts.push_back("topmost");
  if (!w.native.print_window) look.facts.push_back("cannot paint itself");
  return look;
}

// Rebuilds the monitor pictures if something has changed since the last time. paint_version_ rises
// with each change, and frames_version_ records the one that was painted. The size check covers a
// first call where the versions happen to match.
void SimDesktop::compose_locked() const {
  if (frames_version_ == paint_version_ && frames_.size() == monitor_entries_.size()) return;
  const DesktopLook look = look_locked();
  frames_.resize(monitor_entries_.size());
  for (std::size_t i = 0; i < monitor_entries_.size(); ++i) {
    Frame& f = frames_[i];
    f.bounds = monitor_entries_[i].monitor.bounds;
    // The first factor is widened so the product is made in size_t. A 1920x1080 monitor needs
    // 8294400 bytes.
    const std::size_t bytes = std::size_t(f.bounds.width) * f.bounds.height * 4;
    // The wallpaper and the monitor's name line change only with the monitor: kept apart.
    if (f.background.bgra.size() != bytes || !(f.background_look == look.monitors[i])) {
      f.background.width = static_cast<std::int32_t>(f.bounds.width);
      f.background.height = static_cast<std::int32_t>(f.bounds.height);
      f.background.bgra.assign(bytes, 0);
      paint_background(look.monitors[i], f.bounds, f.background);
      f.background_look = look.monitors[i];
    }
    // Starting from the stored background erases the windows of the previous picture before the
    // current ones are painted.
    f.pixels = f.background;
    paint_scene(look, f.bounds, f.pixels);
    // Counts painted monitors, not calls: one change on a desktop with two monitors adds 2.
    ++compositions_;
  }
  frames_version_ = paint_version_;
}

// Copies the part of the desktop inside area to out, with the area's corner placed at dx, dy. Each
// monitor supplies its own share: an area 100 wide from x = 1900 over monitors that meet at 1920
// takes 20 columns from the first and 80 from the second. Places that no monitor covers keep what
// out held before.
void SimDesktop::paint_screen(Rect area, Pixels& out, std::int32_t dx, std::int32_t dy) const {
  std::lock_guard lock(mu_);
  compose_locked();
  for (const Frame& f : frames_) {
    std::int64_t x0 = std::max<std::int64_t>(area.x, f.bounds.x);
    std::int64_t y0 = std::max<std::int64_t>(area.y, f.bounds.y);
    std::int64_t x1 = std::min(right_of(area), right_of(f.bounds));
    std::int64_t y1 = std::min(bottom_of(area), bottom_of(f.bounds));
    // Clip to the destination too.
    x0 = std::max<std::int64_t>(x0, area.x - std::int64_t(dx));
    // The destination's bounds are turned back into desktop coordinates, so one set of limits
    // serves both the source and the target. A negative dy moves the first row down instead of
    // writing above the picture.
    y0 = std::max<std::int64_t>(y0, area.y - std::int64_t(dy));
    x1 = std::min<std::int64_t>(x1, area.x - std::int64_t(dx) + out.width);
    y1 = std::min<std::int64_t>(y1, area.y - std::int64_t(dy) + out.height);
    if (x0 >= x1 || y0 >= y1) continue;
    const std::size_t row = static_cast<std::size_t>(x1 - x0) * 4;
    for (std::int64_t y = y0; y < y1; ++y) {
      // The source index counts from the monitor's corner and the target index from the area's
      // corner plus the shift. Both subtractions are needed because monitors can lie at negative
      // coordinates.
      const std::uint8_t* src =
          f.pixels.bgra.data() + ((y - f.bounds.y) * f.pixels.width + (x0 - f.bounds.x)) * 4;
      std::uint8_t* dst =
          out.bgra.data() + ((y - area.y + dy) * out.width + (x0 - area.x + dx)) * 4;
      std::memcpy(dst, src, row);
    }
  }
}

bool SimDesktop::paint_window(NativeWindow window, Pixels& out) const {
  std::lock_guard lock(mu_);
  const Win* w = find_locked(static_cast<WindowId>(window));
  // Child handles are not in windows_ and so fail here, as do windows set not to paint themselves.
  // Visibility and minimising are not tested.
  if (!w || !w->native.print_window) return false;
  // Shell windows paint as a flat colour from the picture's own corner, and fill_rect clips them
  // if out is smaller.
  if (w->native.shell)
    fill_rect(out, 0, 0, w->props.outer_size.width, w->props.outer_size.height, w->native.fill);
  else
    paint_window_alone(window_look_locked(static_cast<WindowId>(window), *w), out);
  return true;
}

// Brings the cached pictures up to date ahead of time, so a following paint_screen has just the
// copying to do if nothing changes in between.
void SimDesktop::compose() const {
  std::lock_guard lock(mu_);
  compose_locked();
}

bool SimDesktop::covered_by_one_monitor(Rect area) const {
  std::lock_guard lock(mu_);
  for (const auto& m : monitor_entries_) {
    const Rect& b = m.monitor.bounds;
    // Exclusive edges are compared, so an area equal to the monitor counts as covered. One that
    // spans two adjoining monitors does not, even if together they cover it.
    if (area.x >= b.x && area.y >= b.y && right_of(area) <= right_of(b) &&
        bottom_of(area) <= bottom_of(b))
      return true;
  }
  return false;
}

std::uint64_t SimDesktop::compositions() const {
  std::lock_guard lock(mu_);
  return compositions_;
}

}  // namespace tarvex::platform::sim
