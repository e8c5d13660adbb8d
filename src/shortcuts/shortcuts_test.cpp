// The hot-key registration and dispatch on a simulated system: what each key sequence dispatches,
// replacing the set with rollback, the saved set across a restart, and a release the system lost.
#include "shortcuts/shortcuts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/log.hpp"
#include "shortcuts/shortcuts_test_app.hpp"

namespace tarvex::shortcuts {
namespace {

using testing::letter;
using testing::ShortcutsApp;
using List = std::vector<std::string>;
using platform::mod::kAlt;
using platform::mod::kControl;
using platform::mod::kShift;
const std::uint16_t kCtrl = platform::vk::kLControl, kAltKey = platform::vk::kLMenu,
                    kShiftKey = platform::vk::kLShift, kSpace = platform::vk::kSpace;

class ShortcutsTest : public ShortcutsApp {};

TEST_F(ShortcutsTest, KeySequencesGiveTheirDispatches) {
  framework::LogCapture logs;
  struct Case {
    const char* what;
    std::function<void()> keys;
    List expected;
  } cases[] = {
      {"voice: press and release",
       [&] { chord({kCtrl}, kSpace); },
       {"voice_recording+", "voice_recording-"}},
      {"voice held: one press",
       [&] { chord({kCtrl}, kSpace, 5); },
       {"voice_recording+", "voice_recording-"}},
      {"chat",
       [&] {
         chord({kCtrl, kAltKey}, letter('A'));
       },
       {"chat+", "chat-"}},
      {"action bubble, modifiers in either order",
       [&] {
         chord({kAltKey, kCtrl}, letter('X'));
       },
       {"action_bubble+", "action_bubble-"}},
      {"region screenshot",
       [&] {
         chord({kCtrl, kShiftKey}, letter('S'));
       },
       {"region_screenshot+", "region_screenshot-"}},
      {"screenshot history",
       [&] {
         chord({kCtrl, kAltKey}, letter('S'));
       },
       {"screenshot_history+", "screenshot_history-"}},
      {"an extra modifier is another combination",
       [&] {
         chord({kCtrl, kShiftKey}, kSpace);
       },
       {}},
      {"a modifier short", [&] { chord({kAltKey}, letter('A')); }, {}},
      {"the key alone", [&] { chord({}, kSpace); }, {}},
      {"two in a row",
       [&] {
         chord({kCtrl}, kSpace);
         chord({kCtrl, kShiftKey}, letter('S'));
       },
       {"voice_recording+", "voice_recording-", "region_screenshot+", "region_screenshot-"}},
  };
  for (const auto& c : cases) {
    c.keys();
    EXPECT_EQ(settle(), c.expected) << c.what;
  }
  // Voice acts on both; the others on release only: one line each for their taps above.
  EXPECT_EQ(logs.count(framework::LogLevel::Info, "🎙️ Voice recording key pressed"), 3u);
  EXPECT_EQ(logs.count(framework::LogLevel::Info, "🎙️ Voice recording key released"), 3u);
  EXPECT_EQ(logs.count(framework::LogLevel::Info, "💭 Chat shortcut triggered"), 1u);
  EXPECT_EQ(
      logs.count(framework::LogLevel::Info, "📷 Region screenshot shortcut triggered (clipboard)"),
      2u);
  EXPECT_EQ(logs.count(framework::LogLevel::Info, "📷 Screenshot history shortcut triggered"), 1u);
  EXPECT_EQ(logs.count(framework::LogLevel::Info, "💬 Action bubble shortcut triggered"), 1u);
  auto shown = page().wait_for("global-shortcut");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->payload, Json("assistant-mode"));
  // Hot keys are the program's: the focused editor never typed the S of Ctrl+Shift+S.
  auto editor = world().editor(*world().first_editor());
  EXPECT_EQ(editor->state().text.find('S'), std::string::npos);
}

TEST_F(ShortcutsTest, ReplacingTheSetValidatesRegistersAndRollsBack) {
  auto& system = *world().hotkeys();
  // The unchanged defaults: all six given back and taken again.
  auto same = call("update_shortcuts", {{"shortcuts", Json::object()}});
  ASSERT_TRUE(same.ok) << same.value;
  EXPECT_EQ(system.registered().size(), 6u);

  struct Bad {
    Json shortcuts;
    std::string error;
  } bads[] = {
      {{{"chat", "Ctrl+Foo"}}, "Invalid shortcut 'chat' (Ctrl+Foo): Unsupported key: foo"},
      {{{"chat", "ctrl+alt+q"}, {"context_capture", "Alt+Ctrl+Q"}},
       "Shortcut conflict: 'context_capture' (Alt+Ctrl+Q) duplicates 'chat' (ctrl+alt+q)"},
      {"Ctrl+Space",
       "invalid args `shortcuts` for command `update_shortcuts`: invalid type: string "
       "\"Ctrl+Space\", expected struct AppShortcuts"},
  };
  for (const auto& b : bads) {
    auto r = call("update_shortcuts", {{"shortcuts", b.shortcuts}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json(b.error));
  }

  // Another program holds Ctrl+Alt+T: the new set is refused whole and the old one works again.
  system.hold_for_other_program(kControl | kAlt, letter('T'));
  auto taken = call("update_shortcuts", {{"shortcuts", {"F1", "F2", "Ctrl+Alt+T"}}});
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.value,
            Json("Failed to register shortcut 'chat' (Ctrl+Alt+T): hot key already registered "
                 "(error 1409)"));
  EXPECT_EQ(call("get_shortcuts").value, Json::parse(write_shortcuts_json({}).dump()));
  EXPECT_EQ(system.registered().size(), 6u);
  chord({kCtrl}, kSpace);
  key(platform::vk::kF1, true), key(platform::vk::kF1, false);  // not registered after all
  EXPECT_EQ(settle(), (List{"voice_recording+", "voice_recording-"}));

  // An array of two: the first two kinds change, the other four are the defaults.
  auto two = call("update_shortcuts", {{"shortcuts", {"F1", "Ctrl+Alt+'"}}});
  ASSERT_TRUE(two.ok) << two.value;
  Json expected = Json::parse(write_shortcuts_json({}).dump());
  expected["voice_recording"] = "F1";
  expected["action_bubble"] = "Ctrl+Alt+'";
  EXPECT_EQ(call("get_shortcuts").value, expected);
  chord({kCtrl}, kSpace);  // the old voice key is free again: nothing
  chord({}, platform::vk::kF1);
  EXPECT_EQ(settle(), (List{"voice_recording+", "voice_recording-"}));

  // A registration fails and one old hot key cannot be taken back: logged, still listed.
  framework::LogCapture logs;
  system.fail_next_register("refused");
  system.fail_next_register("refused again");
  auto failed = call("update_shortcuts", {{"shortcuts", Json::object()}});
  EXPECT_EQ(failed.value,
            Json("Failed to register shortcut 'voice_recording' (Ctrl+Space): refused"));
  EXPECT_TRUE(
      logs.contains(framework::LogLevel::Error,
                    "🎹 Failed to restore old shortcut after registration failure: refused again"));
  EXPECT_EQ(system.registered().size(), 5u);
  chord({}, platform::vk::kF1);  // the one that stayed unregistered
  EXPECT_EQ(settle(), List{});
}

TEST_F(ShortcutsTest, EventsNotRegisteredAreDroppedAndChatNeedsMain) {
  framework::LogCapture logs;
  handle_hotkey_event(handle(), 0x90099, ShortcutState::Released);  // e.g. after a rollback
  ASSERT_TRUE(handle().window("main")->close());
  // The close is carried out by a task on the main loop; one behind it finds the window gone.
  handle().run_on_main([] {});
  ASSERT_FALSE(handle().window("main"));
  chord({kCtrl, kAltKey}, letter('A'));
  EXPECT_EQ(settle(), (List{"chat+", "chat-"}));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Info, "💭 Chat shortcut triggered"));
  EXPECT_TRUE(page().received().empty());
}

TEST_F(ShortcutsTest, ALostReleaseIsSynthesisedWhenTheKeyIsUp) {
  framework::LogCapture logs;
  world().hotkeys()->lose_next_release();
  key(kCtrl, true), key(kSpace, true);
  EXPECT_EQ(wait_for("voice_recording+"), List{});
  time().advance(kReleaseCheck);  // still held: nothing
  handle().runtime().wait_idle();
  key(kSpace, false), key(kCtrl, false);  // the system loses this release
  time().advance(kReleaseCheck);
  EXPECT_EQ(wait_for("voice_recording- key-state"), List{});
  EXPECT_TRUE(logs.contains(framework::LogLevel::Warn,
                            "🎹 The release of 'voice_recording' was not reported; its key is up"));
  time().advance(kReleaseCheck * 4);  // once only
  EXPECT_EQ(settle(), List{});
}

TEST_F(ShortcutsTest, AReleaseReportedAfterTheKeyStateOneIsActedOnOnce) {
  world().hotkeys()->lose_next_release();
  key(kCtrl, true), key(kSpace, true);
  EXPECT_EQ(wait_for("voice_recording+"), List{});
  key(kSpace, false), key(kCtrl, false);
  time().advance(kReleaseCheck);
  EXPECT_EQ(wait_for("voice_recording- key-state"), List{});
  // The system's own report, come in late as on busy cores.
  handle_hotkey_event(handle(), parse_key_combination("Ctrl+Space")->hotkey_id,
                      ShortcutState::Released);
  EXPECT_EQ(settle(), List{});
  chord({kCtrl}, kSpace);  // the next press and release are acted on as ever
  EXPECT_EQ(settle(), (List{"voice_recording+", "voice_recording-"}));
}

TEST_F(ShortcutsTest, TheUsersSetSurvivesARestart) {
  ASSERT_TRUE(call("update_shortcuts", {{"shortcuts", {{"chat", "Ctrl+Shift+Q"}}}}).ok);
  std::ifstream saved(data_dir() / "shortcuts.json");
  ASSERT_TRUE(saved);
  restart();
  EXPECT_EQ(call("get_shortcuts").value["chat"], "Ctrl+Shift+Q");
  chord({kCtrl, kShiftKey}, letter('Q'));
  EXPECT_EQ(settle(), (List{"chat+", "chat-"}));

  // A saved set that no longer registers (another program took a key) falls back to defaults.
  stop();
  {
    std::ofstream out(data_dir() / "shortcuts.json", std::ios::trunc);
    out << R"({"chat": "Ctrl+Shift+Q", "chat": "Ctrl+Shift+W"})";
  }
  framework::LogCapture logs;
  start();
  EXPECT_EQ(call("get_shortcuts").value["chat"], "Ctrl+Alt+A");
  EXPECT_TRUE(logs.contains(framework::LogLevel::Warn, "duplicate field `chat`"));
}

class NoHotKeysTest : public ShortcutsApp {
  void SetUp() override {
    start(/*init=*/false);
    world().hotkeys()->fail_next_create("no window");
    framework::LogCapture logs;
    handle().run_on_main([&] { ASSERT_TRUE(init_shortcuts_once(handle())); });
    EXPECT_TRUE(
        logs.contains(framework::LogLevel::Error, "Failed to create shortcut manager: no window"));
  }
};

TEST_F(NoHotKeysTest, CommandsSayNotInitializedAndTheDefaultsStand) {
  auto r = call("update_shortcuts", {{"shortcuts", Json::object()}});
  EXPECT_EQ(r.value, Json("Shortcut manager not initialized"));
  EXPECT_EQ(call("get_shortcuts").value, Json::parse(write_shortcuts_json({}).dump()));
  // A second start does nothing: it ran once.
  handle().run_on_main([&] { (void)init_shortcuts_once(handle()); });
  EXPECT_TRUE(world().hotkeys()->registered().empty());
}

}  // namespace
}  // namespace tarvex::shortcuts
