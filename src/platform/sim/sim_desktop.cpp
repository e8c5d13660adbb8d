// The sim back-end's virtual desktop.
#include "platform/sim/sim_desktop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvex::platform::sim {
namespace {

std::string no_window(WindowId id) {
  return "no window with id " + std::to_string(id);
}

std::uint32_t scale_len(double logical, double scale) {
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int32_t scale_pos(double logical, double scale) {
  double v = std::round(logical * scale);
  v = std::clamp(v, double(std::numeric_limits<std::int32_t>::min()),
                 double(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(v);
}

Size outer_of(const WindowProps& p) {
  if (!p.decorations) return p.inner_size;
  return Size{p.inner_size.width + 2 * kFrameSide, p.inner_size.height + kFrameTop + kFrameBottom};
}

Size clamp_to_min(Size s, const std::optional<Size>& min) {
  if (!min) return s;
  return Size{std::max(s.width, min->width), std::max(s.height, min->height)};
}

Result<Rect> parse_rect(const Json& j, const std::string& what) {
  if (!j.is_object()) return fail(what + " must be an object with x, y, width and height");
  Rect r;
  for (const char* key : {"x", "y"}) {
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

SimDesktop::SimDesktop(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

std::vector<Monitor> SimDesktop::default_monitors() {
  Monitor m;
  m.name = "SIM-1";
  m.bounds = Rect{0, 0, 1920, 1080};
  m.work_area = Rect{0, 0, 1920, 1040};
  m.scale_factor = 1.0;
  m.primary = true;
  return {m};
}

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
  if (!any_primary) out.front().primary = true;
  return out;
}

Result<std::shared_ptr<SimDesktop>> SimDesktop::from_scene_json(const Json& scene) {
  auto monitors = parse_scene(scene);
  if (!monitors) return fail(monitors.error());
  return std::make_shared<SimDesktop>(std::move(*monitors));
}

Result<> SimDesktop::apply_scene(const Json& scene) {
  auto monitors = parse_scene(scene);
  if (!monitors) return fail(monitors.error());
  set_monitors(std::move(*monitors));
  return {};
}

void SimDesktop::set_monitors(std::vector<Monitor> monitors) {
  Events out;
  {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
    for (auto& [id, w] : windows_) check_scale_locked(id, w, out);
  }
  emit(out);
}

void SimDesktop::fail_next(WindowOp op, std::string text) {
  std::lock_guard lock(mu_);
  failures_[op].push_back(std::move(text));
}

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

std::optional<Monitor> SimDesktop::primary_locked() const {
  for (const auto& m : monitors_)
    if (m.primary) return m;
  if (!monitors_.empty()) return monitors_.front();
  return std::nullopt;
}

std::optional<Monitor> SimDesktop::monitor_of_locked(const WindowProps& p) const {
  if (monitors_.empty()) return std::nullopt;
  std::int64_t cx = p.outer_position.x + static_cast<std::int64_t>(p.outer_size.width) / 2;
  std::int64_t cy = p.outer_position.y + static_cast<std::int64_t>(p.outer_size.height) / 2;
  const Monitor* best = nullptr;
  double best_d = std::numeric_limits<double>::infinity();
  for (const auto& m : monitors_) {
    std::int64_t x0 = m.bounds.x, y0 = m.bounds.y;
    std::int64_t x1 = x0 + m.bounds.width, y1 = y0 + m.bounds.height;
    if (cx >= x0 && cx < x1 && cy >= y0 && cy < y1) return m;
    double dx = cx < x0 ? double(x0 - cx) : (cx >= x1 ? double(cx - x1 + 1) : 0.0);
    double dy = cy < y0 ? double(y0 - cy) : (cy >= y1 ? double(cy - y1 + 1) : 0.0);
    double d = dx * dx + dy * dy;
    if (d < best_d) best_d = d, best = &m;
  }
  return *best;
}

void SimDesktop::raise_locked(Win& w) {
  w.props.z_order = next_z_++;
}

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
  focused_.reset();
  if (w) {
    w->props.focused = false;
    out.push_back(WindowEvent{
        .id = id, .label = w->props.label, .kind = WindowEventKind::Focused, .focused = false});
  }
  const Win* next = nullptr;
  WindowId next_id = 0;
  for (const auto& [other_id, other] : windows_) {
    if (other_id == id || !other.props.visible || other.props.minimized || !other.props.focusable)
      continue;
    if (!next || other.props.z_order > next->props.z_order) next = &other, next_id = other_id;
  }
  if (next) focus_locked(next_id, out);
}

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

void SimDesktop::emit(const Events& events) {
  std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>> sinks;
  std::vector<std::shared_ptr<std::function<void()>>> observers;
  {
    std::lock_guard lock(listeners_mu_);
    for (auto& [id, fn] : listeners_) sinks.push_back(fn);
    for (auto& [id, fn] : observers_) observers.push_back(fn);
  }
  for (auto& fn : observers) (*fn)();
  for (const auto& e : events)
    for (auto& fn : sinks) (*fn)(e);
}

Result<> SimDesktop::change(WindowId id, WindowOp op,
                            const std::function<void(WindowId, Win&, Events&)>& fn) {
  Events out;
  {
    std::lock_guard lock(mu_);
    Win* w = find_locked(id);
    if (!w) return fail(no_window(id));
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
  if (!(spec.inner_size.width > 0) || !(spec.inner_size.height > 0))
    return fail("window `" + spec.label + "` needs a positive inner size");
  Events out;
  WindowId id;
  {
    std::lock_guard lock(mu_);
    // A logical position belongs to the monitor it lands on at that monitor's own scale.
    std::optional<Monitor> mon;
    if (spec.position) {
      for (const auto& m : monitors_) {
        Point p{scale_pos(spec.position->x, m.scale_factor),
                scale_pos(spec.position->y, m.scale_factor)};
        if (m.bounds.contains(p)) {
          mon = m;
          break;
        }
      }
    }
    if (!mon) mon = primary_locked();
    double scale = mon ? mon->scale_factor : 1.0;

    Win w;
    WindowProps& p = w.props;
    p.label = spec.label;
    p.title = spec.title;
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
    p.outer_size = outer_of(p);
    if (spec.position && !spec.center) {
      p.outer_position =
          Point{scale_pos(spec.position->x, scale), scale_pos(spec.position->y, scale)};
    } else if (mon) {
      const Rect& a = mon->work_area;
      p.outer_position =
          Point{static_cast<std::int32_t>(
                    a.x + (static_cast<std::int64_t>(a.width) - p.outer_size.width) / 2),
                static_cast<std::int32_t>(
                    a.y + (static_cast<std::int64_t>(a.height) - p.outer_size.height) / 2)};
    }
    p.visible = spec.visible;
    id = next_id_++;
    auto m = monitor_of_locked(p);
    w.scale = m ? m->scale_factor : 1.0;
    raise_locked(w);
    windows_.emplace(id, std::move(w));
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
    if (w.props.focusable && !w.props.minimized) focus_locked(id, out);
  });
}

Result<> SimDesktop::show_inactive(WindowId id) {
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
    w.props.minimized = true;
    drop_focus_locked(id, out);
  });
}

Result<> SimDesktop::unminimize(WindowId id) {
  return change(id, WindowOp::Unminimize, [this](WindowId id, Win& w, Events& out) {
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
    std::string label = w->props.label;
    drop_focus_locked(id, out);
    windows_.erase(id);
    out.push_back(WindowEvent{.id = id, .label = label, .kind = WindowEventKind::Destroyed});
  }
  emit(out);
  return {};
}

Result<> SimDesktop::set_title(WindowId id, const std::string& title) {
  return change(id, WindowOp::SetTitle, [&](WindowId, Win& w, Events&) { w.props.title = title; });
}

Result<> SimDesktop::set_decorations(WindowId id, bool on) {
  return change(id, WindowOp::SetDecorations, [on](WindowId, Win& w, Events&) {
    w.props.decorations = on;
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
  if (s.width == 0 || s.height == 0) return fail("window size must be positive");
  return change(id, WindowOp::SetSize,
                [&](WindowId id, Win&, Events& out) { (void)resize_locked(id, s, out); });
}

Result<> SimDesktop::set_min_inner_size(WindowId id, std::optional<Size> s) {
  return change(id, WindowOp::SetMinSize, [&](WindowId id, Win& w, Events& out) {
    w.props.min_inner_size = s;
    (void)resize_locked(id, w.props.inner_size, out);
  });
}

Result<> SimDesktop::raise_topmost(WindowId id) {
  return change(id, WindowOp::SetAlwaysOnTop,
                [this](WindowId, Win& w, Events&) { raise_locked(w); });
}

Result<> SimDesktop::center(WindowId id) {
  return change(id, WindowOp::Center, [this](WindowId id, Win& w, Events& out) {
    auto m = monitor_of_locked(w.props);
    if (!m) return;
    const Rect& a = m->work_area;
    Point p{static_cast<std::int32_t>(
                a.x + (static_cast<std::int64_t>(a.width) - w.props.outer_size.width) / 2),
            static_cast<std::int32_t>(
                a.y + (static_cast<std::int64_t>(a.height) - w.props.outer_size.height) / 2)};
    (void)move_locked(id, p, out);
  });
}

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

std::vector<WindowId> SimDesktop::z_order() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::uint64_t, WindowId>> zs;
  for (const auto& [id, w] : windows_) zs.emplace_back(w.props.z_order, id);
  std::sort(zs.begin(), zs.end());
  std::vector<WindowId> out;
  for (auto& [z, id] : zs) out.push_back(id);
  return out;
}

std::uint64_t SimDesktop::subscribe(std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(listeners_mu_);
  std::uint64_t id = next_listener_++;
  listeners_.emplace(
      id, std::make_shared<std::function<void(const WindowEvent&)>>(std::move(listener)));
  return id;
}

void SimDesktop::unsubscribe(std::uint64_t subscription) {
  std::lock_guard lock(listeners_mu_);
  listeners_.erase(subscription);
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

}  // namespace tarvex::platform::sim
