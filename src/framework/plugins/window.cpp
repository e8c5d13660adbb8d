// The window plugin's commands over the framework's window handles and the desktop's monitors.
#include "framework/plugins/window.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "platform/input.hpp"

namespace tarvex::framework {
namespace {

using platform::Monitor;
using platform::Point;
using platform::Size;

// The "Physical" tag tells the page that the numbers are device pixels, not yet divided by the
// scale factor.
Json point_json(Point p) {
  return Json{{"type", "Physical"}, {"x", p.x}, {"y", p.y}};
}
Json size_json(Size s) {
  return Json{{"type", "Physical"}, {"width", s.width}, {"height", s.height}};
}

Json rect_json(const platform::Rect& r) {
  return Json{{"position", point_json({r.x, r.y})}, {"size", size_json({r.width, r.height})}};
}

Json monitor_json(const Monitor& m) {
  Json j = rect_json(m.bounds);
  j["name"] = m.name;
  j["workArea"] = rect_json(m.work_area);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

Json monitor_or_null(const std::optional<Monitor>& m) {
  return m ? monitor_json(*m) : Json(nullptr);
}

// Where the client area starts: the frame is as wide at the bottom as at the sides, the rest of
// the height difference is the title bar.
Point inner_position_of(const platform::WindowProps& p) {
  // With an outer size of 816 x 639 and an inner size of 800 x 600, side is 8, extra_h is 39 and
  // top is 31, so a window at (100, 100) has its client area at (108, 131). Comparing before
  // subtracting gives 0 for a window without a frame.
  std::int64_t side = p.outer_size.width > p.inner_size.width
                          ? (static_cast<std::int64_t>(p.outer_size.width) - p.inner_size.width) / 2
                          : 0;
  std::int64_t extra_h = p.outer_size.height > p.inner_size.height
                             ? static_cast<std::int64_t>(p.outer_size.height) - p.inner_size.height
                             : 0;
  std::int64_t top = extra_h > side ? extra_h - side : 0;
  return {static_cast<std::int32_t>(p.outer_position.x + side),
          static_cast<std::int32_t>(p.outer_position.y + top)};
}

// A coordinate a page sent, in the 32-bit range the desktop uses.
Result<std::int32_t> coordinate(double v, const char* key, const std::string& command) {
  // The range is tested on the double because converting a value that does not fit into the
  // integer is undefined behaviour; NaN and the infinities are caught first.
  if (!std::isfinite(v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return fail(
        args::invalid_args(key, command, "expected a coordinate within the desktop's range"));
  // Rounds down and not towards zero: -0.5 becomes -1, so a point just left of a monitor that
  // starts at 0 is not counted as being on it.
  return static_cast<std::int32_t>(std::floor(v));
}

using Answer = Result<Json>;
using WindowCommand = std::function<Answer(const Window&, const Request&)>;

// Turns a getter's result into an answer, passing its error text on unchanged.
template <class T>
Answer value_or_error(Result<T> r) {
  if (!r) return fail(r.error());
  return Json(*r);
}

// For actions that return no value: success reaches the page as null.
Answer done(Result<> r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

// Reads the window's properties once and lets `fn` pick from them. The commands with a fixed
// answer also go through here, so they still report an error when the properties cannot be read.
Answer prop(const Window& w, const std::function<Json(const platform::WindowProps&)>& fn) {
  auto p = w.props();
  if (!p) return fail(p.error());
  return fn(*p);
}

// Commands that act on one window (the `label` argument, else the calling window).
const std::unordered_map<std::string, WindowCommand>& window_commands() {
  // Built once, on first use, and then only read. The entries capture nothing and see just the
  // window and the request, so a command that needs the plugin's own state has to be handled in
  // WindowPlugin::handle.
  static const std::unordered_map<std::string, WindowCommand> table = {
      {"show", [](const Window& w, const Request&) { return done(w.show()); }},
      {"hide", [](const Window& w, const Request&) { return done(w.hide()); }},
      {"set_focus", [](const Window& w, const Request&) { return done(w.set_focus()); }},
      {"set_ignore_cursor_events",
       [](const Window& w, const Request& r) -> Answer {
         auto value = args::required<bool>(r, "value");
         // A missing or unusable argument is answered before the window is touched.
         if (!value) return fail(value.error());
         return done(w.set_ignore_cursor_events(*value));
       }},
      {"is_visible",
       [](const Window& w, const Request&) { return value_or_error(w.is_visible()); }},
      {"is_focused",
       [](const Window& w, const Request&) { return value_or_error(w.is_focused()); }},
      {"is_minimized",
       [](const Window& w, const Request&) { return value_or_error(w.is_minimized()); }},
      {"is_decorated",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return Json(p.decorations); });
       }},
      {"is_resizable",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return Json(p.resizable); });
       }},
      // Only a resizable window can be maximised (the system's own rule).
      {"is_maximizable",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return Json(p.resizable); });
       }},
      {"is_always_on_top",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return Json(p.always_on_top); });
       }},
      // Our windows are never maximised, full-screen, disabled or without close and minimise boxes.
      {"is_maximized",
       [](const Window& w, const Request&) { return prop(w, [](auto&) { return Json(false); }); }},
      {"is_fullscreen",
       [](const Window& w, const Request&) { return prop(w, [](auto&) { return Json(false); }); }},
      {"is_minimizable",
       [](const Window& w, const Request&) { return prop(w, [](auto&) { return Json(true); }); }},
      {"is_closable",
       [](const Window& w, const Request&) { return prop(w, [](auto&) { return Json(true); }); }},
      {"is_enabled",
       [](const Window& w, const Request&) { return prop(w, [](auto&) { return Json(true); }); }},
      {"title", [](const Window& w,
                   const Request&) { return prop(w, [](auto& p) { return Json(p.title); }); }},
      {"inner_size",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return size_json(p.inner_size); });
       }},
      {"outer_size",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return size_json(p.outer_size); });
       }},
      {"outer_position",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return point_json(p.outer_position); });
       }},
      {"inner_position",
       [](const Window& w, const Request&) {
         return prop(w, [](auto& p) { return point_json(inner_position_of(p)); });
       }},
      {"scale_factor",
       [](const Window& w, const Request&) { return value_or_error(w.scale_factor()); }},
      {"current_monitor",
       [](const Window& w, const Request&) -> Answer {
         // Two levels: a failed query is an error, while a successful one that finds no monitor
         // answers null.
         auto m = w.current_monitor();
         if (!m) return fail(m.error());
         return monitor_or_null(*m);
       }},
      {"internal_toggle_maximize",
       [](const Window& w, const Request&) -> Answer {
         auto p = w.props();
         if (!p) return fail(p.error());
         // A fixed-size window ignores the maximise toggle, as the system's title bar does.
         if (!p->resizable) return Json(nullptr);
         return fail("window `" + w.label() + "` cannot be maximised on this desktop");
       }},
  };
  return table;
}

}  // namespace

Result<> WindowPlugin::init(AppHandle& app) {
  // Kept weakly because the app owns this plugin; until this has run, handle() finds no app and
  // declines commands.
  app_ = WeakApp(app);
  return {};
}

void WindowPlugin::on_run_event(AppHandle& app, const RunEvent& event) {
  (void)app;
  // The event's window part is read only after its kind is known, and anything but a theme change
  // is ignored.
  if (event.kind != RunEventKind::WindowEvent) return;
  const auto& e = event.window_event;
  if (e.kind != platform::WindowEventKind::ThemeChanged) return;
  // theme_ is also read by theme(), so both sides take mu_.
  std::lock_guard lock(mu_);
  theme_ = e.theme;
}

std::vector<std::string> WindowPlugin::drags() const {
  std::lock_guard lock(mu_);
  return drags_;
}

std::string WindowPlugin::theme() const {
  std::lock_guard lock(mu_);
  return theme_;
}

// Returns true once the request has been answered, with a value or an error, and false with the
// request left unanswered when the app is gone or the command is not known here. Desktop commands
// come first because they need no window; the rest resolve a target window and then act on it.
bool WindowPlugin::handle(const std::string& command, Request& request) {
  auto app = app_.lock();
  if (!app) return false;
  // The single place that uses the responder. Branches return its result straight away, so a
  // request is answered no more than once.
  auto answer = [&](Answer r) {
    if (r)
      request.responder.resolve(std::move(*r));
    else
      request.responder.reject(std::move(r.error()));
    return true;
  };

  // Commands about the desktop rather than one window.
  if (command == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& w : app->windows()) labels.push_back(w.label());
    return answer(labels);
  }
  if (command == "available_monitors") {
    Json list = Json::array();
    for (const auto& m : app->desktop().monitors()) list.push_back(monitor_json(m));
    return answer(list);
  }
  if (command == "primary_monitor")
    return answer(monitor_or_null(app->desktop().primary_monitor()));
  if (command == "monitor_from_point") {
    // Both arguments must be present before either range is checked, so the page hears of a
    // missing "y" before an "x" out of range.
    auto x = args::required<double>(request, "x");
    if (!x) return answer(fail(x.error()));
    auto y = args::required<double>(request, "y");
    if (!y) return answer(fail(y.error()));
    auto px = coordinate(*x, "x", request.name);
    if (!px) return answer(fail(px.error()));
    auto py = coordinate(*y, "y", request.name);
    if (!py) return answer(fail(py.error()));
    // The first monitor whose bounds hold the point wins; a point in a gap between monitors gets
    // null.
    for (const auto& m : app->desktop().monitors())
      if (m.bounds.contains({*px, *py})) return answer(monitor_json(m));
    return answer(Json(nullptr));
  }
  if (command == "cursor_position") {
    auto input = app->platform().input();
    if (!input) return answer(fail("the cursor position is not available on this desktop"));
    return answer(point_json(input->cursor_position()));
  }

  // These two use the plugin's own members, so they are not in the table, but they share its
  // window lookup.
  const bool is_drag = command == "start_dragging";
  const bool is_theme = command == "theme";
  const auto& table = window_commands();
  auto it = table.find(command);
  // Comes before any argument is read, so an unknown command never gets an error about its label.
  if (it == table.end() && !is_drag && !is_theme) return false;

  auto label = args::optional<std::string>(request, "label");
  if (!label) return answer(fail(label.error()));
  // Without a label the calling window is meant; a label that could not be read has already been
  // answered as an error.
  std::string target = label->value_or(request.window_label);
  auto window = app->window(target);
  if (!window) return answer(fail("window not found: `" + target + "`"));

  if (is_drag) {
    {
      // Only the label is recorded. The block releases mu_ before the answer goes out, so the
      // responder never runs under this lock.
      std::lock_guard lock(mu_);
      drags_.push_back(target);
    }
    return answer(Json(nullptr));
  }
  // theme() locks mu_ itself, so the mutex must not be held at this point.
  if (is_theme) return answer(Json(theme()));
  // `it` is valid here: a command missing from the table was either declined above or is one of
  // the two just handled.
  return answer(it->second(*window, request));
}

}  // namespace tarvex::framework
