// Dialogs as both back-ends must answer them, with someone at the desktop pressing the buttons.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "platform/conformance/conformance.hpp"
#include "platform/conformance/shell_hooks.hpp"
#include "platform/dialogs.hpp"

namespace tarvex::platform::conformance {
namespace {

// Each test arranges the answer first, naming the dialog by its title, and then makes the call
// that shows it. Afterwards answered() tells whether the button was really pressed, apart from
// what the call returned.
class DialogsConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    dialogs_ = backend_.services.dialogs();
    ASSERT_TRUE(dialogs_);
  }
  // A title no other window has, for the person to find the dialog by.
  static std::string title() {
    // Shared by all tests of the process, so numbers are never reused within a run. The increment
    // comes first, so the first title ends in 1.
    static std::atomic<int> next{0};
    return "Tarvex conformance dialog " + std::to_string(++next);
  }

  Backend backend_;
  std::shared_ptr<Dialogs> dialogs_;
};

// Runs seven pairs of buttons and answer twice, first with the system's labels and then with
// custom ones, which must not change the result.
TEST_F(DialogsConformance, AMessageBoxAnswersWithTheButtonPressed) {
  using B = MessageButtons;
  using A = DialogAnswer;
  struct Case {
    MessageButtons buttons;
    DialogAnswer answer;
    bool ok;
  };
  // A Yes/No box cannot be closed; an OK-only box closed answers OK.
  const Case cases[] = {
      {B::Ok, A::Accept, true},       {B::Ok, A::Close, true},
      {B::OkCancel, A::Accept, true}, {B::OkCancel, A::Decline, false},
      {B::OkCancel, A::Close, false}, {B::YesNo, A::Accept, true},
      {B::YesNo, A::Decline, false},
  };
  const MessageKind kinds[] = {MessageKind::Info, MessageKind::Warning, MessageKind::Error};
  int n = 0;
  for (const bool labelled : {false, true}) {
    for (const auto& c : cases) {
      MessageDialogOptions box;
      box.title = title();
      box.message = "Go on?";
      // The counter runs on through both rounds. With seven cases and three kinds, a case gets the
      // next kind the second time: the first case is Info unlabelled (0 % 3) and Warning labelled
      // (7 % 3 = 1).
      box.kind = kinds[n++ % 3];
      box.buttons = c.buttons;
      if (labelled) {
        box.ok_label = "Go on";
        // An OK-only box has no second button to label.
        if (c.buttons != B::Ok) box.cancel_label = "Stay";
      }
      SCOPED_TRACE(*box.title + (labelled ? " labelled" : "") + " buttons " +
                   std::to_string(static_cast<int>(c.buttons)) + " answer " +
                   std::to_string(static_cast<int>(c.answer)));
      // Has to come before show_message, which returns only with an answer: arranged afterwards,
      // nobody would be there to press the button.
      auto person = answer_dialog(backend_, *box.title, c.answer);
      auto answer = dialogs_->show_message(box);
      EXPECT_TRUE(person->answered());
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.ok);
    }
  }
}

// Cancelling is an ordinary outcome and not an error: the result holds a value, which is an empty
// list for opening and an empty optional for saving.
TEST_F(DialogsConformance, ACancelledFileDialogGivesNothing) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  OpenDialogOptions files;
  files.title = title();
  files.filters = {{"Documents", {"txt", "md"}}, {"Everything", {"*"}}};
  files.multiple = true;
  files.default_path = folder;
  OpenDialogOptions folders;
  folders.title = title();
  folders.directory = true;
  SaveDialogOptions save;
  save.title = title();
  save.filters = {{"JSON", {"json"}}};
  save.default_path = folder / "settings.json";

  for (const auto* open : {&files, &folders}) {
    auto person = answer_dialog(backend_, *open->title, DialogAnswer::Close);
    auto picked = dialogs_->pick_open(*open);
    EXPECT_TRUE(person->answered());
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_TRUE(picked->empty());
  }
  auto person = answer_dialog(backend_, *save.title, DialogAnswer::Close);
  auto saved = dialogs_->pick_save(save);
  EXPECT_TRUE(person->answered());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, std::nullopt);
}

// The dialog starts at the default path; accepted as it shows, it gives that path.
TEST_F(DialogsConformance, AnAcceptedFileDialogGivesTheItemItShows) {
  namespace fs = std::filesystem;
  // The random number keeps runs at the same time, or leftovers of an earlier one, out of each
  // other's folder.
  const fs::path folder =
      fs::temp_directory_path() / ("tarvex-conformance-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  const fs::path existing = folder / "notes.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // dialog opens.
  std::ofstream(existing) << "notes";
  const fs::path fresh = folder / "new settings.json";

  OpenDialogOptions open;
  open.title = title();
  open.filters = {{"Text", {"txt"}}};
  open.default_path = existing;
  auto person = answer_dialog(backend_, *open.title, DialogAnswer::Accept, {existing});
  auto picked = dialogs_->pick_open(open);
  EXPECT_TRUE(person->answered());
  ASSERT_TRUE(picked) << picked.error();
  // The system may spell the folder another way (its long names, their case).
  ASSERT_EQ(picked->size(), 1u);
  EXPECT_TRUE(fs::equivalent(picked->front(), existing)) << picked->front();

  SaveDialogOptions save;
  save.title = title();
  save.filters = {{"JSON", {"json"}}};
  save.default_path = fresh;
  person = answer_dialog(backend_, *save.title, DialogAnswer::Accept, {fresh});
  auto saved = dialogs_->pick_save(save);
  EXPECT_TRUE(person->answered());
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(*saved);
  // The chosen file was never created, and fs::equivalent needs paths that exist. So the name is
  // compared as text and only the folder through the file system.
  EXPECT_EQ((*saved)->filename(), fresh.filename());
  EXPECT_TRUE(fs::equivalent((*saved)->parent_path(), folder)) << **saved;

  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tarvex::platform::conformance
