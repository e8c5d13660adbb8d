// The capture, paste and UI Automation commands through the dispatcher, on the default desktop's
// editor: the reads answer its text, a paste without a captured target is refused, and the
// paste's copy lands on the clipboard.
#include "automation/paste.hpp"
#include "lib/test_app.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_stage.hpp"

namespace tarvex::lib {
namespace {

using PasteCommandsTest = TestAppFixture;

TEST_F(PasteCommandsTest, ReadsPasteRefusalAndCopy) {
  auto& stage = *handle().platform().desktop_stage();
  Json editor;
  const Json snapshot = stage.snapshot();
  for (const auto& w : snapshot["windows"])
    if (w["kind"] == "editor") editor = w;
  ASSERT_TRUE(editor.is_object());
  ASSERT_TRUE(stage.act({{"type", "editor"},
                         {"window", editor["id"]},
                         {"text", "draft one"},
                         {"anchor", 0},
                         {"caret", 5}}));
  auto out = page().call("check_uia_support");
  EXPECT_FALSE(out.ok);  // nothing has the focus yet
  ASSERT_TRUE(stage.act({{"type", "focus"}, {"window", editor["id"]}}));

  out = page().call("check_uia_support");
  EXPECT_TRUE(out.ok && out.value == true) << out.value;
  out = page().call("detect_selected_text_uia");
  EXPECT_EQ(out.value, "draft");
  out = page().call("get_document_context_uia");
  EXPECT_EQ(out.value, "draft one");

  out = page().call("paste_text_to_active_window", {{"text", "hello"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, automation::kNoTarget);
  out = page().call("paste_text_to_active_window", Json::object());
  EXPECT_FALSE(out.ok);

  // The editor in front becomes the target; a second capture within 500 ms changes nothing.
  out = page().call("capture_active_window_for_paste");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(state().paste_target_key.get(), "editor.exe:Untitled - Text Editor");
  EXPECT_EQ(state().paste_target.get(), editor["hwnd"].get<window_manager::NativeWindowHandle>());
  state().paste_target_key.set("someone else");
  out = page().call("capture_active_window_for_paste");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(state().paste_target_key.get(), "someone else");

  out = page().call("copy_text_for_paste", {{"text", "a\tb\nc\td"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(handle().platform().clipboard()->read()->text, "a\tb\r\nc\td");
}

// The shortcut pressed while one of our own windows is in front keeps the target it had, and with
// it that target's key: the pair still names one window, so the next paste into it goes through.
TEST_F(PasteCommandsTest, OurOwnWindowInFrontLeavesTheTargetAndItsKeyAsTheyWere) {
  auto& stage = *handle().platform().desktop_stage();
  Json editor, panel;
  const Json snapshot = stage.snapshot();
  for (const auto& w : snapshot["windows"]) {
    if (w["kind"] == "editor") editor = w;
    if (w.value("label", "") == "main") panel = w;
  }
  ASSERT_TRUE(editor.is_object());
  ASSERT_TRUE(panel.is_object());
  ASSERT_TRUE(stage.act({{"type", "editor"},
                         {"window", editor["id"]},
                         {"text", "draft one"},
                         {"anchor", 6},
                         {"caret", 9}}));
  ASSERT_TRUE(stage.act({{"type", "focus"}, {"window", editor["id"]}}));
  ASSERT_TRUE(window_manager::capture_window_targets(handle(), state()));

  ASSERT_TRUE(stage.act({{"type", "focus"}, {"window", panel["id"]}}));
  auto again = window_manager::capture_window_targets(handle(), state());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(state().paste_target.get(), editor["hwnd"].get<window_manager::NativeWindowHandle>());
  EXPECT_EQ(state().paste_target_key.get(), "editor.exe:Untitled - Text Editor");

  ASSERT_TRUE(stage.act({{"type", "focus"}, {"window", editor["id"]}}));
  auto out = page().call("paste_text_to_active_window", {{"text", "two"}});
  ASSERT_TRUE(out.ok) << out.value;
  const Json after = stage.snapshot();
  for (const auto& w : after["windows"]) {
    if (w["id"] == editor["id"]) {
      EXPECT_EQ(w["editor"]["text"], "draft two");
    }
  }
}

}  // namespace
}  // namespace tarvex::lib
