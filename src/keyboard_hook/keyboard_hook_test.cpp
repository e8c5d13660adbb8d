// The Quote-key hook on a simulated system: what each key sequence dispatches, alone and beside
// the hot keys, and a hook that cannot be installed.
#include "keyboard_hook/keyboard_hook.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "framework/log.hpp"
#include "shortcuts/shortcuts_test_app.hpp"

namespace tarvex::keyboard_hook {
namespace {

using shortcuts::testing::kVkQuote;
using shortcuts::testing::letter;
using List = std::vector<std::string>;
namespace vk = platform::vk;
// The shortcuts are matched on the side-neutral kControl, kMenu and kShift, so holding one of
// these left-hand keys on the simulated input has to count as holding its neutral key too.
const std::uint16_t kCtrl = vk::kLControl, kAlt = vk::kLMenu, kShift = vk::kLShift;

class HookTest : public shortcuts::testing::ShortcutsApp {
 protected:
  void SetUp() override {
    ShortcutsApp::SetUp();
    start_hook();
  }
  // The installed flag is set by the hook thread only after it has told the ports that it reports
  // Quote keys, so once this returns the hot keys already know to leave those combinations alone.
  void start_hook() {
    start_keyboard_hook(handle());
    // Bounded, so that a hook which never installs fails the assertion below instead of hanging
    // the run.
    for (int i = 0; i < 10000 && !keyboard_hook_installed(handle()); ++i)
      std::this_thread::yield();  // the hook thread installs on its own
    // A fatal failure here only leaves this helper, but since it happens during SetUp, googletest
    // then skips the test body.
    ASSERT_TRUE(keyboard_hook_installed(handle()));
  }
  void set(Json shortcuts) {
    auto r = call("update_shortcuts", {{"shortcuts", std::move(shortcuts)}});
    ASSERT_TRUE(r.ok) << r.value;
  }
};

TEST_F(HookTest, QuoteKeySequencesGiveTheirDispatches) {
  // In `expected`, + is a press and - a release, and the ending " hook" marks what came from the
  // hook rather than from a hot key. The held case shows why both are listed in order: a chord
  // with 2 repeats makes three key-downs and so three presses, yet the kind is remembered once and
  // released once.
  struct Case {
    const char* what;
    Json shortcuts;
    std::function<void()> keys;
    List expected;
  } cases[] = {
      {"Ctrl+' press and release, from the hook alone",
       {{"voice_recording", "Ctrl+'"}},
       [&] { chord({kCtrl}, kVkQuote); },
       {"voice_recording+ hook", "voice_recording- hook"}},
      {"Ctrl let go first: released all the same",
       {{"voice_recording", "Ctrl+'"}},
       [&] { key(kCtrl, true), key(kVkQuote, true), key(kCtrl, false), key(kVkQuote, false); },
       {"voice_recording+ hook", "voice_recording- hook"}},
      {"held: every key-down is a press",
       {{"voice_recording", "Ctrl+'"}},
       [&] { chord({kCtrl}, kVkQuote, 2); },
       {"voice_recording+ hook", "voice_recording+ hook", "voice_recording+ hook",
        "voice_recording- hook"}},
      {"Ctrl+Shift+' is not Ctrl+'",
       {{"voice_recording", "Ctrl+'"}},
       [&] {
         // The mask has ctrl and shift set, which no kind has exactly, and nothing was pressed
         // before, so the key-up has nothing to release either.
         chord({kCtrl, kShift}, kVkQuote);
       },
       {}},
      {"a lone Quote, only without modifiers",
       {{"chat", "Quote"}},
       [&] {
         // Only this first chord gives the empty mask that "Quote" asks for; the second has alt
         // set and must add nothing to the list.
         chord({}, kVkQuote);
         chord({kAlt}, kVkQuote);
       },
       {"chat+ hook", "chat- hook"}},
      {"each kind its own modifiers",
       {{"action_bubble", "Alt+'"}, {"chat", "Ctrl+'"}},
       [&] {
         // The release of this chord empties the remembered kinds, so the Alt chord after it
         // releases action_bubble alone and not chat again.
         chord({kCtrl}, kVkQuote);
         chord({kAlt}, kVkQuote);
       },
       {"chat+ hook", "chat- hook", "action_bubble+ hook", "action_bubble- hook"}},
      {"defaults: the hook never dispatches",
       Json::object(),
       [&] { chord({kCtrl}, kVkQuote); },
       {}},
      {"screenshot kinds are the hot keys' alone",
       {{"region_screenshot", "Ctrl+Alt+'"}},
       [&] {
         // The hook finds no kind for this mask, so both entries lack the " hook" ending: they
         // came through the hot key.
         chord({kCtrl, kAlt}, kVkQuote);
       },
       {"region_screenshot+", "region_screenshot-"}},
  };
  for (const auto& c : cases) {
    set(c.shortcuts);
    c.keys();
    // The hook only posts its dispatches to its own queue, so the list can be compared only after
    // settling.
    EXPECT_EQ(settle(), c.expected) << c.what;
  }
  // It only observes: every key went on to the system.
  EXPECT_GT(world().keyboard_hooks()->passed_on(), 40u);
  EXPECT_FALSE(input().key_down(kVkQuote));
}

TEST_F(HookTest, KeysTheHookSeesGoOnToTheFocusedWindow) {
  set({{"chat", "Ctrl+'"}});
  auto editor = world().editor(*world().first_editor());
  ASSERT_TRUE(world().desktop()->user_focus(*world().first_editor()));
  ASSERT_TRUE(editor->set_text(""));
  // A baseline, since the count runs on: the lone press and release below must add exactly 2.
  const auto before = world().keyboard_hooks()->passed_on();
  input().user_key({.vk = kVkQuote, .down = true, .text = "'"});  // no shortcut: typed
  input().user_key({.vk = kVkQuote, .down = false});
  EXPECT_EQ(world().keyboard_hooks()->passed_on(), before + 2);
  chord({kCtrl}, kVkQuote);  // a hot key as well: the system gives it to us, not the editor
  EXPECT_EQ(settle(), (List{"chat+ hook", "chat- hook"}));
  EXPECT_EQ(editor->state().text, "'");
}

// Does not start the hook in its set-up, so the test can arrange the failure before the first
// install.
class NoHookTest : public shortcuts::testing::ShortcutsApp {};

TEST_F(NoHookTest, AHookThatCannotBeInstalledLeavesTheHotKeys) {
  framework::LogCapture logs;
  world().keyboard_hooks()->fail_next_install("access denied");
  start_keyboard_hook(handle());
  // The install runs on the hook thread, so its warning arrives some time after the start call
  // returned.
  for (int i = 0; i < 100000 && !logs.contains(framework::LogLevel::Warn, "Keyboard hook"); ++i)
    std::this_thread::yield();
  EXPECT_TRUE(
      logs.contains(framework::LogLevel::Warn, "Keyboard hook failed to install: access denied"));
  // A failed install ends the thread before it claims the Quote keys, which is why the hot key
  // below still dispatches them.
  EXPECT_FALSE(keyboard_hook_installed(handle()));
  // The Quote combination still works, once, through its hot key.
  ASSERT_TRUE(call("update_shortcuts", {{"shortcuts", {{"voice_recording", "Ctrl+'"}}}}).ok);
  chord({kCtrl}, kVkQuote);
  EXPECT_EQ(settle(), (List{"voice_recording+", "voice_recording-"}));
}

}  // namespace
}  // namespace tarvex::keyboard_hook
