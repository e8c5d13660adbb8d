// Tests of the dialog plugin: scripted answers through the bridge, errors, and picked-path memory.
#include "framework/plugins/dialog.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "framework/plugins/plugin_test_support.hpp"
#include "platform/sim/scripted_dialogs.hpp"

namespace tarvex::framework {
namespace {

using platform::sim::ScriptedDialogs;
using testing::RunningApp;
using testing::TempDir;

// Drives the dialog plugin from a page's call to its reply. A test queues answers in script_,
// sends a "plugin:dialog|..." command, then compares the reply, the dialogs the script recorded
// and what was_picked_in_dialog says about paths afterwards. The fixture and the plugin share one
// script object, so script_ must be declared before app_, whose initializer hands it over. Answers
// are queued before the call that uses them, except in the test where a user picks by hand while
// the call waits.
class DialogTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedDialogs> script_ = std::make_shared<ScriptedDialogs>();
  RunningApp app_{testing::plugins(std::make_unique<DialogPlugin>(script_))};
  TempDir dir_;
};

TEST_F(DialogTest, OpenAnswersThePickAndRemembersIt) {
  auto file = dir_.file("notes/a.txt");
  script_->answer_paths({file});
  auto page = app_.page();
  auto r = page->call("plugin:dialog|open",
                      {{"options", {{"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, file.string());
  ASSERT_EQ(script_->shown().size(), 1u);
  EXPECT_EQ(script_->shown()[0].open.filters[0].extensions, std::vector<std::string>{"txt"});
  EXPECT_EQ(script_->shown()[0].open.window_label, "main");

  auto app = app_.handle();
  EXPECT_TRUE(was_picked_in_dialog(app, file));
  // This spelling names the same file through "..", so the memory has to match normalised paths,
  // not the text of the pick.
  EXPECT_TRUE(was_picked_in_dialog(app, dir_.path() / "notes/../notes/a.txt"));
  // A file pick grants that one file and not its neighbours in the folder.
  EXPECT_FALSE(was_picked_in_dialog(app, dir_.file("notes/b.txt")));
  EXPECT_FALSE(was_picked_in_dialog(app, "notes/a.txt"));  // relative paths never count
}

TEST_F(DialogTest, MultipleFoldersCancelAndSave) {
  auto a = dir_.folder("src");
  auto b = dir_.folder("deep");
  dir_.file("deep/x/y.txt");
  script_->answer_paths({a, b});
  auto page = app_.page();
  auto r =
      page->call("plugin:dialog|open", {{"options", {{"multiple", true}, {"directory", true}}}});
  ASSERT_TRUE(r.ok) << r.value;
  // With "multiple" the reply is an array in the order of the picks; a single pick answers a plain
  // string.
  EXPECT_EQ(r.value, Json({a.string(), b.string()}));
  auto app = app_.handle();
  // A folder grants what lies directly in it; deeper only when picked recursively.
  EXPECT_TRUE(was_picked_in_dialog(app, a / "file.txt"));
  EXPECT_TRUE(was_picked_in_dialog(app, b));
  // Two levels below b, and "recursive" was not given, so the folder's grant stops short of it.
  EXPECT_FALSE(was_picked_in_dialog(app, b / "x/y.txt"));
  EXPECT_FALSE(was_picked_in_dialog(app, dir_.path()));

  // Picking b again with "recursive" widens what the earlier pick of the same folder granted.
  script_->answer_paths({b});
  ASSERT_TRUE(
      page->call("plugin:dialog|open", {{"options", {{"directory", true}, {"recursive", true}}}})
          .ok);
  EXPECT_TRUE(was_picked_in_dialog(app, b / "x/y.txt"));

  // Cancelled, and no answer scripted at all: null.
  script_->answer_cancel();
  EXPECT_EQ(page->call("plugin:dialog|open").value, nullptr);
  EXPECT_EQ(page->call("plugin:dialog|save").value, nullptr);

  auto target = dir_.path() / "out/new.json";
  // The test never creates this file: a save target counts as picked by its path alone. The answer
  // also wins over the suggested "x.json".
  script_->answer_paths({target});
  auto saved = page->call("plugin:dialog|save", {{"options", {{"defaultPath", "x.json"}}}});
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.value, target.string());
  EXPECT_TRUE(was_picked_in_dialog(app, target));
}

TEST_F(DialogTest, MessageBoxesAndErrors) {
  auto page = app_.page();
  // Answers are used in call order: true goes to ask, false to confirm, and the last true to
  // message, which still replies null.
  script_->answer_button(true);
  script_->answer_button(false);
  script_->answer_button(true);
  EXPECT_EQ(page->call("plugin:dialog|ask", {{"message", "Sure?"}, {"kind", "warning"}}).value,
            true);
  EXPECT_EQ(page->call("plugin:dialog|confirm", {{"message", "Go?"}}).value, false);
  auto m = page->call("plugin:dialog|message", {{"message", "Done"}, {"title", "T"}});
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.value, nullptr);
  auto shown = script_->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].message.buttons, MessageButtons::YesNo);
  EXPECT_EQ(shown[0].message.kind, MessageKind::Warning);
  EXPECT_EQ(shown[1].message.buttons, MessageButtons::OkCancel);
  EXPECT_EQ(shown[2].message.title, "T");

  script_->answer_error("no display");
  auto failed = page->call("plugin:dialog|open");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no display");
  EXPECT_FALSE(page->call("plugin:dialog|ask", Json::object()).ok);  // message is required
  EXPECT_FALSE(page->call("plugin:dialog|ask", {{"message", "m"}, {"kind", "loud"}}).ok);
  EXPECT_FALSE(page->call("plugin:dialog|open", {{"options", {{"multiple", "yes"}}}}).ok);
  // Three message boxes and the open that failed with "no display" make four; the three calls with
  // bad arguments add nothing.
  EXPECT_EQ(script_->shown().size(), 4u);  // bad arguments never show a dialog
}

// A folder the user picked by browsing the sim's dialog counts as picked, as a scripted one does.
TEST_F(DialogTest, APickTheUserMadeByHandIsRemembered) {
  auto folder = dir_.folder("Reports");
  dir_.file("Reports/q1.pdf");
  ASSERT_TRUE(script_->ask_user(dir_.path()));
  auto page = app_.page();
  // The call blocks until someone answers the dialog, so it runs on another thread while this one
  // plays the user.
  auto answered = std::async(std::launch::async, [&] {
    return page->call("plugin:dialog|open",
                      {{"options", {{"directory", true}, {"recursive", true}}}});
  });
  Json dialog;
  // Waits for the dialog to appear, up to 1000 rounds of 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && dialog.is_null(); ++i) {
    dialog = script_->waiting_json();
    if (dialog.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(dialog.is_null());
  ASSERT_TRUE(script_->act({{"id", dialog["id"]}, {"pick", {folder.string()}}}));
  auto r = answered.get();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, folder.string());
  auto app = app_.handle();
  EXPECT_TRUE(was_picked_in_dialog(app, folder / "q1.pdf"));
  EXPECT_FALSE(was_picked_in_dialog(app, dir_.path() / "other.pdf"));
}

TEST_F(DialogTest, OtherWindowsAreRefusedByTheGate) {
  auto page = app_.page("unified");
  auto r = page->call("plugin:dialog|open");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Command plugin:dialog|open not allowed by ACL");
  // The refusal comes before the plugin could show anything.
  EXPECT_TRUE(script_->shown().empty());
}

}  // namespace
}  // namespace tarvex::framework
