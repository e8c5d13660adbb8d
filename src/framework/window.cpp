// Window operations: run on the main thread, answered from the desktop's single window model.
#include "framework/window.hpp"

#include <cmath>
#include <limits>

#include "framework/app_core.hpp"
#include "platform/numeric.hpp"

namespace tarvex::framework {
namespace {

using platform::Desktop;

// Carries out window operations by wrapping each desktop call in a lambda and passing it to
// on_main, which supplies the core's desktop. The handle caches no window state: the simple
// getters take one field from a fresh props() result, and a missing window comes back as a failed
// Result. Operations given logical units look up the scale and convert to physical pixels within
// the same main-thread job. Script evaluation takes another path, going to the core by label.
std::uint32_t to_physical(double logical, double scale) {
  return platform::physical_length(logical, scale);
}

// Signed, unlike to_physical, because a coordinate can be negative, for example on a monitor to
// the left of the primary one.
std::int32_t to_physical_pos(double logical, double scale) {
  return platform::physical_coordinate(logical, scale);
}

// The lambda here and those of the callers capture by reference, so this relies on `call` not
// returning before the job has finished. A `fn` kept for later would read dead stack variables.
template <class F>
auto on_main(const std::shared_ptr<detail::AppCore>& core, F&& fn) {
  return core->call([&] { return fn(*core->desktop); });
}

std::string gone(const std::string& label) {
  return "window `" + label + "` no longer exists";
}

// The scale of the window's current monitor; the primary's when it has none.
Result<double> scale_of(Desktop& d, platform::WindowId id, const std::string& label) {
  // Checked first so that a destroyed window is an error; otherwise it would fall through to the
  // primary monitor and yield a plausible scale.
  if (!d.window(id)) return fail(gone(label));
  if (auto m = d.monitor_of(id)) return m->scale_factor;
  if (auto p = d.primary_monitor()) return p->scale_factor;
  return 1.0;
}

}  // namespace

// Looks nothing up, so a handle can be made for, or outlive, a window that is gone. The id
// addresses the desktop, while the label serves error messages and eval.
Window::Window(std::shared_ptr<detail::AppCore> core, std::string label, platform::WindowId id)
    : core_(std::move(core)), label_(std::move(label)), id_(id) {}

AppHandle Window::app() const {
  return AppHandle(core_);
}

Result<> Window::show() const {
  return on_main(core_, [&](Desktop& d) { return d.show(id_); });
}
Result<> Window::show_inactive() const {
  return on_main(core_, [&](Desktop& d) { return d.show_inactive(id_); });
}
Result<> Window::hide() const {
  return on_main(core_, [&](Desktop& d) { return d.hide(id_); });
}
Result<> Window::minimize() const {
  return on_main(core_, [&](Desktop& d) { return d.minimize(id_); });
}
Result<> Window::unminimize() const {
  return on_main(core_, [&](Desktop& d) { return d.unminimize(id_); });
}
Result<> Window::set_focus() const {
  return on_main(core_, [&](Desktop& d) { return d.set_focus(id_); });
}

Result<platform::WindowProps> Window::props() const {
  return on_main(core_, [&](Desktop& d) -> Result<platform::WindowProps> {
    // Looked up afresh on every call, since the window may have been destroyed after this handle
    // was made. The caller gets a copy that does not follow later changes.
    auto p = d.window(id_);
    if (!p) return fail(gone(label_));
    return *p;
  });
}

Result<bool> Window::is_visible() const {
  auto p = props();
  if (!p) return fail(p.error());
  return p->visible;
}
Result<bool> Window::is_minimized() const {
  auto p = props();
  if (!p) return fail(p.error());
  return p->minimized;
}
Result<bool> Window::is_focused() const {
  auto p = props();
  if (!p) return fail(p.error());
  return p->focused;
}

// Asks to close; the framework destroys the window when the close request reaches the loop.
Result<> Window::close() const {
  return on_main(core_, [&](Desktop& d) { return d.request_close(id_); });
}
Result<> Window::destroy() const {
  return on_main(core_, [&](Desktop& d) { return d.destroy(id_); });
}

Result<> Window::set_title(const std::string& title) const {
  return on_main(core_, [&](Desktop& d) { return d.set_title(id_, title); });
}
Result<> Window::set_decorations(bool on) const {
  return on_main(core_, [&](Desktop& d) { return d.set_decorations(id_, on); });
}
Result<> Window::set_resizable(bool on) const {
  return on_main(core_, [&](Desktop& d) { return d.set_resizable(id_, on); });
}
Result<> Window::set_always_on_top(bool on) const {
  return on_main(core_, [&](Desktop& d) { return d.set_always_on_top(id_, on); });
}
Result<> Window::set_skip_taskbar(bool on) const {
  return on_main(core_, [&](Desktop& d) { return d.set_skip_taskbar(id_, on); });
}
Result<> Window::set_ignore_cursor_events(bool on) const {
  return on_main(core_, [&](Desktop& d) { return d.set_ignore_cursor_events(id_, on); });
}

// Each getter takes its own snapshot, so inner_size() followed by outer_size() may straddle a
// resize. Call props() once when the values must belong together.
Result<platform::Size> Window::inner_size() const {
  auto p = props();
  if (!p) return fail(p.error());
  return p->inner_size;
}
Result<platform::Size> Window::outer_size() const {
  auto p = props();
  if (!p) return fail(p.error());
  return p->outer_size;
}
Result<platform::Point> Window::outer_position() const {
  auto p = props();
  if (!p) return fail(p.error());
  return p->outer_position;
}

Result<> Window::set_size(platform::Size physical) const {
  return on_main(core_, [&](Desktop& d) { return d.set_inner_size(id_, physical); });
}

Result<> Window::set_size(platform::LogicalSize logical) const {
  // The scale lookup and the resize share one main-thread job, so no other job there can move the
  // window to a monitor of another scale in between.
  return on_main(core_, [&](Desktop& d) -> Result<> {
    auto scale = scale_of(d, id_, label_);
    if (!scale) return fail(scale.error());
    // At scale 1.5, a logical 800 by 600 becomes a physical 1200 by 900.
    return d.set_inner_size(id_, platform::Size{to_physical(logical.width, *scale),
                                                to_physical(logical.height, *scale)});
  });
}

Result<> Window::set_position(platform::Point physical) const {
  return on_main(core_, [&](Desktop& d) { return d.set_outer_position(id_, physical); });
}

Result<> Window::set_position(platform::LogicalPoint logical) const {
  return on_main(core_, [&](Desktop& d) -> Result<> {
    auto scale = scale_of(d, id_, label_);
    if (!scale) return fail(scale.error());
    // The scale is that of the monitor the window is on now, not of the one the target point lies
    // on: x = 1000 asked for from a 1.5 monitor becomes 1500, whatever monitor is there.
    return d.set_outer_position(id_, platform::Point{to_physical_pos(logical.x, *scale),
                                                     to_physical_pos(logical.y, *scale)});
  });
}

Result<> Window::set_min_size(std::optional<platform::LogicalSize> logical) const {
  return on_main(core_, [&](Desktop& d) -> Result<> {
    // Having no minimum needs no conversion, so nullopt goes to the desktop before any scale
    // lookup.
    if (!logical) return d.set_min_inner_size(id_, std::nullopt);
    auto scale = scale_of(d, id_, label_);
    if (!scale) return fail(scale.error());
    // Converted once with the current scale; after a move to a monitor of another scale, call this
    // again to keep the same logical minimum.
    return d.set_min_inner_size(id_, platform::Size{to_physical(logical->width, *scale),
                                                    to_physical(logical->height, *scale)});
  });
}

Result<> Window::set_min_size(platform::Size physical) const {
  return on_main(core_, [&](Desktop& d) { return d.set_min_inner_size(id_, physical); });
}

Result<> Window::center() const {
  return on_main(core_, [&](Desktop& d) { return d.center(id_); });
}
Result<> Window::raise_topmost() const {
  return on_main(core_, [&](Desktop& d) { return d.raise_topmost(id_); });
}

Result<double> Window::scale_factor() const {
  return on_main(core_, [&](Desktop& d) { return scale_of(d, id_, label_); });
}

Result<std::optional<platform::Monitor>> Window::current_monitor() const {
  return on_main(core_, [&](Desktop& d) -> Result<std::optional<platform::Monitor>> {
    // Keeps two cases apart: a missing window is an error, while a window on no monitor is a
    // success holding nullopt.
    if (!d.window(id_)) return fail(gone(label_));
    return d.monitor_of(id_);
  });
}

Result<std::optional<platform::Monitor>> Window::primary_monitor() const {
  // Does not involve id_, so it still answers after this window is gone, as does
  // available_monitors().
  return on_main(core_, [&](Desktop& d) -> Result<std::optional<platform::Monitor>> {
    return d.primary_monitor();
  });
}

Result<std::vector<platform::Monitor>> Window::available_monitors() const {
  return on_main(
      core_, [&](Desktop& d) -> Result<std::vector<platform::Monitor>> { return d.monitors(); });
}

Result<> Window::eval(const std::string& script) const {
  return core_->eval(label_, script);
}

}  // namespace tarvex::framework
