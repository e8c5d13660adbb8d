// The quick-actions and context-capture tasks on a simulated editor: what reaches the panel, what
// does not, and the user's clipboard when two captures overlap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "framework/testing/module_app.hpp"
#include "lib/ports.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "shortcuts/shortcut_tasks.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tarvex::shortcuts {
namespace {

using std::chrono::milliseconds;

TEST(ShortcutTasks, BlankMeansOnlyUnicodeWhiteSpace) {
  EXPECT_TRUE(blank(""));
  EXPECT_TRUE(blank(" \t\r\n"));
  EXPECT_TRUE(blank("\u00a0\u2003\u3000"));
  EXPECT_FALSE(blank("  a  "));
  EXPECT_FALSE(blank("\u200b"));  // a zero-width space is not white space
}

class TaskApp : public ::testing::Test {
 protected:
  TaskApp()
      : world_(make_world()),
        app_(framework::testing::ModuleApp::Options{
            .windows = {"main"}, .world = world_, .build = [this](framework::AppBuilder& b) {
              // The program's own captures, but for the paste target's, which is only counted.
              auto ports = lib::shortcut_ports(window_manager::default_app_state());
              ports->capture_active_window_for_paste = [this](const framework::AppHandle&) {
                ++paste_captures_;
                return Result<>{};
              };
              b.manage(ports);
            }}) {
    editor_ = world_->first_editor().value_or(0);
    app_.page().listen("toggle-quick-actions");
    app_.page().listen("context-capture-completed");
  }

  static std::shared_ptr<platform::sim::SimWorld> make_world() {
    auto w = platform::sim::SimWorld::create({{"apps",
                                               {{{"kind", "editor"},
                                                 {"title", "notes.txt - Text Editor"},
                                                 {"process", "notepad.exe"},
                                                 {"text", "  Hello world  "},
                                                 {"focused", true}}}},
                                              {"clipboard", {{"text", "the user's copy"}}}});
    EXPECT_TRUE(w) << w.error();
    return *w;
  }

  void select(int anchor, int caret, std::optional<std::string> text = std::nullopt) {
    Json action{{"type", "editor"}, {"window", editor_}, {"anchor", anchor}, {"caret", caret}};
    if (text) action["text"] = *text;
    auto done = world_->act(action);
    ASSERT_TRUE(done) << done.error();
  }
  // Virtual time runs on until the event comes or `limit` has passed; none when it never came.
  // The captures block on the virtual clock (key gaps, the copy's wait), so time is pushed on in
  // small steps without waiting for the runtime to be idle.
  // Virtual time runs on in 10 ms steps until the event comes: the captures' pauses pass with it,
  // while their work runs on real threads. The bound is on a hang, in real time.
  std::optional<framework::EventMessage> run_until(const std::string& event) {
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < hang) {
      if (auto got = app_.page().wait_for(event, milliseconds(2))) return got;
      app_.time().advance(milliseconds(10));
    }
    return std::nullopt;
  }
  // True when no such event came while virtual time ran `span` on.
  bool nothing_within(const std::string& event, milliseconds span) {
    for (milliseconds t{0}; t < span; t += milliseconds(10)) {
      if (app_.page().wait_for(event, milliseconds(2))) return false;
      app_.time().advance(milliseconds(10));
    }
    return !app_.page().wait_for(event, milliseconds(50));
  }

  std::shared_ptr<platform::sim::SimWorld> world_;
  framework::testing::ModuleApp app_;
  platform::WindowId editor_ = 0;
  std::atomic<int> paste_captures_{0};
};

TEST_F(TaskApp, QuickActionsOpenOnTheSelectionAsCapturedOrOnNothing) {
  struct Case {
    int anchor, caret;
    std::optional<std::string> text;
    Json expected;
  };
  const Case cases[] = {
      {0,
       15,
       std::nullopt,
       {{"content", "  Hello world  "},
        {"content_markdown", "  Hello world  "},
        {"isSelection", true}}},
      {3, 3, std::nullopt, {{"content", ""}, {"content_markdown", ""}, {"isSelection", false}}},
      {0, 3, "   x", {{"content", ""}, {"content_markdown", ""}, {"isSelection", false}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    select(c.anchor, c.caret, c.text);
    run_quick_actions_shortcut(app_.handle());
    app_.time().advance(milliseconds(290));
    EXPECT_FALSE(app_.page().wait_for("toggle-quick-actions", milliseconds(0)));  // 300 ms first
    auto got = run_until("toggle-quick-actions");
    ASSERT_TRUE(got) << c.anchor;
    EXPECT_EQ(got->payload, c.expected);
    EXPECT_EQ(got->target, "main");
    EXPECT_EQ(paste_captures_, ++n);
    EXPECT_TRUE(app_.handle().window("main")->props()->visible);
  }
  // The user's clipboard is back after every capture.
  EXPECT_EQ(world_->clipboard()->peek().text, "the user's copy");
}

TEST_F(TaskApp, ContextCaptureSendsASelectionWithItsWindowAndNothingElse) {
  select(2, 7);
  run_context_capture_shortcut(app_.handle());
  auto got = run_until("context-capture-completed");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload["text"], "Hello");
  EXPECT_EQ(got->payload["source"], "shortcut");
  EXPECT_EQ(got->payload["windowInfo"]["app_name"], "notepad.exe");
  EXPECT_EQ(got->payload["windowInfo"]["window_title"], "notes.txt - Text Editor");
  EXPECT_EQ(paste_captures_, 0);  // no paste target, no panel
  EXPECT_FALSE(app_.handle().window("main")->props()->visible);

  select(0, 2);  // only blanks
  run_context_capture_shortcut(app_.handle());
  EXPECT_TRUE(nothing_within("context-capture-completed", milliseconds(1500)));
  select(4, 4);
  run_context_capture_shortcut(app_.handle());
  EXPECT_TRUE(nothing_within("context-capture-completed", milliseconds(1500)));
  // Nothing in front: the window cannot be described.
  select(2, 7);
  ASSERT_TRUE(world_->act({{"type", "foreground"}, {"window", nullptr}}));
  run_context_capture_shortcut(app_.handle());
  EXPECT_TRUE(nothing_within("context-capture-completed", milliseconds(1500)));
}

TEST_F(TaskApp, OverlappingCapturesLeaveTheUsersClipboardAsItWas) {
  // Three releases in quick succession: their simulated copies would overlap, and one capture
  // would save another's copy as if it were the user's, were they not taken one at a time.
  select(2, 7);
  run_quick_actions_shortcut(app_.handle());
  run_context_capture_shortcut(app_.handle());
  run_context_capture_shortcut(app_.handle());
  auto first = run_until("context-capture-completed");
  auto second = run_until("context-capture-completed");
  auto quick = run_until("toggle-quick-actions");
  ASSERT_TRUE(first && second && quick);
  EXPECT_EQ(first->payload["text"], "Hello");
  EXPECT_EQ(second->payload["text"], "Hello");
  EXPECT_EQ(quick->payload["content"], "Hello");
  EXPECT_TRUE(nothing_within("never", milliseconds(1000)));
  EXPECT_EQ(world_->clipboard()->peek().text, "the user's copy");
}

TEST_F(TaskApp, WithoutThePanelNeitherTaskSendsAnything) {
  ASSERT_TRUE(app_.handle().window("main")->destroy());
  select(2, 7);
  run_quick_actions_shortcut(app_.handle());
  run_context_capture_shortcut(app_.handle());
  EXPECT_TRUE(nothing_within("toggle-quick-actions", milliseconds(1500)));
  EXPECT_TRUE(app_.page().received().empty());
  EXPECT_EQ(paste_captures_, 1);  // the quick-actions task still remembers the target
}

TEST(ShortcutPortsTest, EachKindReachesItsOwnPortAndNothingWithoutPorts) {
  std::mutex mu;
  std::vector<std::string> calls;
  auto note = [&](std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  };
  framework::testing::ModuleApp app(framework::testing::ModuleApp::Options{
      .windows = {"main"}, .build = [&](framework::AppBuilder& b) {
        auto ports = std::make_shared<ShortcutPorts>();
        ports->recording_key_press = [&](const framework::AppHandle&) { note("press"); };
        ports->recording_key_release = [&](const framework::AppHandle&) { note("release"); };
        ports->start_region_capture = [&](const framework::AppHandle&, ScreenshotFor purpose) {
          note(purpose == ScreenshotFor::History ? "region history" : "region clipboard");
        };
        ports->recover_panel = [&](const framework::Window& main, const std::string& reason) {
          note("recover " + main.label() + " " + reason);
        };
        b.manage(ports);
      }});
  const std::pair<std::string_view, ShortcutState> presses[] = {
      {"voice_recording", ShortcutState::Pressed},
      {"voice_recording", ShortcutState::Released},
      {"chat", ShortcutState::Pressed},
      {"chat", ShortcutState::Released},
      {"region_screenshot", ShortcutState::Released},
      {"screenshot_history", ShortcutState::Released},
  };
  for (const auto& [kind, state] : presses)
    dispatch_shortcut(app.handle(), kind, state, ShortcutSource::HotKey);
  app.settle();
  std::lock_guard lock(mu);
  // The two screenshots start as tasks of their own, in either order.
  EXPECT_THAT(calls,
              ::testing::UnorderedElementsAre("press", "release", "recover main chat-shortcut",
                                              "region clipboard", "region history"));
}

TEST(ShortcutPortsTest, WithoutPortsThePressesDoNothingButTheChatEvent) {
  framework::testing::ModuleApp app;
  app.page().listen("global-shortcut");
  for (std::string_view kind : {"voice_recording", "chat", "region_screenshot"})
    dispatch_shortcut(app.handle(), kind, ShortcutState::Released, ShortcutSource::HotKey);
  app.settle();
  auto got = app.page().wait_for("global-shortcut", milliseconds(0));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, Json("assistant-mode"));
}

}  // namespace
}  // namespace tarvex::shortcuts
