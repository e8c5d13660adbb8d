// This program's own windows and the monitors, as both back-ends must keep and report them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/conformance/conformance.hpp"
#include "platform/desktop.hpp"
#include "platform/displays.hpp"
#include "platform/numeric.hpp"

namespace tarvex::platform::conformance {
namespace {

// An event together with the thread its callback ran on. Comparing that thread with the test's own
// shows whether a setter delivered the event on the calling thread.
struct Seen {
  WindowEvent event;
  std::thread::id thread;
};

// Each test drives desktop_ and checks the result from two sides: the state read back through
// props(), and the events the subscription has put in seen_. Windows made through make() are
// destroyed in TearDown, so a test need not clean up after itself.
class DesktopConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    desktop_ = backend_.services.desktop();
    displays_ = backend_.services.displays();
    ASSERT_TRUE(desktop_ && displays_);
    auto primary = desktop_->primary_monitor();
    ASSERT_TRUE(primary);
    primary_ = *primary;
    // A real desktop always has another window to pass the activation to (the shell's, at
    // least): without one, the system leaves a minimised or hidden window active.
    backdrop_ = open_window(backend_, "Desktop conformance backdrop", Rect{1500, 700, 200, 150});
    ASSERT_TRUE(backdrop_);
    // Subscribed after the backdrop is open, so opening it leaves nothing in the record. The
    // callback holds a bare `this` and may run on another thread, so it appends under mu_ and has
    // to be unsubscribed before the fixture goes.
    subscription_ = desktop_->subscribe([this](const WindowEvent& e) {
      std::lock_guard lock(mu_);
      seen_.push_back(Seen{e, std::this_thread::get_id()});
    });
  }
  // Unsubscribing comes first, so that destroying the windows below adds nothing to the record.
  void TearDown() override {
    desktop_->unsubscribe(subscription_);
    // A test may have destroyed a window itself and its id is still listed here, so a refused
    // destroy is expected and its result is dropped.
    for (WindowId id : made_) (void)desktop_->destroy(id);
    // Gone before the record it writes to: the desktop delivers what is still on its way.
    backdrop_.reset();
    desktop_.reset();
    displays_.reset();
    backend_ = Backend{};
  }

  // A visible window on the primary monitor that does not take the focus.
  static WindowSpec spec(const std::string& label) {
    // Position and size are logical, while WindowProps reports physical values, so tests compare
    // against px() and len() of the same numbers.
    WindowSpec s;
    s.label = label;
    // The check mark lies outside ASCII, so reading the title back also covers its text encoding.
    s.title = "Desktop conformance \u2713";
    s.position = LogicalPoint{120, 90};
    s.inner_size = LogicalSize{420, 260};
    // Tests that want the focus ask for it themselves. With this off, a new window should add no
    // Focused event of its own to the counts.
    s.focused = false;
    return s;
  }
  // On failure this records a test failure and returns 0, which the tests treat as no window. A
  // good id is remembered for TearDown before the caller sees it.
  WindowId make(const WindowSpec& s) {
    auto id = desktop_->create_window(s);
    EXPECT_TRUE(id) << id.error();
    if (!id) return 0;
    made_.push_back(*id);
    return *id;
  }
  // Each call takes a new snapshot, so a test has to call it again after every change. A missing
  // window fails the test but yields default properties, which lets the remaining checks run
  // without reading an empty optional.
  WindowProps props(WindowId id) const {
    auto p = desktop_->window(id);
    EXPECT_TRUE(p) << "window " << id << " is gone";
    return p.value_or(WindowProps{});
  }
  // The primary monitor's scale factor applies because spec() places its windows there.
  std::int32_t px(double logical) const {
    return physical_coordinate(logical, primary_.scale_factor);
  }
  std::uint32_t len(double logical) const {
    return physical_length(logical, primary_.scale_factor);
  }

  // Returns a copy in order of arrival, taken under the lock. Events that come later do not show
  // up in it, so a test that waits has to call this again on each poll.
  std::vector<Seen> seen(WindowId id, WindowEventKind kind) const {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.event.id == id && s.event.kind == kind) out.push_back(s);
    return out;
  }
  // How many Focused events the window had, gaining or losing the focus.
  std::size_t focus_events(WindowId id, bool gained) const {
    // seen() takes mu_ and releases it before the counting starts. The mutex is not recursive, so
    // no caller may hold it here.
    auto all = seen(id, WindowEventKind::Focused);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const Seen& s) { return s.event.focused == gained; }));
  }
  // Called once the set-up of a test is done, so that the counts that follow start from zero.
  void forget_events() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

  Backend backend_;
  std::shared_ptr<Desktop> desktop_;
  std::shared_ptr<Displays> displays_;
  Monitor primary_;
  std::unique_ptr<TestWindow> backdrop_;
  std::uint64_t subscription_ = 0;
  std::vector<WindowId> made_;
  // Mutable because the const readers lock it too.
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// The two interfaces must agree on the monitors and also on their order, since whole vectors are
// compared. Exactly one monitor may be marked primary.
TEST_F(DesktopConformance, MonitorsAreTheDisplaysMonitors) {
  std::vector<Monitor> expected;
  for (MonitorHandle h : displays_->enum_monitors()) {
    auto info = displays_->monitor_info(h);
    ASSERT_TRUE(info) << info.error();
    expected.push_back(*info);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(desktop_->monitors(), expected);
  ASSERT_EQ(std::count_if(expected.begin(), expected.end(), [](auto& m) { return m.primary; }), 1);
  EXPECT_TRUE(primary_.primary);
  EXPECT_EQ(primary_.work_area, displays_->primary_work_area().value_or(Rect{}));
}

// Each case changes one or two fields of the common spec and then checks all the properties, so a
// flag that disturbs another one is caught as well.
TEST_F(DesktopConformance, AWindowReadsBackTheSpecItWasMadeWith) {
  struct Case {
    const char* what;
    std::function<void(WindowSpec&)> change;
  };
  const Case cases[] = {
      {"plain", [](WindowSpec&) {}},
      {"without a frame", [](WindowSpec& s) { s.decorations = false; }},
      {"of a fixed size", [](WindowSpec& s) { s.resizable = false; }},
      {"without a frame, of a fixed size",
       [](WindowSpec& s) { s.decorations = false, s.resizable = false; }},
      {"always on top", [](WindowSpec& s) { s.always_on_top = true; }},
      {"off the taskbar", [](WindowSpec& s) { s.skip_taskbar = true; }},
      {"that takes no focus", [](WindowSpec& s) { s.focusable = false; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The windows of earlier cases stay open until TearDown, so each gets its own label: spec-0
    // for the plain case up to spec-6 for the one that takes no focus.
    WindowSpec s = spec("spec-" + std::to_string(n++));
    c.change(s);
    const WindowId id = make(s);
    ASSERT_NE(id, 0u);
    const WindowProps p = props(id);
    EXPECT_EQ(p.label, s.label);
    EXPECT_EQ(p.title, s.title);
    EXPECT_EQ(p.outer_position, (Point{px(120), px(90)}));
    EXPECT_EQ(p.inner_size, (Size{len(420), len(260)}));
    // The spec gives the size of the client area. A frame therefore has to make the outer size
    // larger in both directions, and without one the two sizes are equal.
    if (s.decorations) {
      EXPECT_GT(p.outer_size.width, p.inner_size.width);
      EXPECT_GT(p.outer_size.height, p.inner_size.height);
    } else {
      EXPECT_EQ(p.outer_size, p.inner_size);
    }
    EXPECT_TRUE(p.visible);
    EXPECT_FALSE(p.minimized);
    EXPECT_EQ(p.decorations, s.decorations);
    EXPECT_EQ(p.resizable, s.resizable);
    EXPECT_EQ(p.always_on_top, s.always_on_top);
    EXPECT_EQ(p.skip_taskbar, s.skip_taskbar);
    EXPECT_EQ(p.focusable, s.focusable);
    EXPECT_FALSE(p.ignore_cursor_events);
    EXPECT_EQ(desktop_->monitor_of(id), primary_);
    auto all = desktop_->windows();
    EXPECT_NE(std::find(all.begin(), all.end(), id), all.end());
  }
}

TEST_F(DesktopConformance, AWindowWithoutAPositionIsCentredInTheWorkArea) {
  WindowSpec s = spec("centred");
  s.position.reset();
  const WindowId id = make(s);
  const WindowProps p = props(id);
  const Rect& a = primary_.work_area;
  // The outer size is centred, frame included. Widening to 64 bits first keeps the difference
  // negative, not wrapped, for a window larger than the work area. With a work area at x 0 of
  // width 1920 and a window 436 wide, the left edge is (1920 - 436) / 2 = 742.
  EXPECT_EQ(p.outer_position.x,
            a.x + (static_cast<std::int64_t>(a.width) - p.outer_size.width) / 2);
  EXPECT_EQ(p.outer_position.y,
            a.y + (static_cast<std::int64_t>(a.height) - p.outer_size.height) / 2);
  // Moved away and centred again, it comes back to the same place.
  ASSERT_TRUE(desktop_->set_outer_position(id, {30, 40}));
  ASSERT_TRUE(desktop_->center(id));
  EXPECT_EQ(props(id).outer_position, p.outer_position);
}

TEST_F(DesktopConformance, ShowHideAndMinimiseRoundTrip) {
  WindowSpec s = spec("shown");
  s.visible = false;
  const WindowId id = make(s);
  // Read while the window is still hidden and untouched, this is the placement every later step is
  // compared with.
  const WindowProps made = props(id);
  EXPECT_FALSE(made.visible);
  EXPECT_FALSE(made.minimized);

  ASSERT_TRUE(desktop_->show_inactive(id));
  EXPECT_TRUE(props(id).visible);
  EXPECT_FALSE(props(id).focused);
  ASSERT_TRUE(desktop_->hide(id));
  EXPECT_FALSE(props(id).visible);
  ASSERT_TRUE(desktop_->show(id));
  EXPECT_TRUE(props(id).visible);
  EXPECT_FALSE(props(id).minimized);

  ASSERT_TRUE(desktop_->minimize(id));
  WindowProps p = props(id);
  // Minimised and visible are separate flags: a minimised window still counts as visible, and only
  // hide() clears that.
  EXPECT_TRUE(p.minimized);
  EXPECT_TRUE(p.visible);
  EXPECT_FALSE(p.focused);
  // A minimised window keeps the place it is restored to.
  EXPECT_EQ(p.outer_position, made.outer_position);
  EXPECT_EQ(p.inner_size, made.inner_size);
  ASSERT_TRUE(desktop_->unminimize(id));
  p = props(id);
  EXPECT_FALSE(p.minimized);
  EXPECT_TRUE(p.visible);
  EXPECT_EQ(p.outer_position, made.outer_position);
  EXPECT_EQ(p.inner_size, made.inner_size);

  // Minimised and restored while hidden, it stays hidden and takes no focus.
  ASSERT_TRUE(desktop_->hide(id));
  // The earlier show and restore may have raised Focused events. Clearing them lets the zero
  // counts at the end speak for the hidden steps alone.
  forget_events();
  ASSERT_TRUE(desktop_->minimize(id));
  p = props(id);
  EXPECT_FALSE(p.visible);
  EXPECT_TRUE(p.minimized);
  // Showing a minimised window does not restore it, so both flags are set here. It takes
  // unminimize() to clear the second one.
  ASSERT_TRUE(desktop_->show_inactive(id));
  p = props(id);
  EXPECT_TRUE(p.visible);
  EXPECT_TRUE(p.minimized);
  ASSERT_TRUE(desktop_->hide(id));
  ASSERT_TRUE(desktop_->unminimize(id));
  p = props(id);
  EXPECT_FALSE(p.visible);
  EXPECT_FALSE(p.minimized);
  EXPECT_EQ(p.outer_position, made.outer_position);
  EXPECT_EQ(focus_events(id, true), 0u);
  EXPECT_TRUE(seen(id, WindowEventKind::Moved).empty());
}

// The steps build on one another: each starts from the size and position the last one left, and
// the final count of Resized events covers them all.
TEST_F(DesktopConformance, PlacementSettersReadBackAndRaiseTheirEventsBeforeReturning) {
  const WindowId id = make(spec("placed"));
  forget_events();
  const auto me = std::this_thread::get_id();

  ASSERT_TRUE(desktop_->set_outer_position(id, {200, 150}));
  EXPECT_EQ(props(id).outer_position, (Point{200, 150}));
  // Read straight after the setter, without eventually(): the event has to be recorded by the time
  // the call returns, and on this same thread.
  auto moved = seen(id, WindowEventKind::Moved);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].event.position, (Point{200, 150}));
  EXPECT_EQ(moved[0].event.label, "placed");
  EXPECT_EQ(moved[0].thread, me);
  // Where it already is: no move.
  ASSERT_TRUE(desktop_->set_outer_position(id, {200, 150}));
  EXPECT_EQ(seen(id, WindowEventKind::Moved).size(), 1u);

  ASSERT_TRUE(desktop_->set_inner_size(id, {500, 320}));
  WindowProps p = props(id);
  EXPECT_EQ(p.inner_size, (Size{500, 320}));
  EXPECT_EQ(p.outer_position, (Point{200, 150}));
  auto resized = seen(id, WindowEventKind::Resized);
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].event.size, (Size{500, 320}));
  EXPECT_EQ(resized[0].thread, me);
  // Resizing keeps the outer corner in place, so the Moved count is still the one from the first
  // step.
  EXPECT_EQ(seen(id, WindowEventKind::Moved).size(), 1u);
  // A zero width is refused, and the refusal must raise no event, as the total at the end shows.
  EXPECT_FALSE(desktop_->set_inner_size(id, {0, 10}));

  // The minimum holds against the setter, and a larger one grows the window.
  ASSERT_TRUE(desktop_->set_min_inner_size(id, Size{450, 300}));
  EXPECT_EQ(props(id).min_inner_size, (Size{450, 300}));
  // 100x100 is below the minimum of 450x300, so the call succeeds and the window takes the
  // minimum.
  ASSERT_TRUE(desktop_->set_inner_size(id, {100, 100}));
  EXPECT_EQ(props(id).inner_size, (Size{450, 300}));
  ASSERT_TRUE(desktop_->set_min_inner_size(id, Size{600, 400}));
  EXPECT_EQ(props(id).inner_size, (Size{600, 400}));
  // Clearing the minimum has to come before the next call, since 300x200 would otherwise be held
  // at 600x400.
  ASSERT_TRUE(desktop_->set_min_inner_size(id, std::nullopt));
  ASSERT_TRUE(desktop_->set_inner_size(id, {300, 200}));
  EXPECT_EQ(props(id).inner_size, (Size{300, 200}));
  EXPECT_EQ(props(id).min_inner_size, std::nullopt);

  ASSERT_TRUE(desktop_->set_title(id, "Renamed \u00e9"));
  EXPECT_EQ(props(id).title, "Renamed \u00e9");

  // A frame comes and goes around the same client area, at the same corner.
  ASSERT_TRUE(desktop_->set_decorations(id, false));
  p = props(id);
  EXPECT_FALSE(p.decorations);
  EXPECT_EQ(p.inner_size, (Size{300, 200}));
  EXPECT_EQ(p.outer_size, p.inner_size);
  EXPECT_EQ(p.outer_position, (Point{200, 150}));
  ASSERT_TRUE(desktop_->set_decorations(id, true));
  p = props(id);
  EXPECT_TRUE(p.decorations);
  EXPECT_EQ(p.inner_size, (Size{300, 200}));
  EXPECT_GT(p.outer_size.height, p.inner_size.height);
  ASSERT_TRUE(desktop_->set_resizable(id, false));
  p = props(id);
  EXPECT_FALSE(p.resizable);
  EXPECT_EQ(p.inner_size, (Size{300, 200}));
  // The other steps leave the client area as it was and so add nothing: setting a minimum of
  // 450x300 on a 500x320 window, toggling the frame, and fixing the size.
  EXPECT_EQ(seen(id, WindowEventKind::Resized).size(), 4u);  // 500x320, 450x300, 600x400, 300x200
}

// Asking to close leaves the window alive, and only destroy() ends it. From then on its id is
// dead: lookups give nothing and calls on it return failure.
TEST_F(DesktopConformance, RequestCloseOnlyAsksAndDestroyEnds) {
  const WindowId id = make(spec("closing"));
  forget_events();
  ASSERT_TRUE(desktop_->request_close(id));
  auto asked = seen(id, WindowEventKind::CloseRequested);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].event.label, "closing");
  EXPECT_EQ(asked[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(desktop_->window(id));
  EXPECT_TRUE(seen(id, WindowEventKind::Destroyed).empty());

  ASSERT_TRUE(desktop_->destroy(id));
  auto gone = seen(id, WindowEventKind::Destroyed);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].event.label, "closing");
  EXPECT_EQ(gone[0].thread, std::this_thread::get_id());
  EXPECT_EQ(desktop_->window(id), std::nullopt);
  auto all = desktop_->windows();
  EXPECT_EQ(std::find(all.begin(), all.end(), id), all.end());
  EXPECT_EQ(desktop_->monitor_of(id), std::nullopt);
  EXPECT_FALSE(desktop_->show(id));
  EXPECT_FALSE(desktop_->request_close(id));
  EXPECT_FALSE(desktop_->destroy(id));
  // Still one, so the refused request on the dead id raised no event.
  EXPECT_EQ(seen(id, WindowEventKind::CloseRequested).size(), 1u);
}

// These changes start outside any call of the program, so the events are polled for, and the
// thread they arrive on is not checked.
TEST_F(DesktopConformance, WhatTheUserDoesRaisesTheSameEvents) {
  const WindowId id = make(spec("dragged"));
  forget_events();
  user_move(backend_, id, {260, 210});
  ASSERT_TRUE(eventually([&] { return !seen(id, WindowEventKind::Moved).empty(); }));
  // A drag may report several positions on its way, so the last event is the one that has to carry
  // the final place.
  EXPECT_EQ(seen(id, WindowEventKind::Moved).back().event.position, (Point{260, 210}));
  EXPECT_EQ(props(id).outer_position, (Point{260, 210}));

  // The close box only asks, as request_close does.
  user_close(backend_, id);
  ASSERT_TRUE(eventually([&] { return !seen(id, WindowEventKind::CloseRequested).empty(); }));
  EXPECT_EQ(seen(id, WindowEventKind::CloseRequested)[0].event.label, "dragged");
  EXPECT_TRUE(desktop_->window(id));
  EXPECT_TRUE(seen(id, WindowEventKind::Destroyed).empty());
}

TEST_F(DesktopConformance, DroppedFilesAndANewThemeReachTheWindow) {
  const WindowId id = make(spec("dropped"));
  const std::vector<std::string> paths{"C:\\Users\\Public\\notes \u00e9.txt",
                                       "C:\\Users\\Public\\report.pdf"};
  user_drop(backend_, id, paths);
  ASSERT_TRUE(eventually([&] { return !seen(id, WindowEventKind::FileDrop).empty(); }));
  auto dropped = seen(id, WindowEventKind::FileDrop);
  // Both files arrive in one event, in the order they were dropped, not in one event each.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].event.paths, paths);
  EXPECT_EQ(dropped[0].event.label, "dropped");

  user_switch_theme(backend_, id);
  ASSERT_TRUE(eventually([&] { return !seen(id, WindowEventKind::ThemeChanged).empty(); }));
  auto themed = seen(id, WindowEventKind::ThemeChanged);
  ASSERT_EQ(themed.size(), 1u);
  // The theme in force on the machine is not known to the test, so either name is accepted.
  EXPECT_TRUE(themed[0].event.theme == "light" || themed[0].event.theme == "dark")
      << themed[0].event.theme;
}

TEST_F(DesktopConformance, StackingTaskbarAndClickThroughReadBack) {
  const WindowId id = make(spec("stacked"));
  const WindowId other = make(spec("other"));
  // Kept to show that leaving the taskbar and coming back to it does not change the client size.
  const Size inner = props(id).inner_size;
  ASSERT_TRUE(desktop_->set_always_on_top(id, true));
  EXPECT_TRUE(props(id).always_on_top);
  ASSERT_TRUE(desktop_->set_always_on_top(id, false));
  EXPECT_FALSE(props(id).always_on_top);

  ASSERT_TRUE(desktop_->set_skip_taskbar(id, true));
  WindowProps p = props(id);
  EXPECT_TRUE(p.skip_taskbar);
  EXPECT_TRUE(p.visible);
  EXPECT_EQ(p.inner_size, inner);
  ASSERT_TRUE(desktop_->set_skip_taskbar(id, false));
  EXPECT_FALSE(props(id).skip_taskbar);

  ASSERT_TRUE(desktop_->set_ignore_cursor_events(id, true));
  EXPECT_TRUE(props(id).ignore_cursor_events);
  ASSERT_TRUE(desktop_->set_ignore_cursor_events(id, false));
  EXPECT_FALSE(props(id).ignore_cursor_events);
  EXPECT_TRUE(props(id).visible);

  // Raised to the top-most band, without the focus.
  forget_events();
  ASSERT_TRUE(desktop_->raise_topmost(other));
  // A larger z_order is nearer the top. Only the order of the two windows is compared, never the
  // values themselves.
  EXPECT_GT(props(other).z_order, props(id).z_order);
  EXPECT_TRUE(props(other).always_on_top);
  // The other window is already in the top-most band, so this one has to go above it within that
  // band, not merely join it.
  ASSERT_TRUE(desktop_->raise_topmost(id));
  EXPECT_GT(props(id).z_order, props(other).z_order);
  EXPECT_FALSE(props(id).focused);
  EXPECT_EQ(focus_events(id, true) + focus_events(other, true), 0u);
}

// Follows the focus through a chain of steps where each relies on who held it before. The counts
// are exact, so a duplicate event fails as surely as a missing one.
TEST_F(DesktopConformance, FocusFollowsCreationFocusShowAndHide) {
  WindowSpec first = spec("first");
  first.focused = true;
  const WindowId a = make(first);
  // Made with the focus: the event came before create_window returned.
  EXPECT_TRUE(props(a).focused);
  EXPECT_EQ(focus_events(a, true), 1u);
  const WindowId b = make(spec("second"));
  EXPECT_FALSE(props(b).focused);
  EXPECT_TRUE(props(a).focused);

  ASSERT_TRUE(desktop_->set_focus(b));
  EXPECT_TRUE(props(b).focused);
  EXPECT_FALSE(props(a).focused);
  EXPECT_EQ(focus_events(b, true), 1u);
  EXPECT_EQ(focus_events(a, false), 1u);

  ASSERT_TRUE(desktop_->hide(b));
  EXPECT_FALSE(props(b).focused);
  EXPECT_EQ(focus_events(b, false), 1u);
  // Hidden, minimised or unfocusable windows are not given the focus.
  ASSERT_TRUE(desktop_->set_focus(b));
  EXPECT_FALSE(props(b).focused);
  ASSERT_TRUE(desktop_->show(b));
  EXPECT_TRUE(props(b).focused);
  ASSERT_TRUE(desktop_->minimize(b));
  EXPECT_FALSE(props(b).focused);
  ASSERT_TRUE(desktop_->set_focus(b));
  EXPECT_FALSE(props(b).focused);
  WindowSpec aside = spec("aside");
  aside.focusable = false;
  const WindowId c = make(aside);
  ASSERT_TRUE(desktop_->set_focus(c));
  EXPECT_FALSE(props(c).focused);
  EXPECT_EQ(focus_events(c, true), 0u);

  // Shown without activation, a window leaves the focus where it is.
  ASSERT_TRUE(desktop_->set_focus(a));
  ASSERT_TRUE(props(a).focused);
  WindowSpec later = spec("later");
  later.visible = false;
  const WindowId d = make(later);
  ASSERT_TRUE(desktop_->show_inactive(d));
  EXPECT_FALSE(props(d).focused);
  EXPECT_TRUE(props(a).focused);
  EXPECT_EQ(focus_events(d, true), 0u);

  // Destroyed with the focus, it loses it first.
  forget_events();
  ASSERT_TRUE(desktop_->destroy(a));
  // The event is still found after the window is gone, because seen() filters recorded events by
  // id and does not ask the desktop.
  EXPECT_EQ(focus_events(a, false), 1u);
}

}  // namespace
}  // namespace tarvex::platform::conformance
