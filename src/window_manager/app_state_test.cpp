// Tests of the shared application state: initial values, the timing rules on virtual time, the
// icon cache and the stop handles.
#include "window_manager/app_state.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarvex::window_manager {
namespace {

using namespace std::chrono_literals;

class AppStateTest : public ::testing::Test {
 protected:
  SteadyTime now() const { return time_.steady_now(); }
  void advance(Duration d) { time_.advance(d); }
  VirtualTime time_;
  std::shared_ptr<AppState> state_ = default_app_state();
};

TEST_F(AppStateTest, FreshStartHasTheInitialValues) {
  EXPECT_EQ(state_->panel_position.get(), "bottom-center");
  EXPECT_FALSE(state_->action_mode.load());
  EXPECT_FALSE(state_->paste_target.get());
  EXPECT_FALSE(state_->screenshot_target.get());
  EXPECT_FALSE(state_->paste_target_key.get());
  EXPECT_FALSE(state_->last_selected_text.get());
  EXPECT_FALSE(state_->bubble_timer.get());
  EXPECT_FALSE(state_->last_target_capture.get());
  EXPECT_FALSE(state_->move_save_suppressed_until.get());
  EXPECT_FALSE(state_->fullscreen_hide_suppressed_until.get());
  EXPECT_EQ(state_->icon_cache->lock().size(), 0u);
}

TEST_F(AppStateTest, PastePathSkipsACaptureLessThan500MsOld) {
  EXPECT_TRUE(state_->claim_capture_for_paste(now()));
  const auto first = now();
  advance(200ms);
  EXPECT_FALSE(state_->claim_capture_for_paste(now()));
  EXPECT_EQ(state_->last_target_capture.get(), first);
  advance(299ms);
  EXPECT_FALSE(state_->claim_capture_for_paste(now()));
  advance(1ms);  // exactly 500 ms: no longer fresh
  EXPECT_TRUE(state_->claim_capture_for_paste(now()));
  EXPECT_EQ(state_->last_target_capture.get(), now());
}

TEST_F(AppStateTest, DictationStartSkipsACapture100MsOldOrLess) {
  EXPECT_TRUE(state_->claim_capture_for_paste(now()));
  advance(80ms);
  EXPECT_FALSE(state_->claim_capture_on_start(now()));
  advance(20ms);  // exactly 100 ms: still fresh
  EXPECT_FALSE(state_->claim_capture_on_start(now()));
  advance(50ms);
  EXPECT_TRUE(state_->claim_capture_on_start(now()));
  EXPECT_EQ(state_->last_target_capture.get(), now());
}

TEST_F(AppStateTest, ConcurrentPasteClaimsAtOneMomentLetExactlyOneThrough) {
  const auto at = now();
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) winners += state_->claim_capture_for_paste(at);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST_F(AppStateTest, EdgeTouchDeadlines) {
  state_->suppress_after_edge_touch(now());
  advance(500ms);
  EXPECT_TRUE(state_->move_save_suppressed(now()));
  advance(500ms);
  EXPECT_FALSE(state_->move_save_suppressed(now()));
  EXPECT_FALSE(state_->move_save_suppressed_until.get());  // cleared once passed

  EXPECT_TRUE(state_->fullscreen_hide_suppressed(now(), false));
  advance(7s);
  // Passed, but it keeps suppressing while the panel stays visible, and ends once it is hidden.
  EXPECT_TRUE(state_->fullscreen_hide_suppressed(now(), true));
  EXPECT_TRUE(state_->fullscreen_hide_suppressed_until.get());
  EXPECT_FALSE(state_->fullscreen_hide_suppressed(now(), false));
  EXPECT_FALSE(state_->fullscreen_hide_suppressed_until.get());
}

TEST_F(AppStateTest, StoredScreenshotTargetFallsBackToThePasteTarget) {
  EXPECT_FALSE(state_->stored_screenshot_or_paste_target());
  state_->paste_target.set(11);
  EXPECT_EQ(state_->stored_screenshot_or_paste_target(), 11);
  state_->screenshot_target.set(22);
  EXPECT_EQ(state_->stored_screenshot_or_paste_target(), 22);
}

TEST_F(AppStateTest, IconCacheNeverSharesAnIconUnderTheUnknownNameOrAReusedHandle) {
  auto cache = state_->icon_cache;  // a second reference, as a blocking task holds it
  const IconCache::Owner notepad{"notepad.exe", 7}, unknown{IconCache::kUnknownProcess, 8};
  {
    auto held = cache->lock();
    held.store(101, notepad, "ICON-A");
    held.store(202, unknown, "ICON-B");
    held.store(303, IconCache::Owner{"", 9}, "ICON-C");
    held.store(404, IconCache::Owner{"player.exe", 10}, "");  // a window without an icon
  }
  auto held = cache->lock();
  EXPECT_TRUE(held.contains("hwnd:101"));
  EXPECT_TRUE(held.contains("notepad.exe"));
  EXPECT_TRUE(held.contains("hwnd:202"));
  EXPECT_FALSE(held.contains("Unknown"));
  EXPECT_FALSE(held.contains("player.exe"));
  EXPECT_EQ(held.size(), 5u);
  // Another window of a known process shares its icon; an unknown one does not.
  EXPECT_EQ(held.find(999, {"notepad.exe", 11}), "ICON-A");
  EXPECT_EQ(held.find(202, unknown), "ICON-B");
  EXPECT_FALSE(held.find(998, unknown));
  EXPECT_EQ(held.find(404, {"player.exe", 10}), "");
  // A handle value the system gave to another program's window: its entries are not its own.
  EXPECT_EQ(held.find(202, notepad), "ICON-A");
  EXPECT_FALSE(held.find(404, {"player.exe", 12}));
  EXPECT_FALSE(held.find(101, {"editor.exe", 7}));
}

TEST_F(AppStateTest, IconCacheKeepsOnlyTheMostRecentlyUsedEntries) {
  auto held = state_->icon_cache->lock();
  for (std::int64_t h = 1; h <= static_cast<std::int64_t>(IconCache::kCapacity); ++h)
    held.store(h, IconCache::Owner{"", 0}, "I");
  EXPECT_EQ(held.find(1, {"", 0}), "I");  // used: now the most recent
  held.store(100000, IconCache::Owner{"", 0}, "J");
  EXPECT_EQ(held.size(), IconCache::kCapacity);
  EXPECT_TRUE(held.contains("hwnd:1"));
  EXPECT_FALSE(held.contains("hwnd:2"));  // the least recently used went
}

}  // namespace
}  // namespace tarvex::window_manager
