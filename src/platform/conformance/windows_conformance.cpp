// Monitors and top-level windows as both back-ends must describe them.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/conformance/conformance.hpp"
#include "platform/displays.hpp"
#include "platform/native_windows.hpp"

namespace tarvex::platform::conformance {
namespace {

// Checks a back-end's monitors and windows against each other instead of against fixed values,
// since the desktop differs from machine to machine. SetUp builds a new back-end for each test and
// takes its two services. One test compares the monitor list with the primary-screen and point
// queries; the other opens a real window, checks what is said of it, closes it and expects the
// same handle to be refused.
class WindowsConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    displays_ = backend_.services.displays();
    windows_ = backend_.services.native_windows();
    // A fatal failure in SetUp keeps the test body from running, so the tests use both pointers
    // unchecked.
    ASSERT_TRUE(displays_ && windows_);
  }

  // Members are destroyed in reverse order, so the service pointers are released before the
  // back-end they came from.
  Backend backend_;
  std::shared_ptr<Displays> displays_;
  std::shared_ptr<NativeWindows> windows_;
};

TEST_F(WindowsConformance, OnePrimaryMonitorAtTheOriginWithItsWorkAreaInside) {
  const auto monitors = displays_->enum_monitors();
  ASSERT_FALSE(monitors.empty());
  std::vector<Monitor> primaries;
  for (auto handle : monitors) {
    auto info = displays_->monitor_info(handle);
    ASSERT_TRUE(info) << info.error();
    EXPECT_GT(info->bounds.width, 0u);
    EXPECT_GE(info->scale_factor, 1.0);
    // The work area's corner must lie inside and its size may not exceed the monitor's; a taskbar
    // makes it smaller.
    EXPECT_TRUE(info->bounds.contains({info->work_area.x, info->work_area.y}));
    EXPECT_LE(info->work_area.width, info->bounds.width);
    EXPECT_LE(info->work_area.height, info->bounds.height);
    if (info->primary) primaries.push_back(*info);
    // A point inside a monitor finds that monitor.
    EXPECT_EQ(displays_->monitor_from_point({info->bounds.x + 1, info->bounds.y + 1}), handle);
  }
  // Fatal, because the lines below index primaries[0].
  ASSERT_EQ(primaries.size(), 1u);
  EXPECT_EQ(primaries[0].bounds.x, 0);
  EXPECT_EQ(primaries[0].bounds.y, 0);
  EXPECT_EQ(displays_->primary_screen_size(),
            (Size{primaries[0].bounds.width, primaries[0].bounds.height}));
  auto work = displays_->primary_work_area();
  ASSERT_TRUE(work) << work.error();
  EXPECT_EQ(*work, primaries[0].work_area);
  // Far outside every monitor: the nearest one, never none.
  auto far = displays_->monitor_from_point({-100000, -100000});
  ASSERT_TRUE(far);
  EXPECT_NE(std::find(monitors.begin(), monitors.end(), *far), monitors.end());
}

TEST_F(WindowsConformance, AWindowIsDescribedUntilItCloses) {
  const Rect bounds{40, 50, 300, 200};
  const std::u16string title = u"Tarvex conformance \u2713";
  auto window = open_window(backend_, "Tarvex conformance \u2713", bounds);
  ASSERT_TRUE(window);
  // Copied out, as the handle is still needed after the window object is gone.
  const NativeWindow h = window->handle();
  EXPECT_TRUE(windows_->is_window(h));
  EXPECT_EQ(windows_->window_rect(h), bounds);
  EXPECT_EQ(windows_->window_text(h, 256), title);
  // A buffer of five units keeps four and the ending zero.
  EXPECT_EQ(windows_->window_text(h, 5), title.substr(0, 4));
  auto cls = windows_->class_name(h, 256);
  ASSERT_TRUE(cls);
  EXPECT_FALSE(cls->empty());
  EXPECT_EQ(windows_->root_ancestor(h), h);
  EXPECT_EQ(windows_->window_process_id(h), windows_->current_process_id());
  auto monitor = displays_->monitor_from_window(h);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor, displays_->monitor_from_point({bounds.x + 10, bounds.y + 10}));
  // The point is the window's centre, (190, 150). A child window may be what lies there, so its
  // root is compared, not the handle itself.
  auto under = windows_->window_from_point({bounds.x + 150, bounds.y + 100});
  ASSERT_TRUE(under);
  EXPECT_EQ(windows_->root_ancestor(*under), h);
  auto name = windows_->process_base_name(windows_->current_process_id(), 260);
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());

  // Closes the window. From here the queries must report absence in their own way: false, nullopt,
  // an empty text or process id 0.
  window.reset();
  EXPECT_FALSE(windows_->is_window(h));
  EXPECT_EQ(windows_->window_rect(h), std::nullopt);
  EXPECT_EQ(windows_->window_text(h, 256), u"");
  EXPECT_EQ(windows_->window_process_id(h), 0u);
  EXPECT_EQ(windows_->root_ancestor(h), std::nullopt);
  EXPECT_EQ(displays_->monitor_from_window(h), std::nullopt);
}

}  // namespace
}  // namespace tarvex::platform::conformance
