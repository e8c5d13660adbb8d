// The clipboard monitor on virtual time: user copies reported once each, in their best form; the
// program's own writes and password managers' copies never reported; the plain-text get and set.
#include "clipboard/monitor.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "clipboard/clipboard.hpp"
#include "platform/sim/sim_clipboard.hpp"

namespace tarvex::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimClipboard;

class MonitorTest : public ::testing::Test {
 protected:
  void start() {
    MonitorPorts ports;
    ports.clipboard = board_;
    ports.cursor = [this]() -> std::optional<platform::Point> { return cursor_; };
    ports.emit = [this](const Json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(payload);
    };
    slot_.start(runtime_, std::move(ports));
    runtime_.wait_idle();
  }
  // Lets `ms` of virtual time pass in 100 ms steps of the monitor.
  void pass(int ms) {
    for (int t = 0; t < ms; t += 100) {
      time_->advance(100ms);
      runtime_.wait_idle();
    }
  }
  void user_copies(const std::string& text) { ASSERT_TRUE(board_->write({.text = text})); }
  std::vector<std::string> contents() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e["content"].get<std::string>());
    return out;
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  std::shared_ptr<SimClipboard> board_ = std::make_shared<SimClipboard>();
  std::optional<platform::Point> cursor_ = platform::Point{640, 360};
  MonitorSlot slot_;
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  framework::Runtime runtime_{time_, 1, 1};
  std::mutex mu_;
  std::vector<Json> events_;
};

TEST_F(MonitorTest, UserCopiesAreReportedOurWritesAndSecretsAreNot) {
  user_copies("there at start");
  start();
  pass(300);
  EXPECT_TRUE(events().empty());  // the content present at start is the baseline

  user_copies("a");
  pass(100);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], (Json{{"content", "a"}, {"x", 640.0}, {"y", 360.0}}));

  user_copies("a");  // the same text again
  pass(100);
  user_copies("b");
  pass(100);
  user_copies("a");
  pass(100);
  user_copies("  \n\t ");  // blank: nothing, and "a" stays the last content
  pass(100);
  user_copies("a");
  pass(100);
  EXPECT_EQ(contents(), (std::vector<std::string>{"a", "b", "a"}));

  // A password manager's copy: never reported, never kept.
  ASSERT_TRUE(board_->write({.text = "hunter2"},
                            {{std::string(platform::kExcludeFromMonitorFormat), {}},
                             {std::string(platform::kCanIncludeInHistoryFormat), {0, 0, 0, 0}}}));
  pass(500);
  // A browser copy comes as Markdown.
  ASSERT_TRUE(board_->write({.text = "Title", .html = "<h1>Title</h1><p>Body <b>bold</b></p>"}));
  pass(100);
  EXPECT_EQ(contents().back(), "# Title\nBody **bold**");

  // An image copy of ours pauses for 750 ms; a paste of ours overlaps it, writing its text and
  // restoring the image before its own resume at 800 ms. One resume must not end both pauses.
  std::size_t before = events().size();
  slot_.pause_for(runtime_, kImageWritePause);
  ASSERT_TRUE(board_->write({.png = platform::Bytes{1, 2, 3}}));
  pass(300);
  MonitorPause paste = slot_.pause();
  ASSERT_TRUE(board_->write({.text = "pasted by us"}));
  pass(500);  // 800 ms: the image copy's resume has passed, the paste's has not
  EXPECT_EQ(slot_.current()->pauses(), 1u);
  ASSERT_TRUE(board_->write({.png = platform::Bytes{1, 2, 3}}));
  slot_.resume(paste);
  pass(500);
  EXPECT_EQ(events().size(), before);

  user_copies("after");
  pass(100);
  EXPECT_EQ(contents().back(), "after");
  for (const auto& c : contents()) EXPECT_EQ(c.find("hunter2"), std::string::npos);
  for (const auto& c : contents()) EXPECT_NE(c, "pasted by us");
}

TEST_F(MonitorTest, ChangesDuringAPauseAreComparedAfterIt) {
  start();
  MonitorPause paused = slot_.pause();
  user_copies("copied while paused");
  pass(500);
  EXPECT_TRUE(events().empty());
  slot_.resume(paused);
  pass(100);
  EXPECT_EQ(contents(), (std::vector<std::string>{"copied while paused"}));
  // Resuming more often than pausing does not let a later pause be skipped.
  slot_.resume(paused);
  MonitorPause again = slot_.pause();
  user_copies("x");
  pass(200);
  EXPECT_EQ(contents().size(), 1u);
  slot_.resume(again);
  pass(100);
  EXPECT_EQ(contents().back(), "x");
}

TEST_F(MonitorTest, BusyClipboardAndMissingPointer) {
  // Another application that listens too opens the clipboard first and keeps it open: each
  // read fails, the change waits.
  bool hold_once = true;
  board_->add_listener([&hold_once, board = board_.get()] {
    if (std::exchange(hold_once, false)) board->hold(7);
  });
  start();
  cursor_.reset();
  user_copies("not yet");
  pass(300);
  EXPECT_TRUE(events().empty());
  board_->release();
  pass(100);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], (Json{{"content", "not yet"}}));
  EXPECT_EQ(time_->pending(), 0u);  // read at last: no more retries
}

// Between changes the monitor waits for the clipboard's word: no timer, no read, whatever time
// passes; stopped, it no longer listens.
TEST_F(MonitorTest, WaitsForChangesWithoutPolling) {
  user_copies("before");
  start();
  const std::size_t opens = board_->open_attempts();
  pass(5000);
  EXPECT_EQ(time_->pending(), 0u);
  EXPECT_EQ(board_->open_attempts(), opens);
  user_copies("now");
  runtime_.wait_idle();  // no time passes: the change alone wakes it
  EXPECT_EQ(contents(), (std::vector<std::string>{"now"}));
  slot_.stop();
  user_copies("after the stop");
  runtime_.wait_idle();
  EXPECT_EQ(contents().size(), 1u);
  EXPECT_EQ(board_->listeners(), 0u);
}

TEST_F(MonitorTest, StopAndRestartTakeANewBaseline) {
  start();
  slot_.stop();
  user_copies("while stopped");
  pass(300);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(slot_.current(), nullptr);
  slot_.pause();  // nothing to pause
  start();
  pass(300);
  EXPECT_TRUE(events().empty());  // the new monitor's baseline
  auto first = slot_.current();
  start();  // replaced: the first monitor's loop ends
  EXPECT_NE(slot_.current(), first);
  user_copies("new");
  pass(300);
  EXPECT_EQ(contents(), (std::vector<std::string>{"new"}));
}

TEST_F(MonitorTest, SetTextIsReportedLikeACopy) {
  start();
  ASSERT_TRUE(set_clipboard_text(*board_, "from a page"));
  pass(100);
  EXPECT_EQ(contents(), (std::vector<std::string>{"from a page"}));
  EXPECT_EQ(get_clipboard_text(*board_), "from a page");
}

TEST(ClipboardText, RetriesAndErrors) {
  SimClipboard board;
  std::vector<std::chrono::milliseconds> slept;
  auto sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); };
  EXPECT_EQ(get_clipboard_text(board, sleep).error(), "The clipboard holds no text");
  board.fail_next("busy");
  board.fail_next("busy");
  ASSERT_TRUE(set_clipboard_text(board, "t\xC3\xA9xt", sleep));
  EXPECT_EQ(slept.size(), 2u);
  EXPECT_EQ(get_clipboard_text(board, sleep), "t\xC3\xA9xt");
  board.hold(1);
  slept.clear();
  EXPECT_EQ(get_clipboard_text(board, sleep).error(),
            "The clipboard is held by another application");
  EXPECT_EQ(slept.size(), static_cast<std::size_t>(kTextAttempts - 1));
  board.release();
  board.refuse_set(platform::kCfUnicodeText);
  EXPECT_EQ(set_clipboard_text(board, "x", sleep).error(),
            "Could not place the specified text to the clipboard");
}

}  // namespace
}  // namespace tarvex::clipboard
