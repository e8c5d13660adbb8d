// The selection capture, the paste and the UI Automation reads on a simulated desktop with an
// editor, a browser-like page and a console, on virtual time: what each application ends up
// holding, which keys reached it, and that the user's clipboard comes back whole.
#include <gtest/gtest.h>
#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <cstring>

#include "automation/paste.hpp"
#include "automation/selection.hpp"
#include "automation/uia.hpp"
#include "base/text.hpp"
#include "clipboard/transaction.hpp"
#include "framework/runtime.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform_clipboard/html_markdown.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::automation {
namespace {

using namespace std::chrono_literals;
using platform::KeyInput;
using platform::sim::SimUiaElement;
using platform::sim::SimUiAutomation;
using platform::sim::SimWorld;

// Heading, bold and list give the Markdown conversion something to show; the plain text below
// holds the same words without any markup, so the two sources can be told apart in a result.
constexpr const char* kPageHtml =
    "<h1>Quarterly notes</h1><p>Sales <strong>grew</strong>.</p><ul><li>north</li>"
    "<li>south</li></ul>";
constexpr const char* kPageText = "Quarterly notes\nSales grew.\nnorth\nsouth";

// A 2 x 1 RGBA picture as PNG, for the user's clipboard.
platform::Bytes tiny_png() {
  // One opaque red pixel and one half-transparent blue one, so the picture has real alpha to lose.
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
  png_image image;
  // libpng requires the opaque pointer of the structure to be null and the version to be set
  // before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  // The first call has no buffer and just computes the size; the second writes into a buffer of
  // that size and updates it to the bytes really written, to which the result is then cut.
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
  platform::Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr);
  out.resize(size);
  return out;
}

// `at` is virtual time since the end of the scene's set-up, so gaps between keys can be compared
// exactly.
struct KeySeen {
  std::uint16_t vk;
  bool down;
  Duration at;
};

// Builds the desktop, wires its parts into desk_, records injected keys and fills the clipboard
// with contents that before_ remembers. Time stands still except when the code under test sleeps
// or a test calls pass(), so each test decides when a delayed restore falls due.
class DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Json scene = {
        {"apps",
         {{{"kind", "editor"}, {"title", "notes.txt - Text Editor"}, {"text", "Hello world"}},
          {{"kind", "browser"}, {"html", kPageHtml}, {"text", kPageText}},
          {{"kind", "terminal"}, {"text", "C:\\> build\nok\n"}}}}};
    auto world = SimWorld::create(scene);
    ASSERT_TRUE(world) << world.error();
    world_ = *world;
    const Json snapshot = world_->snapshot();
    // The simulator hands out the window ids, so they are looked up by kind.
    for (const auto& w : snapshot["windows"]) {
      if (w["kind"] == "editor") editor_ = w["id"].get<platform::WindowId>();
      if (w["kind"] == "browser") browser_ = w["id"].get<platform::WindowId>();
      if (w["kind"] == "terminal") terminal_ = w["id"].get<platform::WindowId>();
    }
    start_ = time_->steady_now();
    desk_.clipboard = world_->clipboard();
    desk_.input = world_->input();
    desk_.windows = world_->native_windows();
    desk_.uia = world_->uia();
    desk_.runtime = &runtime_;
    desk_.sleep = [this](Duration d) {
      // The hook runs before the clock moves, so a test can change the desktop in the middle of a
      // chosen wait. It recognises the wait by its length alone: two waits of equal length look
      // the same to it.
      if (on_sleep_) on_sleep_(d);
      time_->advance(d);
    };
    world_->input()->add_keyboard_hook([this](const KeyInput& key) {
      // Just the keys sent by program are recorded, which leaves out any the simulated user types.
      if (key.injected) {
        std::lock_guard lock(mu_);
        keys_.push_back({key.vk, key.down, time_->steady_now() - start_});
      }
      // False lets the key travel on to the application; swallowing it would keep the copies and
      // pastes from arriving.
      return false;
    });
    // Text, HTML, a picture and a custom format. The custom bytes include 0 and 255, which would
    // not survive being handled as text.
    ASSERT_TRUE(world_->clipboard()->write(
        {.text = "user's text", .html = "<b>user's</b>", .png = tiny_png()},
        {{"Custom Binary", {1, 2, 3, 0, 255}}}));
    // Taken as raw format and byte pairs after the write, so later comparisons cover whatever the
    // clipboard really holds and not just what peek() decodes.
    before_ = world_->clipboard()->peek_formats();
  }
  void TearDown() override {
    // Delayed work must end here: desk_, on_sleep_ and mu_ are declared after runtime_ and so are
    // destroyed before it, while a job might still use them.
    runtime_.wait_idle();
    runtime_.shutdown();
  }

  void focus(platform::WindowId id) {
    ASSERT_TRUE(world_->act({{"type", "focus"}, {"window", id}}));
  }
  void act(const Json& action) { ASSERT_TRUE(world_->act(action)) << action.dump(); }
  std::vector<KeySeen> keys() {
    std::lock_guard lock(mu_);
    return keys_;
  }
  // Matches a press or a release, so a false result means the key was not touched at all.
  bool sent(std::uint16_t vk) {
    for (const auto& k : keys())
      if (k.vk == vk) return true;
    return false;
  }
  // Lets the delayed restore run.
  void pass(Duration d) {
    // Time moves first, so that the restore falls due; the wait then lets it finish before the
    // test looks at the clipboard.
    time_->advance(d);
    runtime_.wait_idle();
  }
  // Both functions refer to the caller's slot, which must outlive the store. A target written by
  // the code under test is therefore visible in the slot.
  TargetStore store_of(std::optional<PasteTarget>& slot) {
    return {[&slot] { return slot; }, [&slot](const PasteTarget& t) { slot = t; }};
  }
  // A target is the handle plus a key of program and title, such as "editor.exe:notes.txt - Text
  // Editor". Both have to match later, so this must be taken while the window still shows the
  // expected title.
  PasteTarget target_of(platform::WindowId id) {
    auto key = window_manager::window_key_for_handle(*desk_.windows, id);
    return {static_cast<platform::NativeWindow>(id), key.value_or("")};
  }
  std::string editor_text() { return world_->editor(editor_)->state().text; }

  // Declared before runtime_, which is constructed with it.
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  framework::Runtime runtime_{time_, 1, 1};
  std::shared_ptr<SimWorld> world_;
  platform::WindowId editor_ = 0, browser_ = 0, terminal_ = 0;
  Desk desk_;
  std::function<void(Duration)> on_sleep_;
  SteadyTime start_;
  std::mutex mu_;
  std::vector<KeySeen> keys_;
  std::vector<std::pair<platform::ClipFormatId, platform::Bytes>> before_;
};

// Letter key codes are consecutive: counting from A as 0, C is 2 and V is 21.
constexpr std::uint16_t kC = platform::vk::kA + 2;
constexpr std::uint16_t kV = platform::vk::kA + 21;

TEST_F(DeskTest, BrowserSelectionComesAsMarkdownAndTheClipboardComesBackWhole) {
  focus(browser_);
  act({{"type", "browser"}, {"window", browser_}, {"selection", "all"}});
  auto text = capture_selected_text(desk_);
  ASSERT_TRUE(text) << text.error();
  // Comparing with the converter alone would pass even if it dropped the markup; the two searches
  // below pin down the heading and the bold text.
  EXPECT_EQ(*text, platform_clipboard::html_to_markdown(kPageHtml));
  EXPECT_NE(text->find("# Quarterly notes"), std::string::npos) << *text;
  EXPECT_NE(text->find("**grew**"), std::string::npos) << *text;
  // Every format, the image and the custom one included, byte for byte.
  EXPECT_EQ(world_->clipboard()->peek_formats(), before_);
  // A capture puts the clipboard back before it returns, so the lock is free at once. A paste
  // keeps it until its delayed restore.
  EXPECT_FALSE(clipboard::transaction_lock().held());
  // Control down, 10 ms, "c" down and up, 10 ms, Control up.
  auto k = keys();
  // Exactly four events: a stray key or a missing Control release would leave the user's keyboard
  // in a wrong state.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0].vk, platform::vk::kControl);
  EXPECT_TRUE(k[0].down);
  EXPECT_EQ(k[1].vk, kC);
  EXPECT_EQ(k[2].vk, kC);
  EXPECT_FALSE(k[2].down);
  EXPECT_EQ(k[3].vk, platform::vk::kControl);
  EXPECT_FALSE(k[3].down);
  EXPECT_EQ(k[1].at - k[0].at, kKeyGap);
  EXPECT_EQ(k[3].at - k[2].at, kKeyGap);
}

TEST_F(DeskTest, CaptureCases) {
  struct Case {
    const char* name;
    Json setup;  // an action, or null
    std::string want;
  };
  // Anchor and caret are character offsets: 0 to 5 of "Hello world" is "Hello", and equal offsets
  // select nothing. In "a   b", 1 to 4 covers just the three blanks, which count as no selection.
  // Both empty cases succeed with "" and are not errors.
  const std::vector<Case> cases = {
      {"plain editor selection", {{"type", "editor"}, {"anchor", 0}, {"caret", 5}}, "Hello"},
      {"selection equal to the clipboard: UI Automation decides",
       {{"type", "editor"}, {"text", "user's text"}, {"anchor", 0}, {"caret", 6}},
       "user's"},
      {"nothing selected", {{"type", "editor"}, {"anchor", 3}, {"caret", 3}}, ""},
      {"only blanks selected",
       {{"type", "editor"}, {"text", "a   b"}, {"anchor", 1}, {"caret", 4}},
       ""},
  };
  focus(editor_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is constant and the window id is known only at run time, so the action is completed
    // in a copy.
    Json a = c.setup;
    a["window"] = editor_;
    act(a);
    auto text = capture_selected_text(desk_);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.want);
    // Checked in every row, because the next one relies on the same clipboard contents to start
    // from.
    EXPECT_EQ(world_->clipboard()->peek_formats(), before_);
  }
}

TEST_F(DeskTest, SelectionEqualToTheClipboardIsReadThroughUiAutomation) {
  // With "Hello" on the clipboard and "Hello" selected, the text after the copy is the same as
  // before it. The clipboard text alone cannot tell whether the copy worked, so a second source
  // must answer.
  ASSERT_TRUE(world_->clipboard()->write({.text = "Hello"}));
  // The write above replaced the fixture's contents, so the reference has to be taken again.
  before_ = world_->clipboard()->peek_formats();
  focus(editor_);
  act({{"type", "editor"}, {"window", editor_}, {"anchor", 0}, {"caret", 5}});
  auto reads = world_->uia()->reads();
  auto text = capture_selected_text(desk_);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Hello");
  EXPECT_GT(world_->uia()->reads(), reads + 1);  // the password check, then the selection read
  EXPECT_EQ(world_->clipboard()->peek_formats(), before_);
}

TEST_F(DeskTest, SpreadsheetCellsComeAsTabSeparatedText) {
  // The window offers its cells both as an HTML table and as tab-separated text; its class marks
  // it as a spreadsheet, for which the text form is wanted.
  act({{"type", "scene"},
       {"scene",
        {{"apps",
          {{{"kind", "browser"},
            {"class", "XLMAIN"},
            {"title", "Book1 - Sheet"},
            {"html", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"},
            {"text", "a\tb\r\nc\td\r\n"},
            {"focused", true}}}}}}});
  // The scene creates a new window whose id is not known beforehand; it is found through the focus
  // it was given.
  auto sheet = world_->desktop()->focused_window();
  ASSERT_TRUE(sheet);
  act({{"type", "browser"}, {"window", *sheet}, {"selection", "all"}});
  auto text = capture_selected_text(desk_);
  ASSERT_TRUE(text);
  // Line ends become "\n" and the last one goes: "a\tb\r\nc\td\r\n" gives "a\tb\nc\td". No
  // Markdown table appears.
  EXPECT_EQ(*text, "a\tb\nc\td");
}

// In a console Ctrl+C can interrupt the running program, so the selection must be obtained without
// sending any key. The interrupt counter checks this from the application's side.
TEST_F(DeskTest, ConsolesGetNoCtrlCAndAreReadThroughUiAutomation) {
  focus(terminal_);
  act({{"type", "terminal"}, {"window", terminal_}, {"selection", "build"}});
  auto text = capture_selected_text(desk_);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "build");
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(world_->app(terminal_)->terminal->state().interrupts, 0u);
}

TEST_F(DeskTest, PasswordFieldsAreNeverRead) {
  act({{"type", "scene"},
       {"scene",
        {{"apps",
          {{{"kind", "editor"},
            {"text", "hunter2"},
            {"focused", true},
            {"uia", {{"password", true}}}}}}}}});
  auto field = *world_->desktop()->focused_window();
  // Selects all seven characters, so an empty result cannot come from an empty selection.
  act({{"type", "editor"}, {"window", field}, {"anchor", 0}, {"caret", 7}});
  auto text = capture_selected_text(desk_);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  // The password check has to come before the copy: once the keys are sent, the secret could
  // already be on the clipboard.
  EXPECT_TRUE(keys().empty());
  // The UI Automation reads refuse on their own as well, since they can be called without going
  // through the capture.
  auto uia = detect_selected_text_uia(*desk_.uia);
  ASSERT_TRUE(uia);
  EXPECT_EQ(*uia, "");
  // An error would turn into "x", so this demands a success with empty text.
  EXPECT_EQ(read_focused_text_uia(*desk_.uia).value_or("x"), "");
}

TEST_F(DeskTest, CaptureFailuresLeaveTheClipboardAlone) {
  // No window in front: its own error text, nothing sent.
  act({{"type", "foreground"}, {"window", nullptr}});
  // The sequence number also changes when the same contents are written again, so it proves more
  // than comparing the contents would.
  const auto sequence = world_->clipboard()->sequence();
  auto none = capture_selected_text(desk_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No active window found");
  EXPECT_EQ(world_->clipboard()->sequence(), sequence);
  EXPECT_FALSE(clipboard::transaction_lock().held());

  // The keys are refused: UI Automation still finds the selection.
  focus(editor_);
  // Offsets 6 to 11 of "Hello world" are "world".
  act({{"type", "editor"}, {"window", editor_}, {"anchor", 6}, {"caret", 11}});
  world_->input()->fail_next_send("input refused");
  auto text = capture_selected_text(desk_);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "world");

  // The copy went in but the clipboard cannot be put back: an error, not the text.
  on_sleep_ = [this](Duration d) {
    // Another holder takes the clipboard during the wait for the copy, which is after the keys
    // went out and before the contents are put back. The restore then cannot open it.
    if (d == kCopyWait) world_->clipboard()->hold(0x7F00);
  };
  auto held = capture_selected_text(desk_);
  world_->clipboard()->release();
  // The hook must go before later captures, or it would hold the clipboard again.
  on_sleep_ = nullptr;
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().find("Failed to open clipboard"), std::string::npos) << held.error();
  // The error path has to release the lock too; otherwise no later clipboard operation could
  // start.
  EXPECT_FALSE(clipboard::transaction_lock().held());
}

TEST_F(DeskTest, PasteIntoTheEditorLeavesTheTextThereAndRestoresLater) {
  focus(editor_);
  // Offset 11 is the end of "Hello world", so the pasted text is appended.
  act({{"type", "editor"}, {"window", editor_}, {"anchor", 11}, {"caret", 11}});
  std::optional<PasteTarget> stored = target_of(editor_);
  auto pasted = paste_text_to_active_window(desk_, store_of(stored), " again");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(editor_text(), "Hello world again");
  EXPECT_TRUE(sent(kV));
  // Until the restore the paste holds the transaction and the text stays on the clipboard.
  EXPECT_TRUE(clipboard::transaction_lock().held());
  // The application may read the clipboard some time after the key arrives, so the text has to
  // stay there for a while; restoring at once could paste the user's old contents.
  EXPECT_EQ(world_->clipboard()->peek().text, " again");
  pass(kRestoreDelay);
  EXPECT_EQ(world_->clipboard()->peek_formats(), before_);
  EXPECT_FALSE(clipboard::transaction_lock().held());
}

TEST_F(DeskTest, AUserCopyDuringThePasteIsKept) {
  focus(editor_);
  std::optional<PasteTarget> stored = target_of(editor_);
  ASSERT_TRUE(paste_text_to_active_window(desk_, store_of(stored), "x"));
  // The clipboard no longer holds what the paste put there. The restore has to notice this and
  // leave the newer contents, not write back the older ones.
  act({{"type", "clipboard"}, {"text", "copied meanwhile"}});
  pass(kRestoreDelay);
  EXPECT_EQ(world_->clipboard()->peek().text, "copied meanwhile");
}

TEST_F(DeskTest, FocusSwitchBeforeThePasteKeyAbortsWithTheClipboardUntouched) {
  focus(editor_);
  std::optional<PasteTarget> stored = target_of(editor_);
  on_sleep_ = [this](Duration d) {
    // The editor is in front when the paste starts, so the first focus check passes. Moving the
    // focus in the last wait shows that it is checked again just before the key.
    if (d == kBeforePasteKey) (void)world_->act({{"type", "focus"}, {"window", browser_}});
  };
  auto pasted = paste_text_to_active_window(desk_, store_of(stored), "secret reply");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), kFocusChanged);
  EXPECT_EQ(editor_text(), "Hello world");
  EXPECT_FALSE(sent(kV));
  // There is no pass() before this line: an aborted paste puts the clipboard back before it
  // returns and leaves nothing to the delayed restore.
  EXPECT_EQ(world_->clipboard()->peek_formats(), before_);
  EXPECT_FALSE(clipboard::transaction_lock().held());
}

TEST_F(DeskTest, AFailedPasteKeyFailsAndLeavesTheTextOnTheClipboard) {
  focus(editor_);
  std::optional<PasteTarget> stored = target_of(editor_);
  // The refusal comes at the key stage, when the text is already on the clipboard.
  world_->input()->fail_next_send("input refused");
  auto pasted = paste_text_to_active_window(desk_, store_of(stored), "dictated");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Failed to simulate paste: input refused");
  // Lets the restore delay go by, so that a restore scheduled in spite of the failure would show
  // as a lost text.
  pass(kRestoreDelay);
  EXPECT_EQ(world_->clipboard()->peek().text, "dictated");
  EXPECT_FALSE(clipboard::transaction_lock().held());
}

TEST_F(DeskTest, MultiLineTextIsNotPastedIntoAConsole) {
  focus(terminal_);
  std::optional<PasteTarget> stored = target_of(terminal_);
  // A line break in a console can run what stands before it, so the paste is refused as a whole
  // and "dir" is not run.
  auto pasted = paste_text_to_active_window(desk_, store_of(stored), "dir\ndel *");
  ASSERT_FALSE(pasted);
  EXPECT_EQ(world_->app(terminal_)->terminal->state().ran.size(), 0u);
  // A single line is accepted and waits in the input without being run. It also shows that the
  // refused paste did not block the next one.
  ASSERT_TRUE(paste_text_to_active_window(desk_, store_of(stored), "dir"));
  EXPECT_EQ(world_->app(terminal_)->terminal->state().input, "dir");
}

TEST_F(DeskTest, FocusCheck) {
  auto own = world_->desktop()->create_window(platform::WindowSpec{.label = "main"});
  ASSERT_TRUE(own);
  // `front` is the window seen by the first read. A window in `after_100ms` comes to the front
  // during the recheck wait; without one the front stays as it was. An empty `stored_after` means
  // that the slot must still be empty.
  struct Case {
    const char* name;
    std::optional<platform::WindowId> stored;
    platform::WindowId front;
    std::optional<platform::WindowId> after_100ms;  // the window in front on the second read
    std::string error;                              // "" passes
    std::optional<platform::WindowId> stored_after;
  };
  const std::vector<Case> cases = {
      {"no target stored", std::nullopt, editor_, std::nullopt, std::string(kNoTarget),
       std::nullopt},
      {"the target in front", editor_, editor_, std::nullopt, "", editor_},
      {"away, then back", editor_, browser_, editor_, "", editor_},
      {"away on both reads", editor_, browser_, browser_, std::string(kFocusChanged), editor_},
      {"our own window in front", editor_, *own, std::nullopt, "", editor_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PasteTarget> stored;
    // The target is taken from the live window, so its key matches the current title and just the
    // focus decides the result.
    if (c.stored) stored = target_of(*c.stored);
    focus(c.front);
    on_sleep_ = [&](Duration d) {
      // Acts on the recheck wait alone. "Away, then back" passes because the second read sees the
      // editor again, while "away on both reads" stays at the browser and fails.
      if (d == kFocusRecheckDelay && c.after_100ms)
        (void)world_->act({{"type", "focus"}, {"window", *c.after_100ms}});
    };
    auto passed = verify_paste_target_focus(desk_, store_of(stored));
    EXPECT_EQ(passed ? "" : passed.error(), c.error);
    // The slot must keep the editor even when another window is in front: the check may not
    // quietly adopt that window as the new target.
    if (c.stored_after)
      EXPECT_EQ(stored, target_of(*c.stored_after));
    else
      EXPECT_FALSE(stored);
  }
  // The same handle with another title (the window now shows another document) is not the target.
  std::optional<PasteTarget> stored =
      PasteTarget{static_cast<platform::NativeWindow>(editor_), "editor.exe:other.txt"};
  focus(editor_);
  // The last hook refers to the loop's row, which is gone by now, and the check below may sleep.
  on_sleep_ = nullptr;
  EXPECT_FALSE(verify_paste_target_focus(desk_, store_of(stored)));
}

// The remembered window closed: nothing is pasted anywhere, whatever window is in front, and the
// user's clipboard is as it was.
TEST_F(DeskTest, ATargetThatIsGoneFailsThePaste) {
  auto own = world_->desktop()->create_window(platform::WindowSpec{.label = "main"});
  ASSERT_TRUE(own);
  struct Case {
    const char* name;
    bool image_too;
    // Two moments matter: a target already gone when the first check runs, and one that vanishes
    // after that check has passed.
    bool close_before;  // closed before the paste starts, else while it waits for the key
    platform::WindowId front;
  };
  const Case cases[] = {
      {"gone, our own window in front", false, true, *own},
      {"gone, another application in front", false, true, browser_},
      {"gone before the key, our own window in front", false, false, *own},
      {"image and text, gone, our own window in front", true, true, *own},
      {"image and text, gone before the key", true, false, *own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own editor, since the row before closed the one it used. The browser from
    // the set-up stays available as the window in front.
    act({{"type", "scene"},
         {"scene", {{"apps", {{{"kind", "editor"}, {"title", "draft.txt - Text Editor"}}}}}}});
    platform::WindowId target = 0;
    const Json snapshot = world_->snapshot();
    for (const auto& w : snapshot["windows"])
      if (w["kind"] == "editor") target = std::max(target, w["id"].get<platform::WindowId>());
    // The largest editor id is taken as the newest window. Should it be the fixture's own editor,
    // the row would close a window that is still needed.
    ASSERT_NE(target, editor_);
    focus(target);
    std::optional<PasteTarget> stored = target_of(target);
    // Keeps the hook from closing the target a second time, both in rows that closed it beforehand
    // and when the same wait comes again.
    bool closed = false;
    auto close_target = [&] {
      closed = true;
      (void)world_->act({{"type", "close"}, {"window", target}});
      (void)world_->act({{"type", "foreground"}, {"window", c.front}});
    };
    if (c.close_before) close_target();
    on_sleep_ = [&](Duration d) {
      if (d == kBeforePasteKey && !closed) close_target();
    };
    {
      std::lock_guard lock(mu_);
      // The recorded keys pile up over the rows; cleared here, the check for V below speaks for
      // this row alone.
      keys_.clear();
    }
    auto pasted = c.image_too
                      ? paste_image_then_text_to_active_window(
                            desk_, store_of(stored),
                            "data:image/png;base64," + base::base64_encode(tiny_png()), "dictated")
                      : paste_text_to_active_window(desk_, store_of(stored), "dictated");
    // The hook refers to variables of this row, so it is dropped before they go out of scope.
    on_sleep_ = nullptr;
    // A paste that wrongly succeeds compares as "success", which makes the failure message
    // readable.
    EXPECT_EQ(pasted ? std::string("success") : pasted.error(), kFocusChanged);
    EXPECT_FALSE(sent(kV));
    // The contents are compared after the restore delay, so that work still pending cannot change
    // the clipboard unseen.
    pass(kRestoreDelay);
    EXPECT_EQ(world_->clipboard()->peek_formats(), before_);
    EXPECT_FALSE(clipboard::transaction_lock().held());
  }
}

TEST_F(DeskTest, ImageThenTextAndImageCopies) {
  focus(editor_);
  std::optional<PasteTarget> stored = target_of(editor_);
  const std::string png = "data:image/png;base64," + base::base64_encode(tiny_png());
  ASSERT_TRUE(paste_image_then_text_to_active_window(desk_, store_of(stored), png, "!"));
  EXPECT_EQ(editor_text(), "Hello world!");
  int pastes = 0;
  // Counts presses only; with the releases, two pastes would give four.
  for (const auto& k : keys()) pastes += k.vk == kV && k.down;
  EXPECT_EQ(pastes, 2);
  pass(kRestoreDelay);
  // The clipboard held first the picture and then the text. What comes back must be the user's
  // contents from before both, not the picture that the second step found.
  EXPECT_EQ(world_->clipboard()->peek_formats(), before_);

  ASSERT_TRUE(copy_image_to_clipboard(desk_, png));
  EXPECT_EQ(world_->clipboard()->peek().png, tiny_png());
  // A copy is meant to stay on the clipboard, so unlike a paste it has no delayed restore for
  // which to keep the lock.
  EXPECT_FALSE(clipboard::transaction_lock().held());
  auto bad = copy_image_to_clipboard(desk_, "not base64!");
  ASSERT_FALSE(bad);
  // A search backwards from position 0 that returns 0 is a prefix test; the rest of the message
  // depends on the decoder.
  EXPECT_EQ(bad.error().rfind("Invalid image base64: ", 0), 0u) << bad.error();
}

TEST(DecodeImage, Forms) {
  const platform::Bytes png = tiny_png();
  // Four opaque pixels, 2 x 2. JPEG has no alpha, so transparency would be lost in that form.
  const std::uint8_t rgba[] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
  std::string jpeg;  // appended to by the writer
  stbi_write_jpg_to_func(
      [](void* out, void* data, int size) {
        // The encoder may hand over its output in several pieces, so each one is appended.
        static_cast<std::string*>(out)->append(static_cast<char*>(data), size);
      },
      &jpeg, 2, 2, 4, rgba, 90);
  std::uint8_t* webp_bytes = nullptr;
  // The stride is 8 bytes: two pixels of four bytes each. The library allocates the output, so it
  // is copied into a string and then released with the library's own function.
  std::size_t webp_size = WebPEncodeRGBA(rgba, 2, 2, 8, 90, &webp_bytes);
  const std::string webp(reinterpret_cast<char*>(webp_bytes), webp_size);
  WebPFree(webp_bytes);
  auto decode_size = [](const platform::Bytes& out) {
    int w = 0, h = 0, n = 0;
    stbi_info_from_memory(out.data(), static_cast<int>(out.size()), &w, &h, &n);
    return std::pair(w, h);
  };

  auto same = decode_base64_png("data:image/png;base64," + base::base64_encode(png));
  ASSERT_TRUE(same);
  // A PNG has to pass through byte for byte; encoding it again could change the file even with
  // equal pixels.
  EXPECT_EQ(*same, png);
  // The cast gives both list entries one type, which the deduction of the list needs. Neither
  // input carries a data URL prefix, so the format has to be found from the bytes.
  for (const std::string* other : {static_cast<const std::string*>(&jpeg), &webp}) {
    auto converted = decode_base64_png(base::base64_encode(*other));
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(std::memcmp(converted->data(), "\x89PNG", 4), 0);
    EXPECT_EQ(decode_size(*converted), std::pair(2, 2));
  }
  // Valid base64 whose bytes are no picture, so the error comes from the image step.
  auto garbage = decode_base64_png(base::base64_encode(std::string("not an image at all")));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("Failed to decode image for paste: ", 0), 0u);
  // Eleven characters without padding are not a multiple of four, so this fails earlier, in the
  // base64 step, with the other message.
  auto unpadded = decode_base64_png("iVBORw0KGgo");
  ASSERT_FALSE(unpadded);
  EXPECT_EQ(unpadded.error().rfind("Invalid image base64: ", 0), 0u);
}

// Element trees of their own, for the walk and the failures.
class UiaReads : public ::testing::Test {
 protected:
  static std::shared_ptr<platform::UiaElement> element(SimUiaElement::Spec spec) {
    return std::make_shared<SimUiaElement>(std::move(spec));
  }
  void focus_on(std::shared_ptr<platform::UiaElement> e) { focused_ = std::move(e); }
  std::shared_ptr<platform::UiaElement> focused_;
  // The callback reads focused_ at each call, so focus_on() takes effect on an automation object
  // that already exists.
  SimUiAutomation uia_{
      [this]() -> Result<std::shared_ptr<platform::UiaElement>> { return focused_; }};
};

TEST_F(UiaReads, SelectionAndDocument) {
  auto doc = element({.text_pattern = true,
                      .ranges = {"first", std::nullopt, "", "second"},
                      .document = "the whole document"});
  focus_on(doc);
  // The range without text and the empty one are skipped, so they leave no blank line between the
  // two others.
  EXPECT_EQ(detect_selected_text_uia(uia_).value(), "first\nsecond");
  EXPECT_EQ(read_focused_text_uia(uia_).value(), "the whole document");
  EXPECT_TRUE(check_uia_support(uia_).value());

  // An empty selection on a text element: "" without looking further up.
  focus_on(element({.text_pattern = true, .parent = doc}));
  // The parent does have a selection. Returning it here would report text from another element, so
  // a text element with nothing selected ends the search.
  EXPECT_EQ(detect_selected_text_uia(uia_).value(), "");

  // A control without the pattern inside the document: found through the walk.
  auto button = element({.parent = element({.parent = doc})});
  focus_on(button);
  EXPECT_EQ(detect_selected_text_uia(uia_).value(), "first\nsecond");
  EXPECT_EQ(read_focused_text_uia(uia_).value(), "the whole document");
  EXPECT_TRUE(check_uia_support(uia_).value());

  // The walk fails, or the document lies more than five steps up.
  focus_on(element({.parent = doc, .parent_fails = true}));
  // A failed step upwards counts as "nothing found": the result is an empty success, not an error.
  EXPECT_EQ(detect_selected_text_uia(uia_).value(), "");
  EXPECT_FALSE(check_uia_support(uia_).value());
  auto deep = doc;
  // Runs one time more than kAncestorSteps, so the document ends up exactly one step beyond the
  // reach of the walk.
  for (int i = 0; i <= kAncestorSteps; ++i) deep = element({.parent = deep});
  focus_on(deep);
  EXPECT_FALSE(check_uia_support(uia_).value());

  // When UI Automation itself is unavailable the error is passed on, in contrast to the failed
  // walk above.
  uia_.set_failure("CoCreateInstance failed");
  EXPECT_EQ(check_uia_support(uia_).error(), "CoCreateInstance failed");
  EXPECT_FALSE(detect_selected_text_uia(uia_));
}

TEST_F(DeskTest, DocumentMonitorReportsChangesOfTextOrWindow) {
  std::vector<Json> events;
  // The test calls tick() by hand, so each comparison with the previous state happens at a known
  // point.
  DocumentChangeMonitor monitor(
      {desk_.uia, desk_.windows, [&](const Json& payload) { events.push_back(payload); }});
  focus(editor_);
  monitor.tick();
  monitor.tick();  // unchanged: nothing
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["content"], "Hello world");
  EXPECT_EQ(events[0]["length"], 11);
  EXPECT_EQ(events[0]["window"], "editor.exe:notes.txt - Text Editor");
  // The typed character goes to the window in front, which is still the editor.
  act({{"type", "type"}, {"text", "!"}});
  monitor.tick();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["content"], "Hello world!");
  act({{"type", "editor"}, {"window", editor_}, {"text", "   "}});
  // Blank text sends no event but clears what was last reported.
  monitor.tick();  // blank: forgets the text
  act({{"type", "editor"}, {"window", editor_}, {"text", "Hello world!"}});
  monitor.tick();
  // The text equals the one in the second event. It is reported again only because the blank tick
  // forgot it; otherwise the count would stay at two.
  EXPECT_EQ(events.size(), 3u);
}

}  // namespace
}  // namespace tarvex::automation
