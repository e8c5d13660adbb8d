// The surface-access settings, the pointer-tracking loop and the edge-touch strip's activation.
#include "window_manager/edge_touch.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include "framework/log.hpp"
#include "platform/numeric.hpp"
#include "window_manager/app_local.hpp"
#include "window_manager/core_access.hpp"
#include "window_manager/geometry.hpp"

namespace tarvex::window_manager {

namespace {

using framework::log_info;

// Depth in the monitor's own pixels: on a monitor 600 high at y 0, the bottom zone is the rows 597
// to 599, and 596 is already outside.
constexpr double kZoneDepth = 3;
// Start and length of the band as fractions of the edge: on one 1000 long it runs from 350 up to,
// but not including, 650.
constexpr double kBandStart = 0.35;
constexpr double kBandLength = 0.3;
constexpr CssSize kStripSize{96, 18};

// Cuts fractions off, so 499.9 ms counts as 499 and a dwell is never taken as complete early.
std::int64_t ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string bool_text(bool b) {
  return b ? "true" : "false";
}

// What one run of the loop remembers between ticks. Touched only by the loop's ticks, which run
// one at a time.
struct TrackerState {
  // Empty until the first tick, which therefore counts as a change of both mode and edge.
  std::optional<SurfaceAccessSettings> last_settings;
  // The monitor whose zone the pointer is in, empty while it is in none. A different value means a
  // new stay and a new dwell.
  std::optional<std::string> zone_key;
  std::optional<SteadyTime> dwell_started_at;
  // This stay has been dealt with, by an activation or by a full-screen application; cleared when
  // the pointer leaves the zone, or the mode, edge or monitor changes.
  bool fired = false;
};

// One run of the loop, never restarted: each start makes a new one. SurfaceState owns it; the
// timer and the mouse hook hold it weakly, while jobs queued on the main thread share ownership,
// so a job can still run after a stop and has to check `stopped`.
struct Tracker {
  // Has to stay the first member: start_mouse_tracking builds the struct from the window alone,
  // which initialises the members in order.
  framework::Window window;
  std::atomic<bool> stopped{false};
  framework::TimerHandle timer;
  std::mutex tick_mu;  // ticks never overlap, also across a replaced timer
  TrackerState state;
  std::shared_ptr<platform::Input> input;
  std::uint64_t mouse_hook = 0;
  // When the input hook last saw a move or a press (steady clock, ns since its epoch), and where.
  std::atomic<std::int64_t> pointer_seen_at{std::numeric_limits<std::int64_t>::min()};
  // Both coordinates in one atomic, so that a reader never pairs the x of one event with the y of
  // another.
  std::atomic<std::uint64_t> pointer_seen_where{0};
  // A switch for the hook's point is queued on the main thread: one at a time however fast the
  // pointer moves, and it judges the latest point.
  std::atomic<bool> hook_switch_queued{false};
  // The switch runs on the main thread, in the order asked; before the loop runs (tests, set-up)
  // its jobs may share the runtime's threads, and this keeps them one at a time.
  std::mutex switch_mu;
  bool pointer_inside = false;  // whether the pointer was last seen over the panel
  bool judged = false;          // whether the switch was ever made: the first is made whatever
};

// The surface-access state shared by pages, loop and tests. Each mutex guards only the field
// declared after it, and the functions here that use them take one of the three at a time.
struct SurfaceState {
  mutable std::mutex settings_mu;
  SurfaceAccessSettings settings;
  std::mutex tracking_mu;
  std::shared_ptr<Tracker> tracking;  // the running loop's stop handle
  std::mutex output_mu;
  std::function<void(std::string)> output;
};

SurfaceState& surface_state(const framework::AppHandle& app) {
  return app_local<SurfaceState>(app);
}

// Accepts null. The exchange lets only the first caller cancel the timer and remove the hook, so
// stopping twice is harmless. It does not wait for a tick: one already past its own check of
// `stopped` runs to its end.
void stop(const std::shared_ptr<Tracker>& tracker) {
  if (!tracker || tracker->stopped.exchange(true)) return;
  tracker->timer.cancel();
  if (tracker->input) tracker->input->remove_hook(tracker->mouse_hook);
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] mouse tracking loop cancelled");
}

// Copies the sink under the lock but calls it after releasing, so a sink may itself call
// set_tracking_output without a deadlock. A sink gets the line without a newline; standard output
// gets one, and is flushed so that the line shows at once even through a pipe.
void write_output(const framework::AppHandle& app, std::string line) {
  auto& state = surface_state(app);
  std::function<void(std::string)> sink;
  {
    std::lock_guard lock(state.output_mu);
    sink = state.output;
  }
  if (sink) return sink(std::move(line));
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Local time as HH:MM:SS.mmm. The milliseconds come from the remainder of the time since the
// epoch, because std::tm carries whole seconds only. If the conversion fails, the zeroed fields
// give 00:00:00.
std::string clock_text(SystemTime now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  {
    // std::localtime shares one buffer between threads.
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (const std::tm* p = std::localtime(&t)) local = *p;
  }
  char hms[16];
  std::strftime(hms, sizeof hms, "%H:%M:%S", &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char out[24];
  std::snprintf(out, sizeof out, "%s.%03d", hms, static_cast<int>(ms));
  return out;
}

std::string whole(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%.0f", v);
  return out;
}

// Tests depth across the edge and the band along it; for the left and right edges the two axes
// swap roles. On a 1000 x 600 monitor at (0, 0) with the bottom edge, (350, 597) and (649, 599)
// are in, (650, 599) and (500, 596) are out.
bool in_zone(const MonitorInfo& m, SurfaceEdge edge, double px, double py) {
  const double L = m.x, T = m.y, W = m.width, H = m.height;
  // Half-open, so a point on the border with a neighbouring monitor's first column is never
  // counted for both.
  const auto within = [](double v, double from, double length) {
    return v >= from && v < from + length;
  };
  switch (edge) {
    case SurfaceEdge::Bottom:
      return within(py, T + H - kZoneDepth, kZoneDepth) &&
             within(px, L + kBandStart * W, kBandLength * W);
    case SurfaceEdge::Top:
      return within(py, T, kZoneDepth) && within(px, L + kBandStart * W, kBandLength * W);
    case SurfaceEdge::Left:
      return within(px, L, kZoneDepth) && within(py, T + kBandStart * H, kBandLength * H);
    case SurfaceEdge::Right:
      return within(px, L + W - kZoneDepth, kZoneDepth) &&
             within(py, T + kBandStart * H, kBandLength * H);
  }
  return false;
}

// True when it brought up the strip, which takes presses until the pointer has been over it.
bool detect_edge(Tracker& tracker, const SurfaceAccessSettings& settings) {
  // The stay moves through three states: outside (no key), dwelling (key and start time set, not
  // fired), and handled (fired). Only leaving the zone, or a reset by the tick, leads back to
  // outside.
  TrackerState& s = tracker.state;
  const framework::AppHandle app = tracker.window.app();
  auto system = system_view(app);
  // A system or cursor that cannot be read leaves the dwell as it is, so one failed read does not
  // restart the wait.
  if (!system) return false;
  auto cursor = system->input.query_cursor();
  if (!cursor) return false;
  const double px = cursor->x, py = cursor->y;
  auto monitor = monitor_at_point(system->displays, px, py);
  if (!monitor || !in_zone(*monitor, settings.edge, px, py)) {
    if (s.zone_key) {
      log_info(kRootTarget, "[EDGE_TOUCH][RUST] dwell cancelled: pointer left edge zone (monitor=" +
                                *s.zone_key + ")");
    }
    // Clearing `fired` here is what permits the next activation: a pointer that rests on in the
    // zone gets no second one.
    s.dwell_started_at.reset();
    s.fired = false;
    s.zone_key.reset();
    return false;
  }
  const SteadyTime now = app.runtime().time().steady_now();
  // Made from the monitor's bounds, such as "0:0:1000:600", so a changed resolution counts as a
  // new monitor just as another screen does.
  const std::string key = std::to_string(monitor->x) + ":" + std::to_string(monitor->y) + ":" +
                          std::to_string(monitor->width) + ":" + std::to_string(monitor->height);
  // An empty key equals no string, so the first tick in a zone comes here too. The dwell counts
  // from the tick that sees the pointer, not from its arrival, which can be up to one period
  // earlier.
  if (s.zone_key != key) {
    s.zone_key = key;
    s.dwell_started_at = now;
    s.fired = false;
    log_info(kRootTarget, "[EDGE_TOUCH][RUST] dwell started: monitor=" + key +
                              " edge=" + debug_text(settings.edge) +
                              " dwell_ms=" + std::to_string(settings.dwell_ms));
  }
  if (s.fired) return false;
  if (!s.dwell_started_at) s.dwell_started_at = now;
  // The bounds also make the cast to a signed number below exact, whatever was stored.
  const std::uint64_t dwell = std::clamp(settings.dwell_ms, kMinDwellMs, kMaxDwellMs);
  const std::int64_t elapsed = ms_between(*s.dwell_started_at, now);
  // With 500 ms and a tick each 50 ms, the tick that starts the dwell sees 0, the ninth after it
  // 450, and the tenth 500, which goes on.
  if (elapsed < static_cast<std::int64_t>(dwell)) return false;
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] dwell ready: monitor=" + key + " edge=" +
                            debug_text(settings.edge) + " elapsed_ms=" + std::to_string(elapsed));
  // Asked only once the dwell is complete. Setting `fired` uses up the stay: when the full-screen
  // application closes, the pointer must still leave the zone and return before the strip can
  // come.
  if (foreground_fullscreen_state(*system) == ForegroundKind::FullScreen) {
    s.dwell_started_at.reset();
    s.fired = true;
    log_info(kRootTarget, "[EDGE_TOUCH][RUST] activation suppressed: fullscreen foreground window");
    return false;
  }
  auto main = app.window("main");
  // Here and on a failed activation `fired` stays false and the start time is kept, so the next
  // tick tries again at once.
  if (!main) return false;
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] invoking native activation");
  if (auto activated = activate_edge_touch_strip(*main, *monitor, key, settings.edge); !activated) {
    framework::log_debug(kRootTarget, "Failed to activate Edge Touch: " + activated.error());
    return false;
  }
  // Success includes the case where the chat-sized panel was open and nothing was changed; that
  // stay counts as handled as well.
  s.fired = true;
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] Edge Touch activated on monitor " + key + " at edge " +
                            debug_text(settings.edge));
  return true;
}

// How a switch judges the pointer: by a change only, made whatever, or as if it had been outside.
enum class Judge { OnChange, Always, FromOutside };

// On the main thread, where every switch is made in the order asked. `p` is where the pointer is.
void switch_click_through(Tracker& tracker, platform::Point p, Judge judge) {
  std::lock_guard lock(tracker.switch_mu);
  // The activation has just made the strip interactive. Taking the pointer as outside means that a
  // pointer not over the strip is no change, and the strip keeps accepting presses until the
  // pointer has entered and left it. This comes before the early returns, so it holds even if the
  // window's bounds cannot be read now.
  if (judge == Judge::FromOutside) {
    tracker.pointer_inside = false;
    tracker.judged = true;
  }
  const framework::AppHandle app = tracker.window.app();
  auto windows = app.platform().native_windows();
  // The job may have been queued before a stop, so `stopped` is looked at again here.
  if (!windows || tracker.stopped) return;
  auto rect = own_window_rect(tracker.window, *windows);
  if (!rect) return;
  // Worked in double, so that subtracting coordinates far apart cannot overflow an integer.
  const double px = p.x, py = p.y;
  const double rx = px - rect->x, ry = py - rect->y;
  // Inclusive at both ends, unlike the edge zone: for a 200 x 100 panel at (400, 200), (600, 300)
  // is inside and (601, 300) outside.
  const bool inside = rx >= 0 && rx <= rect->width && ry >= 0 && ry <= rect->height;
  // The very first judgement always passes, because until then `pointer_inside` says nothing about
  // how the window is really set. Later ones pass only when the side changes, which also keeps the
  // output to one line per crossing.
  if (judge != Judge::Always && tracker.judged && inside == tracker.pointer_inside) return;
  const std::string time = clock_text(app.runtime().time().system_now());
  const std::string mouse = "Mouse (" + whole(px) + ", " + whole(py) + ")";
  const std::string rel = " | Rel: (" + whole(rx) + ", " + whole(ry) + ")";
  if (inside) {
    write_output(app, "[" + time + "] [EDGE_TOUCH][RUST] 🖱️ ENTER: " + mouse +
                          " Entered Overlay (" + whole(rect->width) + "x" + whole(rect->height) +
                          ")" + rel);
  } else {
    write_output(app, "[" + time + "] [EDGE_TOUCH][RUST] 🖱️ LEAVE: " + mouse +
                          " Left Overlay. Make Click-Through." + rel);
  }
  (void)tracker.window.set_ignore_cursor_events(!inside);
  tracker.pointer_inside = inside;
  tracker.judged = true;
}

// A tick's switch, for where the system says the pointer is. It waits for the main thread, so
// that ticks never pile up behind a busy one.
void switch_on_main(const std::shared_ptr<Tracker>& tracker, Judge judge) {
  tracker->window.app().run_on_main([tracker, judge] {
    // The cursor is read inside the job, so the switch uses the position at the time it runs, not
    // the one when the tick asked.
    if (auto cursor = tracker->input->query_cursor())
      switch_click_through(*tracker, *cursor, judge);
  });
}

// x goes in the upper half, y in the lower. The step through 32 unsigned bits keeps a negative y
// from spreading its sign into x: (2, -10) becomes 0x00000002FFFFFFF6. Negative coordinates occur
// on monitors left of or above the primary.
std::uint64_t pack(platform::Point p) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) << 32) |
         static_cast<std::uint32_t>(p.y);
}

// The reverse of pack: each half goes back through a signed 32-bit number, so 0xFFFFFFF6 is -10
// again.
platform::Point unpack(std::uint64_t v) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(v))};
}

// The system routes a press by the windows' click-through as it stands when the press is handled:
// the switch asked here, as the move that brings the pointer passes, is on the main thread's queue
// before that press comes, where a tick would come up to 50 ms late. The hook must not wait for the
// main thread (it may itself be sending input).
bool on_pointer(const std::weak_ptr<Tracker>& weak, const platform::MouseInput& mouse) {
  if (mouse.action != platform::MouseAction::Move && mouse.action != platform::MouseAction::Down)
    return false;
  auto tracker = weak.lock();
  if (!tracker || tracker->stopped) return false;
  // Stamped even when a switch is already queued, since the tick uses it to decide whether to
  // leave the switch to the hook.
  tracker->pointer_seen_at =
      tracker->window.app().runtime().time().steady_now().time_since_epoch().count();
  // Stored before the flag is tested: if a job is still pending, that job has yet to read the
  // point and will find this one, so the last move is not lost.
  tracker->pointer_seen_where = pack(mouse.position);
  if (tracker->hook_switch_queued.exchange(true)) return false;
  tracker->window.app().main_executor()([tracker] {
    // Cleared before the point is read. The other way round, a move arriving between the two would
    // see the flag set, queue nothing, and have its point missed.
    tracker->hook_switch_queued = false;
    switch_click_through(*tracker, unpack(tracker->pointer_seen_where.load()), Judge::OnChange);
  });
  return false;
}

void tick(const std::shared_ptr<Tracker>& tracker) {
  std::lock_guard lock(tracker->tick_mu);
  if (tracker->stopped) return;
  // One copy serves the whole tick; an update made meanwhile takes effect at the next.
  const SurfaceAccessSettings settings = surface_access(tracker->window.app());
  TrackerState& s = tracker->state;
  const bool first = !s.last_settings;
  const bool mode_changed = first || s.last_settings->mode != settings.mode;
  const bool edge_changed = first || s.last_settings->edge != settings.edge;
  if (first || *s.last_settings != settings) {
    log_info(kRootTarget, std::string("[EDGE_TOUCH][RUST] tracker settings changed: mode=") +
                              debug_text(settings.mode) + " edge=" + debug_text(settings.edge) +
                              " dwell_ms=" + std::to_string(settings.dwell_ms));
  }
  // A new dwell time alone resets nothing: 300 ms into a dwell of 500, a change to 200 lets the
  // next tick activate.
  if (mode_changed || edge_changed) {
    log_info(kRootTarget, "[EDGE_TOUCH][RUST] edge detection state reset: mode_changed=" +
                              bool_text(mode_changed) + " edge_changed=" + bool_text(edge_changed));
    s.dwell_started_at.reset();
    s.fired = false;
    s.zone_key.reset();
  }
  // Stored only after the comparisons above, which need the previous tick's settings.
  s.last_settings = settings;
  const bool activated = settings.mode == SurfaceMode::EdgeTouch && detect_edge(*tracker, settings);
  // The system's cursor can lag the hook's event by a moment: a tick just after one leaves the
  // switch to it, and judges for itself a pointer that stands still while the panel moves.
  const auto now = tracker->window.app().runtime().time().steady_now().time_since_epoch();
  // Half of the 50 ms period: after a hook event 10 ms ago the tick leaves the switch alone, after
  // one 30 ms ago it judges for itself.
  const auto half = std::chrono::duration_cast<std::chrono::nanoseconds>(kTrackingPeriod) / 2;
  const std::int64_t seen = tracker->pointer_seen_at.load();
  // The lowest value stands for "no event yet" and is tested first, because subtracting it would
  // overflow.
  const bool hooked =
      seen != std::numeric_limits<std::int64_t>::min() && now.count() - seen < half.count();
  // A mode change re-applies the switch even if the pointer stayed on the same side. It cannot
  // hide an activation, as the reset above makes the dwell start at 0 in this tick. An activation
  // in turn goes before the hook test, so its switch is made even just after a move.
  if (mode_changed && !first)
    switch_on_main(tracker, Judge::Always);
  else if (activated)
    switch_on_main(tracker, Judge::FromOutside);
  else if (!hooked)
    switch_on_main(tracker, Judge::OnChange);
}

Result<std::string> text_at(const Json& value, const char* key) {
  if (!value.is_string()) {
    return fail("invalid type: " + framework::args::describe_json(value) +
                ", expected a string for `" + key + "`");
  }
  return value.get<std::string>();
}

}  // namespace

const char* debug_text(SurfaceMode mode) {
  return mode == SurfaceMode::EdgeTouch ? "EdgeTouch" : "Floating";
}

const char* debug_text(SurfaceEdge edge) {
  // Indexed by the enum's value, so the order must follow the declaration of SurfaceEdge; the same
  // holds for to_text.
  static constexpr const char* kNames[] = {"Bottom", "Top", "Left", "Right"};
  return kNames[static_cast<int>(edge)];
}

// The spelling used in JSON and in the activation event. The reader matches against it as well, so
// what to_json writes can be read back.
const char* to_text(SurfaceEdge edge) {
  static constexpr const char* kNames[] = {"bottom", "top", "left", "right"};
  return kNames[static_cast<int>(edge)];
}

std::string debug_text(const SurfaceAccessSettings& settings) {
  return std::string("SurfaceAccessSettings { mode: ") + debug_text(settings.mode) +
         ", edge: " + debug_text(settings.edge) +
         ", dwell_ms: " + std::to_string(settings.dwell_ms) + " }";
}

// Finds the three parts in either form, then checks mode, edge and dwell in that order and reports
// only the first error: with mode "hover" and edge "middle", the text is about "hover".
Result<SurfaceAccessSettings> surface_access_from_json(const Json& value) {
  const Json* mode = nullptr;
  const Json* edge = nullptr;
  const Json* dwell = nullptr;
  if (value.is_array()) {
    if (value.size() != 3) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct SurfaceAccessSettings with 3 elements");
    }
    mode = &value[0];
    edge = &value[1];
    dwell = &value[2];
  } else if (value.is_object()) {
    // Presence is checked first because `value` is const: looking up an absent key with [] is not
    // allowed there and would not insert one.
    for (const char* key : {"mode", "edge", "dwellMs"}) {
      if (!value.contains(key)) return fail(std::string("missing field `") + key + "`");
    }
    mode = &value["mode"];
    edge = &value["edge"];
    dwell = &value["dwellMs"];
  } else {
    return fail("invalid type: " + framework::args::describe_json(value) +
                ", expected struct SurfaceAccessSettings");
  }
  SurfaceAccessSettings out;
  auto mode_text = text_at(*mode, "mode");
  if (!mode_text) return fail(mode_text.error());
  if (*mode_text == "edge-touch") {
    out.mode = SurfaceMode::EdgeTouch;
  } else if (*mode_text == "floating") {
    out.mode = SurfaceMode::Floating;
  } else {
    return fail("unknown variant `" + *mode_text + "`, expected `edge-touch` or `floating`");
  }
  auto edge_text = text_at(*edge, "edge");
  if (!edge_text) return fail(edge_text.error());
  static constexpr SurfaceEdge kEdges[] = {SurfaceEdge::Bottom, SurfaceEdge::Top, SurfaceEdge::Left,
                                           SurfaceEdge::Right};
  bool known = false;
  for (SurfaceEdge e : kEdges) {
    if (*edge_text == to_text(e)) {
      out.edge = e;
      known = true;
    }
  }
  if (!known) {
    return fail("unknown variant `" + *edge_text +
                "`, expected one of `bottom`, `top`, `left`, `right`");
  }
  // The JSON library keeps signed and unsigned integers apart, and a number built from a C++ int
  // is signed. So 1200 passes in either form, while -5 and 2.5 are refused.
  if (!dwell->is_number_unsigned() &&
      !(dwell->is_number_integer() && dwell->get<std::int64_t>() >= 0)) {
    return fail("invalid type: " + framework::args::describe_json(*dwell) +
                ", expected an unsigned integer for `dwellMs`");
  }
  // Not clamped here: 0 is read as 0, and update_surface_access raises it to 200 when storing.
  out.dwell_ms = dwell->get<std::uint64_t>();
  return out;
}

Json to_json(const SurfaceAccessSettings& settings) {
  return Json{{"mode", settings.mode == SurfaceMode::EdgeTouch ? "edge-touch" : "floating"},
              {"edge", to_text(settings.edge)},
              {"dwellMs", settings.dwell_ms}};
}

SurfaceAccessSettings surface_access(const framework::AppHandle& app) {
  auto& state = surface_state(app);
  std::lock_guard lock(state.settings_mu);
  return state.settings;
}

void update_surface_access(const framework::AppHandle& app, SurfaceAccessSettings settings) {
  // 0 is stored as 200 and 5000 as 2000; the log line shows the clamped value.
  settings.dwell_ms = std::clamp(settings.dwell_ms, kMinDwellMs, kMaxDwellMs);
  auto& state = surface_state(app);
  SurfaceAccessSettings old;
  {
    std::lock_guard lock(state.settings_mu);
    // Read and replaced under one lock, so that with concurrent updates each log line shows a
    // change that really took place.
    old = std::exchange(state.settings, settings);
  }
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] surface access settings updated: " + debug_text(old) +
                            " -> " + debug_text(settings));
}

void start_mouse_tracking(const framework::AppHandle& app, const framework::Window& window) {
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] mouse tracking start requested");
  auto& state = surface_state(app);
  auto tracker = std::make_shared<Tracker>(window);
  tracker->input = app.platform().input();
  // Without an input service no loop starts, and an earlier one is left as it was.
  if (!tracker->input) return;
  // The tracker owns the input and the input holds the hook, so a strong reference in the callback
  // would keep both alive in a circle.
  std::weak_ptr<Tracker> weak = tracker;
  tracker->mouse_hook = tracker->input->add_mouse_hook(
      [weak](const platform::MouseInput& mouse) { return on_pointer(weak, mouse); });
  std::shared_ptr<Tracker> previous;
  {
    // The new tracker is published before its timer exists, so a stop from another thread can
    // already find it; the check at the end of this function covers that case.
    std::lock_guard lock(state.tracking_mu);
    previous = std::exchange(state.tracking, tracker);
  }
  stop(previous);
  auto timer = app.runtime().every(kTrackingPeriod, [weak] {
    if (auto t = weak.lock()) tick(t);
  });
  std::lock_guard lock(tracker->tick_mu);
  tracker->timer = timer;
  // Stopped while the timer was being made: its first tick may already have come and gone.
  if (tracker->stopped) timer.cancel();
}

void stop_mouse_tracking(const framework::AppHandle& app) {
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] mouse tracking stop requested");
  auto& state = surface_state(app);
  std::shared_ptr<Tracker> running;
  {
    std::lock_guard lock(state.tracking_mu);
    // Taken out under the lock and stopped outside it. With no loop running this is null, which
    // stop accepts.
    running = std::exchange(state.tracking, nullptr);
  }
  stop(running);
}

bool mouse_tracking_running(const framework::AppHandle& app) {
  auto& state = surface_state(app);
  std::lock_guard lock(state.tracking_mu);
  return state.tracking && !state.tracking->stopped;
}

// An empty function brings back standard output. A line being written at that moment may still go
// to the old sink.
void set_tracking_output(const framework::AppHandle& app, std::function<void(std::string)> sink) {
  auto& state = surface_state(app);
  std::lock_guard lock(state.output_mu);
  state.output = std::move(sink);
}

Result<> activate_edge_touch_strip(const framework::Window& window, const MonitorInfo& monitor,
                                   const std::string& key, SurfaceEdge edge) {
  const framework::AppHandle app = window.app();
  auto& time = app.runtime().time();
  const SteadyTime started = time.steady_now();
  const auto elapsed = [&] { return std::to_string(ms_between(started, time.steady_now())); };
  const CssSize before = requested_panel_size(app);
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] native activation started: monitor=" + key +
                            " edge=" + debug_text(edge) +
                            " compact_expected=" + bool_text(panel_is_compact(before)));
  // Tested before anything is changed, so an open chat keeps its size, place and focus.
  if (!panel_is_compact(requested_panel_size(app))) {
    log_info(kRootTarget,
             "[EDGE_TOUCH][RUST] native activation ignored: chat-sized surface is already active "
             "(elapsed_ms=" +
                 elapsed() + ")");
    return {};
  }
  // Set before the physical size is queried: the strip's size reaches that query only through this
  // stored request.
  set_requested_panel_size(app, kStripSize);
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] compact strip footprint selected: 96x18 CSS px");
  if (auto* access = app.try_state<CoreAccess>(); access && access->suppress_after_edge_touch)
    access->suppress_after_edge_touch(time.steady_now());
  auto size = panel_target_physical_size(window);
  if (!size) return fail(std::move(size.error()));
  using platform::round_half_away;
  using platform::saturate_i32;
  // Centred on the monitor: 96 wide on one 800 wide at x 1000 gives 1000 + 704 * 0.5 = 1352. Taken
  // as double, a strip wider than the monitor gives a negative offset instead of wrapping round.
  const std::int32_t x = saturate_i32(round_half_away(
      monitor.x + (static_cast<double>(monitor.width) - static_cast<double>(size->width)) * 0.5));
  // Flush with the bottom: 18 high on a monitor 600 high at y 0 gives 582.
  const std::int32_t y = saturate_i32(round_half_away(
      static_cast<double>(monitor.y) + monitor.height - static_cast<double>(size->height)));
  // SetWindowPos(HWND_TOPMOST, SWP_SHOWWINDOW | SWP_NOACTIVATE) as one placement.
  if (!window.set_position(platform::Point{x, y}) || !window.set_size(*size) ||
      !window.raise_topmost() || !window.show_inactive()) {
    // The calls stop at the first that fails, and earlier ones are not undone; the one message
    // covers all four.
    return fail("Failed to pin Edge Touch strip above the taskbar");
  }
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] compact strip positioned flush to monitor bottom");
  (void)window.set_ignore_cursor_events(false);
  // The strip is asked to accept the pointer before this. Unlike that call and the focus request,
  // whose results are dropped, a failure here ends the activation with no event sent.
  if (auto shown = window.show(); !shown) return fail(std::move(shown.error()));
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] compact strip shown and made interactive");
  (void)window.set_focus();
  log_info(kRootTarget, "[EDGE_TOUCH][RUST] focus requested before activation event");
  // Sent last, when the strip is in place and shown. It carries the edge that was dwelled on,
  // although the strip itself sits at the bottom.
  if (auto emitted = app.emit("edge-touch-activated", Json{{"edge", to_text(edge)}}); !emitted)
    return fail(std::move(emitted.error()));
  log_info(kRootTarget,
           "[EDGE_TOUCH][RUST] native activation event emitted (elapsed_ms=" + elapsed() + ")");
  return {};
}

}  // namespace tarvex::window_manager
