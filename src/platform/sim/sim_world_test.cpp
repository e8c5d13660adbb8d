// The simulated system: input through hooks and hot keys to the focused editor, the clipboard,
// hit-testing clicks, the stage's picture and scripted actions.
#include "platform/sim/sim_world.hpp"
#include "platform/sim/sim_services.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>

#include "base/text.hpp"
#include "platform/backend.hpp"

namespace tarvex::platform::sim {
namespace {

// Every test starts from a fresh default world and drives it by two routes: act() plays the user's
// hand through the stage's scripted actions, and world->input()->send() plays the program
// injecting input. Both end at the focused window, so a test must give the editor the focus before
// it expects keys there. Results are then read from the editor's state, the clipboard or the
// stage's snapshot.
class WorldTest : public ::testing::Test {
 protected:
  // Relies on the empty scene opening one editor, or the optional read below would hold nothing.
  // The editor starts without the focus. A failed ASSERT here keeps the test body from running on
  // null members.
  void SetUp() override {
    auto w = SimWorld::create();
    ASSERT_TRUE(w) << w.error();
    world = *w;
    desk = world->desktop();
    editor_id = *world->first_editor();
    editor = world->editor(editor_id);
  }
  // A frameless window over 100..400 by 100..300, which overlaps the default editor. Creating it
  // takes the focus away from whatever had it. The checks are EXPECT because a fatal assertion
  // cannot be used in a function that returns a value.
  WindowId program_window(bool click_through = false) {
    WindowSpec spec;
    spec.label = "main";
    spec.position = LogicalPoint{100, 100};
    spec.inner_size = LogicalSize{300, 200};
    spec.decorations = false;
    auto id = desk->create_window(spec);
    EXPECT_TRUE(id);
    if (click_through) {
      EXPECT_TRUE(desk->set_ignore_cursor_events(*id, true));
    }
    return *id;
  }
  // The ASSERT leaves only this helper when an action is refused: the failure is recorded, but the
  // calling test goes on with its next line.
  void act(const Json& action) {
    auto r = world->act(action);
    ASSERT_TRUE(r) << action.dump() << ": " << r.error();
  }
  // Four events in the order a hand makes them. The modifier goes down first and comes up last, so
  // the letter's press and release both happen under Ctrl.
  std::vector<InputEvent> chord(std::uint16_t key) {
    return {KeyInput{.vk = vk::kControl, .down = true}, KeyInput{.vk = key, .down = true},
            KeyInput{.vk = key, .down = false}, KeyInput{.vk = vk::kControl, .down = false}};
  }

  std::shared_ptr<SimWorld> world;
  std::shared_ptr<SimDesktop> desk;
  WindowId editor_id = 0;
  std::shared_ptr<SimEditor> editor;
};

TEST_F(WorldTest, TypedTextLandsInTheFocusedEditorOnly) {
  act({{"type", "type"}, {"text", "lost"}});  // nothing has the focus yet
  EXPECT_EQ(editor->state().text, "");
  act({{"type", "focus"}, {"window", editor_id}});
  act({{"type", "type"}, {"text", "Hi ação"}});
  act({{"type", "key"}, {"vk", vk::kBack}, {"down", true}});
  act({{"type", "key"}, {"vk", vk::kLeft}, {"down", true}});
  act({{"type", "key"}, {"vk", vk::kReturn}, {"down", true}});
  // Seven characters are typed, Backspace takes the "o", Left steps before "ã" at 5, and Return
  // puts a line break there, which leaves anchor and caret at 6. The offsets do not count UTF-8
  // bytes: "ç" takes two of those, which would give 7.
  EXPECT_EQ(editor->state(), (SimEditor::State{"Hi aç\nã", 6, 6}));
  // Shift held by "type" for capitals is released again.
  EXPECT_FALSE(world->input()->key_down(vk::kShift));

  program_window();  // takes the focus, as a new focused window does
  act({{"type", "type"}, {"text", "x"}});
  EXPECT_EQ(editor->state().text, "Hi aç\nã");
}

TEST_F(WorldTest, InjectedCopyAndPasteGoThroughTheClipboardAndTheHooks) {
  // Without this the chords would reach no editor, as a new world gives the focus to nothing.
  ASSERT_TRUE(desk->user_focus(editor_id));
  ASSERT_TRUE(editor->set_text("hello world"));
  // Offsets 6 to 11 cover "world", after the five letters of "hello" and the space. The copy
  // leaves this selection standing, and the later paste replaces it.
  ASSERT_TRUE(editor->select(6, 11));
  std::vector<std::pair<std::uint16_t, bool>> seen;
  // Returning false lets the key travel on to the editor. The hook must see the injected mark on
  // whatever send() delivers; the user's own events come without it.
  world->input()->add_keyboard_hook([&](const KeyInput& k) {
    EXPECT_TRUE(k.injected);
    seen.emplace_back(k.vk, k.down);
    return false;
  });
  ASSERT_TRUE(world->input()->send(chord(vk::kC)));
  EXPECT_EQ(world->clipboard()->peek().text, "world");
  // Four for one chord: Ctrl and C, each down and up.
  EXPECT_EQ(seen.size(), 4u);

  ClipboardContent content;
  content.text = "there\r\nfriend";
  content.html = "<b>there</b>";
  ASSERT_TRUE(world->clipboard()->write(content));
  ASSERT_TRUE(world->input()->send(chord(vk::kV)));
  // The pasted text replaces the selected "world", and its CR LF arrives in the editor as a single
  // line feed.
  EXPECT_EQ(editor->state().text, "hello there\nfriend");
  // Unicode keystrokes type their text alone.
  ASSERT_TRUE(world->input()->send({KeyInput{.vk = 0, .down = true, .text = "!"}}));
  EXPECT_EQ(editor->state().text, "hello there\nfriend!");

  // A refused send sends nothing; a busy clipboard copies nothing.
  world->input()->fail_next_send("input blocked");
  // Ctrl+A would pull anchor and caret apart over the whole text, so their staying equal below
  // proves that no part of the refused chord got through.
  auto refused = world->input()->send(chord(vk::kA));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "input blocked");
  EXPECT_EQ(editor->state().caret, editor->state().anchor);
  // A cut needs a selection to have something to lose. Here it is "hello", which must still be in
  // the text after the cut.
  ASSERT_TRUE(editor->select(0, 5));
  world->clipboard()->fail_next("clipboard in use");
  ASSERT_TRUE(world->input()->send(chord(vk::kA + 23)));  // Ctrl+X
  // A cut removes the selection only once the clipboard has taken it. If the order were turned
  // round, a busy clipboard would lose the user's text.
  EXPECT_EQ(editor->state().text, "hello there\nfriend!");
  // The content written before the failure is still there: the failed cut did not empty the
  // clipboard first.
  EXPECT_EQ(world->clipboard()->peek().html, "<b>there</b>");
}

TEST_F(WorldTest, HooksThenHotKeysThenTheWindow) {
  ASSERT_TRUE(desk->user_focus(editor_id));
  std::vector<std::string> order;
  // Kept so that this older hook can be removed by its id later. It swallows nothing, so it
  // records whatever the newer hook lets through.
  auto first = world->input()->add_keyboard_hook([&](const KeyInput&) {
    order.push_back("first");
    return false;
  });
  // Added last, so called first. Returning true ends the key's way, and the test on the key code
  // alone swallows both press and release.
  world->input()->add_keyboard_hook([&](const KeyInput& k) {
    order.push_back("second");
    return k.vk == vk::kA + 16;  // swallows Q
  });
  // Runs after the hooks have let the key pass and before the focused window gets it. Returning
  // true uses the key up, so "z" is never typed.
  world->input()->set_hotkey_stage([&](const KeyInput& k) {
    order.push_back("hotkey");
    return k.vk == vk::kA + 25;  // Z is a registered hot key
  });
  act({{"type", "type"}, {"text", "qza"}});
  EXPECT_EQ(editor->state().text, "a");
  // Q swallowed by the newest hook: the older hook and the hot keys never saw it, nor its state.
  ASSERT_GE(order.size(), 5u);
  // Q down and Q up each stop at the newest hook, which gives the first two entries. Z down then
  // passes "second" and "first" and reaches the hot keys, which gives the other three. The letters
  // are lower case, so no Shift keys mix into the order.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
            (std::vector<std::string>{"second", "second", "second", "first", "hotkey"}));
  world->input()->remove_hook(first);
  order.clear();
  act({{"type", "key"}, {"vk", vk::kA + 16}, {"down", true}});
  EXPECT_FALSE(world->input()->key_down(vk::kA + 16));
  EXPECT_EQ(order, std::vector<std::string>{"second"});

  bool wheel_seen = false;
  // Each mouse event overwrites the flag, so the last one seen must be the wheel. The event comes
  // from the user's mouse, hence not injected.
  world->input()->add_mouse_hook([&](const MouseInput& m) {
    wheel_seen = m.action == MouseAction::Wheel && m.wheel_delta == -120 && !m.injected;
    return false;
  });
  act({{"type", "mouse"}, {"action", "wheel"}, {"x", 5}, {"y", 6}, {"delta", -120}});
  EXPECT_TRUE(wheel_seen);
  // A wheel event carries a position too, and the pointer ends up there.
  EXPECT_EQ(world->input()->cursor_position(), (Point{5, 6}));
}

// The hook lives on a thread of its own that must pump messages, as a low-level hook on Windows
// does. The test waits until the hook is installed, sends events from its own thread and compares
// the messages, then ends the pump so that the thread can uninstall the hook.
TEST_F(WorldTest, EveryMouseEventReachesTheLowLevelMouseHooksAsItsMessages) {
  auto hooks = world->mouse_hooks();
  std::promise<HookThreadId> installed;
  std::vector<std::uint32_t> seen;  // each message, with a wheel's delta folded in
  ASSERT_TRUE(hooks->start_thread("hook", [&] {
    const HookThreadId id = hooks->current_thread_id();
    auto hook = hooks->install_mouse_hook([&](const MouseHookMessage& m) {
      // The delta sits in the upper 16 bits of mouse_data and the message number in the lower 16,
      // so both fit in one value without overlapping.
      seen.push_back(m.message == kMouseWheel ? m.mouse_data | m.message : m.message);
    });
    // Set only after the hook is installed. Waiting on this promise keeps the first case from
    // being sent before anything listens.
    installed.set_value(id);
    // Blocks until post_quit reaches this thread, so the uninstall below runs at the very end.
    hooks->pump_until_quit();
    hooks->uninstall(*hook);
  }));
  const HookThreadId thread = installed.get_future().get();
  constexpr std::uint32_t kMove = 0x0200, kLeftDown = 0x0201, kRightUp = 0x0205;
  // -120 as a 16-bit two's complement number is 0xFF88 (65536 - 120 = 65416). 240 is positive and
  // needs no such conversion.
  const std::uint32_t down_120 = (0xFF88u << 16) | kMouseWheel, up_240 = (240u << 16) | kMouseWheel;
  // The cases depend on their order, because a user's event brings a move message only if the
  // pointer has to travel. The wheel at 5,6 follows a move to 5,6 and gives one message, while the
  // press at 7,8 gives two. A missing "button" counts as the left one.
  const struct {
    Json action;  // the user's, or null for `sent`
    MouseInput sent;
    std::vector<std::uint32_t> messages;
  } cases[] = {
      {{{"action", "move"}, {"x", 5}, {"y", 6}}, {}, {kMove}},
      {{{"action", "wheel"}, {"x", 5}, {"y", 6}, {"delta", -120}}, {}, {down_120}},
      {{{"action", "down"}, {"x", 7}, {"y", 8}}, {}, {kMove, kLeftDown}},
      // What the input service sends carries a move to its place, where the pointer is or not.
      {nullptr,
       MouseInput{.action = MouseAction::Wheel, .position = {7, 8}, .wheel_delta = 240},
       {kMove, up_240}},
      {nullptr,
       MouseInput{.action = MouseAction::Up, .button = PointerButton::Right, .position = {7, 8}},
       {kMove, kRightUp}},
  };
  for (const auto& c : cases) {
    seen.clear();
    if (c.action.is_null()) {
      ASSERT_TRUE(world->input()->send({c.sent}));
    } else {
      Json action = c.action;
      action["type"] = "mouse";
      act(action);
    }
    // Delivered before the event went on, so the hook thread is done with it.
    EXPECT_EQ(seen, c.messages) << c.action.dump();
  }
  // The cases add up to 1 + 1 + 2 + 2 + 2 messages. The count spans the whole run, unlike `seen`,
  // which is cleared for each case.
  EXPECT_EQ(hooks->passed_on().size(), 8u);
  ASSERT_TRUE(hooks->post_quit(thread));
  // The uninstall happens on the hook's thread after its pump ends, so the count of installed
  // hooks is settled only once that thread is gone.
  ASSERT_TRUE(hooks->wait_threads_ended());
  EXPECT_FALSE(hooks->post_quit(thread)) << "an ended thread has no queue";
  EXPECT_EQ(hooks->installed_hooks(), 0u);
}

// The program's window spans 100..400 by 100..300 and the editor 160..800 by 120..540. So 200,150
// lies in both, 120,110 in the program's window alone, 700,500 in the editor alone and 5,5 in
// neither.
TEST_F(WorldTest, ClicksFocusTheTopmostWindowThatTakesClicks) {
  auto main = program_window(/*click_through=*/true);  // 100,100 300x200, partly over the editor
  auto click = [&](int x, int y) {
    act({{"type", "mouse"}, {"action", "down"}, {"x", x}, {"y", y}});
  };
  click(200, 150);
  EXPECT_EQ(desk->focused_window(), editor_id) << "a click-through window lets the click pass";
  // Taking clicks again does not raise the window. It stays below the editor where the two
  // overlap, until a click on its uncovered corner.
  ASSERT_TRUE(desk->set_ignore_cursor_events(main, false));
  click(200, 150);
  EXPECT_EQ(desk->focused_window(), editor_id)
      << "the editor, raised by its click, is on top there";
  click(120, 110);
  EXPECT_EQ(desk->focused_window(), main);
  click(200, 150);
  EXPECT_EQ(desk->focused_window(), main) << "raised by its click";
  click(700, 500);
  EXPECT_EQ(desk->focused_window(), editor_id);
  // Always on top: above the editor whatever their order.
  ASSERT_TRUE(desk->set_always_on_top(main, true));
  // Raises the editor within the ordinary windows only, so the next click at the shared point
  // still meets the always-on-top window.
  ASSERT_TRUE(desk->user_focus(editor_id));
  click(200, 150);
  EXPECT_EQ(desk->focused_window(), main);
  ASSERT_TRUE(desk->user_focus(editor_id));
  Json snap = world->snapshot();
  // The list runs from the bottom of the stack to the top. Its last entry is the program's window,
  // although the editor had the focus last.
  EXPECT_EQ(snap["windows"].back()["id"], main) << "the picture stacks in the same two bands";
  click(5, 5);  // the bare desktop
  // A press that hits no window leaves the focus where it was.
  EXPECT_EQ(desk->focused_window(), editor_id);
}

TEST_F(WorldTest, SnapshotShowsProgramAndOtherWindowsClipboardAndChanges) {
  int changes = 0;
  world->on_change([&] { ++changes; });
  auto main = program_window();
  // Read after the window was created, so that only the hide below can account for a higher
  // version.
  auto v1 = world->snapshot()["version"].get<std::uint64_t>();
  ASSERT_TRUE(desk->hide(main));  // raises no window event, still a change
  EXPECT_GT(world->snapshot()["version"].get<std::uint64_t>(), v1);
  EXPECT_GT(changes, 0);
  act({{"type", "clipboard"}, {"text", "t"}, {"png", "iVBORw0KGgo="}});
  Json snap = world->snapshot();
  // Lists just the forms the copy carried; html and rtf were not given and do not appear.
  EXPECT_EQ(snap["clipboard"]["formats"], (Json{"text", "png"}));
  EXPECT_EQ(snap["clipboard"]["png"], "iVBORw0KGgo=");
  // The hidden window is still listed, with "visible" false, so the page can tell hidden from
  // closed.
  ASSERT_EQ(snap["windows"].size(), 2u);
  const Json& ed = snap["windows"][0];
  EXPECT_EQ(ed["owner"], "app");
  EXPECT_EQ(ed["process"], "editor.exe");
  EXPECT_EQ(ed["title"], "Untitled - Text Editor");
  EXPECT_EQ(ed["bounds"], (Json{{"x", 160}, {"y", 120}, {"width", 640}, {"height", 420}}));
  // "bounds" is the outer rectangle and "inner" the content within the frame, so the content
  // starts one side frame further right.
  EXPECT_EQ(ed["inner"]["x"], 160 + static_cast<int>(kFrameSide));
  EXPECT_EQ(ed["editor"]["text"], "");
  const Json& w = snap["windows"][1];
  EXPECT_EQ(w["owner"], "program");
  EXPECT_EQ(w["label"], "main");
  EXPECT_EQ(w["visible"], false);
  EXPECT_EQ(snap["monitors"][0]["work_area"]["height"], 1040);
}

// The error texts are compared word for word, so a change of wording in the stage has to be made
// here too.
TEST_F(WorldTest, MalformedActionsAreRefusedWithTheirReason) {
  struct Case {
    Json action;
    std::string error;
  };
  // Some cases turn on a limit: key code 300 is above 254, and 5000000000 does not fit a 32-bit
  // integer. The caret case gives no anchor, so the selection collapses to 50..50, past the end of
  // the empty text.
  std::vector<Case> cases = {
      {Json::array(), "an action is an object with a string `type`"},
      {{{"type", "dance"}}, "unknown action type \"dance\""},
      {{{"type", "key"}, {"vk", 300}, {"down", true}},
       "a key action needs `vk`, a virtual-key code 0..254"},
      {{{"type", "key"}, {"vk", 65}}, "a key action needs a boolean `down`"},
      {{{"type", "mouse"}, {"action", "down"}, {"button", "fourth"}},
       "unknown mouse button \"fourth\""},
      {{{"type", "focus"}, {"window", 999}}, "no window with id 999"},
      {{{"type", "editor"}, {"window", editor_id}, {"caret", 50}},
       "selection 50..50 is past the end of the text (0)"},
      {{{"type", "clipboard"}, {"png", "%%%"}}, "png must be base64"},
      {{{"type", "scene"}, {"scene", {{"apps", {{{"kind", "spreadsheet"}}}}}}},
       "unknown app kind \"spreadsheet\"; only \"editor\", \"browser\", \"terminal\" and "
       "\"window\" exist"},
      {{{"type", "scene"}, {"scene", {{"apps", {{{"title", 5}}}}}}},
       "app `title` must be a string"},
      {{{"type", "mouse"}, {"action", 1}}, "`action` must be a string"},
      {{{"type", "mouse"}, {"x", 1}, {"y", 5000000000LL}},
       "a mouse action's `x` and `y` must be integers in range"},
  };
  for (const auto& c : cases) {
    auto r = world->act(c.action);
    ASSERT_FALSE(r) << c.action.dump();
    EXPECT_EQ(r.error(), c.error) << c.action.dump();
  }
}

TEST(WorldScene, AppsClipboardAndCursorComeFromTheScene) {
  // An empty list means no windows at all, unlike a scene without "apps", which opens one editor.
  auto none = SimWorld::create({{"apps", Json::array()}});
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)->first_editor());
  // The app names no "kind" and so becomes an editor. Its "focused" gives it the focus, which a
  // new window of another application does not otherwise take.
  auto w = SimWorld::create(
      {{"monitors", {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}}}}},
       {"apps",
        {{{"title", "notes.txt"}, {"text", "abc"}, {"focused", true}, {"process", "notes.exe"}}}},
       {"clipboard", {{"text", "x"}}},
       {"cursor", {{"x", 3}, {"y", 4}}}});
  ASSERT_TRUE(w) << w.error();
  auto id = *(*w)->first_editor();
  EXPECT_EQ((*w)->desktop()->focused_window(), id);
  EXPECT_EQ((*w)->editor(id)->state().text, "abc");
  EXPECT_EQ((*w)->app(id)->process, "notes.exe");
  EXPECT_EQ((*w)->clipboard()->peek().text, "x");
  EXPECT_EQ((*w)->input()->cursor_position(), (Point{3, 4}));
  // "apps" must be a list. A scene with a wrong type makes create() fail instead of falling back
  // to the default editor.
  EXPECT_FALSE(SimWorld::create({{"apps", "editor"}}));
}

// Sign-in starts, opened links and dialogs stay in the simulation, where the stage shows them.
TEST_F(WorldTest, SystemServicesAreRecordedInTheWorldAndShownOnTheStage) {
  int changes = 0;
  world->on_change([&] { ++changes; });
  auto services = make_sim_services(world, [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(services.autostart()->enable({"Tarvex", "/opt/tarvex/tarvex", {"--silent"}}));
  // Nothing leaves the simulation: the address is recorded as an entry of kind "url" and no
  // browser starts.
  ASSERT_TRUE(services.opener()->open_url("https://example.org/help"));
  // The opener refuses what is not there: a file of the tests' own.
  const std::string notes = TARVEX_SCENES_DIR "/capture.json";
  ASSERT_TRUE(services.opener()->reveal(notes));
  OpenDialogOptions pick;
  pick.title = "Choose a document";
  auto picked = services.dialogs()->pick_open(pick);
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->empty()) << "nothing scripted: cancelled";
  MessageDialogOptions box;
  box.message = "Reset everything?";
  ASSERT_TRUE(services.dialogs()->show_message(box));
  // One notification for each of the five calls above: enable, open_url, reveal, pick_open and
  // show_message. A cancelled dialog counts as well.
  EXPECT_EQ(changes, 5);

  Json system = world->snapshot()["system"];
  // The stage shows the program and its arguments joined by spaces into one command line.
  EXPECT_EQ(system["autostart"],
            Json::parse(R"([{"name":"Tarvex","command":"/opt/tarvex/tarvex --silent"}])"));
  EXPECT_EQ(system["opened"], Json::parse(R"([{"kind":"url","target":"https://example.org/help"},
                                              {"kind":"reveal","target":")" +
                                          notes + R"("}])"));
  EXPECT_EQ(system["dialogs"],
            Json::parse(R"([{"kind":"open","title":"Choose a document","message":""},
                            {"kind":"message","title":"","message":"Reset everything?"}])"));

  // The "autostart" list shows what is registered now and is no log of calls, so disabling the
  // entry takes it out of the picture.
  ASSERT_TRUE(services.autostart()->disable("Tarvex"));
  EXPECT_EQ(services.autostart()->is_enabled("Tarvex"), false);
  EXPECT_TRUE(world->snapshot()["system"]["autostart"].empty());
  // An entry needs a name, as disable() and is_enabled() find it by that.
  EXPECT_FALSE(services.autostart()->enable({"", "/x", {}}));
}

TEST(WorldScene, TheBackEndsServicesShareOneWorld) {
  auto services = make_services([](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(services.desktop() && services.input() && services.clipboard());
  ASSERT_TRUE(services.processes() && services.folders());
  ASSERT_TRUE(services.desktop_stage());
  EXPECT_EQ(services.desktop_stage()->snapshot()["windows"].size(), 1u);  // the editor
  EXPECT_EQ(SimWorld::of(services), services.desktop_stage());
  ASSERT_TRUE(services.displays() && services.native_windows() && services.raster());
  EXPECT_EQ(services.displays()->enum_monitors().size(), 1u);
  // Compares the pointers: the services must hand out the world's own objects, or a test that
  // scripts the world would not affect the program using the services.
  EXPECT_EQ(services.raster(), SimWorld::of(services)->raster());
  EXPECT_EQ(services.mouse_hooks(), SimWorld::of(services)->mouse_hooks());

  // Services made over a desktop alone have windows, displays and raster but no input, clipboard
  // or stage, so callers must be ready for null there.
  auto bare = make_sim_services(std::make_shared<SimDesktop>());
  EXPECT_TRUE(bare.desktop() && bare.processes() && bare.folders());
  EXPECT_TRUE(bare.displays() && bare.native_windows() && bare.raster());
  EXPECT_FALSE(bare.input() || bare.clipboard() || bare.desktop_stage());
  EXPECT_EQ(SimWorld::of(bare), nullptr);
  // A second world in the process is found through its own services only.
  auto other = make_sim_services(SimWorld::create().value());
  ASSERT_TRUE(SimWorld::of(other));
  EXPECT_NE(SimWorld::of(other), SimWorld::of(services));
  EXPECT_EQ(SimWorld::of(other)->desktop().get(), other.desktop().get());

  // Held weakly, because a shared pointer here would itself keep the world alive and hide what is
  // being tested.
  std::weak_ptr<DesktopStage> stage = services.desktop_stage();
  auto desktop = services.desktop();
  // Drops the services' hold on the world. The desktop pointer taken just before is then what
  // keeps it alive, since it shares ownership of the whole world.
  services = Services();
  EXPECT_FALSE(stage.expired()) << "the desktop keeps its world";
  desktop.reset();
  EXPECT_TRUE(stage.expired()) << "the world lives exactly as long as its desktop";
}

}  // namespace
}  // namespace tarvex::platform::sim

namespace tarvex::platform::sim {
namespace {

// The browser-like page and the console as other applications meet them.
TEST_F(WorldTest, BrowserCopiesHtmlAndConsoleInterruptsAndRunsPastedLines) {
  act({{"type", "scene"},
       {"scene",
        {{"apps",
          {{{"kind", "browser"}, {"html", "<p>Hi <b>there</b></p>"}, {"text", "Hi there"}},
           {{"kind", "terminal"}, {"text", "ready\n"}}}}}}});
  WindowId browser = 0, terminal = 0;
  // Kept in a variable because the loop below walks a part of it. Looping straight over
  // snapshot()["windows"] could leave a reference into a temporary that is already destroyed.
  const Json snapshot = world->snapshot();
  for (const auto& w : snapshot["windows"]) {
    if (w["kind"] == "browser") browser = w["id"];
    if (w["kind"] == "terminal") terminal = w["id"];
  }
  // Both ids start at 0, which here means that no window of that kind was in the picture.
  ASSERT_TRUE(browser && terminal);
  EXPECT_EQ(world->app(terminal)->process, "cmd.exe");

  act({{"type", "focus"}, {"window", browser}});
  // The page must be selected first; the copy then offers the selection in both forms, plain text
  // and html.
  ASSERT_TRUE(world->input()->send(chord(vk::kA)));
  ASSERT_TRUE(world->input()->send(chord(vk::kC)));
  auto copied = world->clipboard()->peek();
  EXPECT_EQ(copied.text, "Hi there");
  EXPECT_EQ(copied.html, "<p>Hi <b>there</b></p>");
  act({{"type", "type"}, {"text", "typed"}});  // a page takes no typing
  EXPECT_EQ(world->app(browser)->browser->state().text, "Hi there");

  act({{"type", "focus"}, {"window", terminal}});
  act({{"type", "type"}, {"text", "ping"}});
  // With nothing selected, Ctrl+C in the console is an interrupt. It also drops the typed "ping",
  // which would otherwise stand before "dir" in the first line run below.
  ASSERT_TRUE(world->input()->send(chord(vk::kC)));  // interrupts, copies nothing
  EXPECT_EQ(world->clipboard()->peek().text, "Hi there");
  ASSERT_TRUE(world->clipboard()->write({.text = "dir\r\ncls\nec"}));
  ASSERT_TRUE(world->input()->send(chord(vk::kV)));
  auto s = world->app(terminal)->terminal->state();
  EXPECT_EQ(s.interrupts, 1u);
  // Each line end in the paste, CR LF or a lone LF, runs the line before it. "ec" has none after
  // it, so it waits as input.
  EXPECT_EQ(s.ran, (std::vector<std::string>{"dir", "cls"}));
  EXPECT_EQ(s.input, "ec");

  // UI Automation answers with the focused control; it can be made to fail.
  act({{"type", "terminal"}, {"window", terminal}, {"selection", "ready"}});
  auto element = world->uia()->focused_element();
  ASSERT_TRUE(element);
  EXPECT_TRUE((*element)->has_text_pattern());
  // The terminal still has the focus, so its selection is the one UI Automation reports.
  EXPECT_EQ((*element)->selection_texts()->at(0).value(), "ready");
  act({{"type", "uia"}, {"fails", "UI Automation is off"}});
  EXPECT_FALSE(world->uia()->focused_element());
}

// The desktop page chooses what the microphone hears and the playback device plays; a stream
// already running hears the change.
TEST_F(WorldTest, TheSoundOfEachDeviceIsChosenShownAndHeardByARunningStream) {
  // Both devices run on this clock. Sound flows as the test advances it, which makes the number of
  // samples heard exact.
  auto time = std::make_shared<VirtualTime>();
  auto microphone = std::make_shared<SimAudioInput>(time);
  auto system = std::make_shared<SimLoopbackAudio>(time);
  world->set_audio(microphone, system);
  EXPECT_EQ(world->snapshot()["audio"]["microphone"]["sound"], (Json{{"kind", "silence"}}));

  std::vector<float> heard;
  // Guards `heard`, which the stream's callback fills and the test reads.
  std::mutex mu;
  auto device = microphone->default_input_device();
  auto config = device->default_input_config();
  auto stream = device->build_input_stream(
      *config,
      [&](const InputBlock& block) {
        std::lock_guard lock(mu);
        for (float v : block.as<float>()) heard.push_back(v);
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream && (*stream)->play());
  time->advance(std::chrono::milliseconds(100));
  // Set between the two steps of the clock while the stream plays, so the first half of what is
  // heard must be silent and the second half must carry the tone.
  act({{"type", "sound"}, {"device", "microphone"}, {"tone", 440}, {"amplitude", 0.5}});
  time->advance(std::chrono::milliseconds(100));
  float before = 0, after = 0;
  {
    std::lock_guard lock(mu);
    // 200 ms gave 9600 samples, or 48000 a second, so the change of sound falls at sample 4800.
    ASSERT_EQ(heard.size(), 9600u);
    for (std::size_t i = 0; i < 4800; ++i) before = std::max(before, std::abs(heard[i]));
    for (std::size_t i = 4800; i < heard.size(); ++i) after = std::max(after, std::abs(heard[i]));
  }
  EXPECT_EQ(before, 0.0f);
  // In 100 ms a 440 Hz tone runs through 44 full periods, so the loudest sample comes close to the
  // amplitude. The tolerance allows for samples that miss the exact peak.
  EXPECT_NEAR(after, 0.5f, 0.01f);

  // A WAV file comes as its bytes: one second of a 16-bit mono file at 8000 Hz.
  std::string wav = "RIFF....WAVEfmt ";
  // Appends the lowest n bytes of v, least significant first, whatever the machine's own byte
  // order. For example, le(8000, 2) writes 0x40 and then 0x1F.
  auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // The format block: its length of 16 bytes, PCM, one channel, 8000 samples a second, 16000 bytes
  // a second, 2 bytes per sample frame and 16 bits per sample. The byte rate must agree with the
  // rest: 8000 x 2.
  le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
  wav += "data";
  // The length of the data in bytes: 8000 samples of 2 bytes, which at 16000 bytes a second is the
  // one second the picture reports. It must match what the loop below writes.
  le(16000, 4);
  for (int i = 0; i < 8000; ++i) le(i % 2 ? 8000 : 0, 2);
  act({{"type", "sound"},
       {"device", "system"},
       {"wavBase64", base::base64_encode(wav)},
       {"name", "voices.wav"}});
  const Json audio = world->snapshot()["audio"];
  // The microphone keeps its tone, as setting one device's sound leaves the other's alone.
  EXPECT_EQ(audio["microphone"]["sound"],
            (Json{{"kind", "tone"}, {"hz", 440}, {"amplitude", 0.5}}));
  EXPECT_EQ(audio["system"]["sound"],
            (Json{{"kind", "wav"}, {"name", "voices.wav"}, {"seconds", 1}}));

  // Refused in turn: an unknown device, a "wav" key with a path (a file is given by its bytes in
  // "wavBase64"), bytes that are no WAV file, and a tone that is no number.
  for (const Json& bad :
       {Json{{"type", "sound"}, {"device", "speaker"}},
        Json{{"type", "sound"}, {"device", "system"}, {"wav", "/etc/passwd"}},
        Json{{"type", "sound"}, {"device", "system"}, {"wavBase64", "bm90IGEgd2F2"}},
        Json{{"type", "sound"}, {"device", "system"}, {"tone", "loud"}}})
    EXPECT_FALSE(world->act(bad)) << bad.dump();
  // With neither a tone nor a file the action is valid and switches the device back to silence.
  act({{"type", "sound"}, {"device", "system"}});
  EXPECT_EQ(world->snapshot()["audio"]["system"]["sound"], (Json{{"kind", "silence"}}));
}

}  // namespace
}  // namespace tarvex::platform::sim
