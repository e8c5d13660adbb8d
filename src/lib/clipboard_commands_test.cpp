// The clipboard commands through the dispatcher: plain text set and read back on the app's
// clipboard, the monitor's start and stop answering null.
#include "lib/test_app.hpp"
#include "platform/clipboard.hpp"

namespace tarvex::lib {
namespace {

using ClipboardCommandsTest = TestAppFixture;

TEST_F(ClipboardCommandsTest, SetThenGetAndMonitorCommands) {
  auto out = page().call("set_clipboard_content", {{"content", "copied \xE2\x98\x95"}});
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(handle().platform().clipboard()->read()->text, "copied \xE2\x98\x95");
  out = page().call("get_clipboard_content");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, "copied \xE2\x98\x95");

  out = page().call("set_clipboard_content", Json::object());
  EXPECT_FALSE(out.ok);
  ASSERT_TRUE(handle().platform().clipboard()->write({.png = platform::Bytes{1}}));
  out = page().call("get_clipboard_content");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "The clipboard holds no text");

  // Last: a running monitor's reads hold the clipboard open for a moment.
  out = page().call("start_clipboard_monitoring");
  EXPECT_TRUE(out.ok && out.value.is_null()) << out.value;
  out = page().call("stop_clipboard_monitoring");
  EXPECT_TRUE(out.ok && out.value.is_null()) << out.value;
}

}  // namespace
}  // namespace tarvex::lib
