// The sim's dialogs: the user browsing a root and answering on the desktop page, what a pick may
// be, and scripted answers that still come first.
#include "platform/sim/scripted_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::platform::sim {
namespace {

namespace fs = std::filesystem;

// Gives each test a small folder tree as the root and a change hook that wakes the test. Dialogs
// block their caller, so tests run them on another thread and play the user from this one through
// shown() and act().
class UserDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved up front because ask_user stores the resolved root, and the tests compare paths as
    // text with what the dialog reports.
    root_ = fs::canonical(folders_.folder("home"));
    fs::create_directories(root_ / "Reports" / "2026");
    fs::create_directories(root_ / "archive");
    for (const char* file : {"Reports/q1.pdf", "Reports/notes.txt", "Reports/.hidden", "b.md"})
      std::ofstream(root_ / file) << "text";
    fs::create_directories(folders_.root() / "outside");
    std::ofstream(folders_.root() / "outside" / "secret.txt") << "secret";
    // One link leads out of the root and the next stays within it, so a listing of Reports must
    // drop "away" and keep "old".
    fs::create_directory_symlink(folders_.root() / "outside", root_ / "Reports" / "away");
    fs::create_directory_symlink(root_ / "archive", root_ / "Reports" / "old");
    // Runs on whichever thread made the change. It may take the fixture's mu_ because the dialogs'
    // own lock is free when the hook is called.
    dialogs_->set_on_change([this] {
      std::lock_guard lock(mu_);
      ++changes_;
      cv_.notify_all();
    });
    ASSERT_TRUE(dialogs_->ask_user(root_));
  }

  // The dialog once it shows on the desktop page.
  Json shown() {
    std::unique_lock lock(mu_);
    Json dialog;
    // The condition calls into the dialogs with the fixture's mu_ held. The hook needs that mutex
    // too, so a change cannot slip in between the check and the sleep. After ten seconds the
    // result is null, which callers can assert on.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      dialog = dialogs_->waiting_json();
      return !dialog.is_null();
    });
    return dialog;
  }
  void act(const Json& action) {
    auto r = dialogs_->act(action);
    // A failed ASSERT leaves this helper alone; the calling test runs on.
    ASSERT_TRUE(r) << action.dump() << ": " << r.error();
  }
  // Marks folders with a trailing slash, so one comparison covers names, kinds and order.
  static std::vector<std::string> names(const Json& dialog) {
    std::vector<std::string> out;
    for (const auto& e : dialog["entries"])
      out.push_back(e["name"].get<std::string>() + (e["folder"] == true ? "/" : ""));
    return out;
  }

  testing::TestFolders folders_{"tarvex_dialogs"};
  fs::path root_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::mutex mu_;
  std::condition_variable cv_;
  int changes_ = 0;
};

TEST_F(UserDialogs, TheUserBrowsesTheRootAndPicksAFolder) {
  OpenDialogOptions options;
  options.title = "Add folder";
  options.directory = true;
  // pick_open returns once the dialog is answered, so it needs a thread of its own while this one
  // browses.
  auto picked = std::async(std::launch::async, [&] { return dialogs_->pick_open(options); });
  Json dialog = shown();
  ASSERT_FALSE(dialog.is_null());
  EXPECT_EQ(dialog["kind"], "open");
  EXPECT_EQ(dialog["title"], "Add folder");
  EXPECT_EQ(dialog["directory"], true);
  EXPECT_EQ(dialog["folder"], root_.string());
  EXPECT_EQ(dialog["root"], root_.string());
  // "archive" precedes "Reports" because case is ignored, and "b.md" comes last because files
  // follow folders.
  EXPECT_EQ(names(dialog), (std::vector<std::string>{"archive/", "Reports/", "b.md"}));

  act({{"id", dialog["id"]}, {"browse", (root_ / "Reports").string()}});
  dialog = dialogs_->waiting_json();
  // Folders first; hidden files and a link that leads out of the root are not shown, a link
  // within it is.
  EXPECT_EQ(names(dialog), (std::vector<std::string>{"2026/", "old/", "notes.txt", "q1.pdf"}));
  // Index 2 is notes.txt, after the two folders. Its content "text" is 4 bytes long.
  EXPECT_EQ(dialog["entries"][2]["size"], 4);
  EXPECT_EQ(picked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "browsing answers nothing";

  // The ".." makes this Reports itself, so the answer below shows that picks come back resolved.
  act({{"id", dialog["id"]}, {"pick", {(root_ / "Reports" / "2026" / "..").string()}}});
  auto answer = picked.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::vector<fs::path>{root_ / "Reports"});
  EXPECT_TRUE(dialogs_->waiting_json().is_null());
  // Browsing to another folder does not count as another dialog shown.
  ASSERT_EQ(dialogs_->shown().size(), 1u);
}

// What the system's dialog would not let through is refused, and the dialog waits on.
TEST_F(UserDialogs, APickTheDialogCannotGiveIsRefused) {
  const fs::path outside = folders_.root() / "outside" / "secret.txt";
  struct Case {
    const char* what;
    bool save, directory, multiple;
    // The id is known only once the case's dialog shows, so the loop adds it then.
    Json action;  // without the id
  };
  // Each pick or browse is meant to break one rule. The relative path names a file that exists in
  // the root, and both files of "two for one" could be picked alone, so the refusals come from the
  // path's form and from the count.
  const Case cases[] = {
      {"a file outside the root", false, false, false, {{"pick", {outside.string()}}}},
      {"through a link out of it",
       false,
       false,
       false,
       {{"pick", {(root_ / "Reports/away/secret.txt").string()}}}},
      {"climbing out of it",
       false,
       false,
       false,
       {{"pick", {(root_ / ".." / "outside" / "secret.txt").string()}}}},
      {"a relative path", false, false, false, {{"pick", {"b.md"}}}},
      {"a folder for a file", false, false, false, {{"pick", {(root_ / "archive").string()}}}},
      {"a missing file", false, false, false, {{"pick", {(root_ / "gone.txt").string()}}}},
      {"a file for a folder", false, true, false, {{"pick", {(root_ / "b.md").string()}}}},
      {"two for one",
       false,
       false,
       false,
       {{"pick", {(root_ / "b.md").string(), (root_ / "Reports/q1.pdf").string()}}}},
      {"nothing", false, false, true, {{"pick", Json::array()}}},
      {"saving into a missing folder",
       true,
       false,
       false,
       {{"pick", {(root_ / "none" / "x.json").string()}}}},
      {"saving as a folder", true, false, false, {{"pick", {(root_ / "archive").string()}}}},
      {"browsing out of the root",
       false,
       false,
       false,
       {{"browse", (folders_.root() / "outside").string()}}},
      {"browsing to a file", false, false, false, {{"browse", (root_ / "b.md").string()}}},
      {"doing nothing", false, false, false, Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::future<bool> done;
    if (c.save) {
      done = std::async(std::launch::async, [&] { return dialogs_->pick_save({}).has_value(); });
    } else {
      OpenDialogOptions o;
      o.directory = c.directory;
      o.multiple = c.multiple;
      // Copies the options, because o goes out of scope at the end of this branch while the thread
      // may still be reading it.
      done =
          std::async(std::launch::async, [this, o] { return dialogs_->pick_open(o).has_value(); });
    }
    Json dialog = shown();
    ASSERT_FALSE(dialog.is_null());
    Json action = c.action;
    action["id"] = dialog["id"];
    EXPECT_FALSE(dialogs_->act(action));
    // The same id shows that the refused action neither answered the dialog nor replaced it.
    EXPECT_EQ(dialogs_->waiting_json()["id"], dialog["id"]) << "still waiting";
    // Frees the thread: without an answer, done.get() below would block for good.
    act({{"id", dialog["id"]}, {"cancel", true}});
    // A cancel is a success with nothing chosen, so the result still has a value.
    EXPECT_TRUE(done.get());
    EXPECT_FALSE(dialogs_->act({{"id", dialog["id"]}, {"cancel", true}})) << "answered already";
  }
}

TEST_F(UserDialogs, SaveOpensAtTheDefaultPathAndSeveralFilesComeBackTogether) {
  SaveDialogOptions save;
  // The file does not exist but its folder does, which is enough to open there and offer the name.
  save.default_path = root_ / "Reports" / "meeting.wav";
  save.filters = {{"Audio", {"wav"}}};
  auto saved = std::async(std::launch::async, [&] { return dialogs_->pick_save(save); });
  Json dialog = shown();
  EXPECT_EQ(dialog["kind"], "save");
  EXPECT_EQ(dialog["folder"], (root_ / "Reports").string());
  EXPECT_EQ(dialog["file_name"], "meeting.wav");
  EXPECT_EQ(dialog["filters"], Json::parse(R"([{"name":"Audio","extensions":["wav"]}])"));
  // The name picked is a new file and differs from the one offered: saving needs an existing
  // folder, not an existing file.
  act({{"id", dialog["id"]}, {"pick", {(root_ / "Reports" / "call.wav").string()}}});
  auto path = saved.get();
  // The first check is that the call succeeded, the second that the user did not cancel.
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(**path, root_ / "Reports" / "call.wav");

  OpenDialogOptions open;
  open.multiple = true;
  open.default_path = root_ / "nowhere" / "x.txt";  // missing: the root instead
  auto picked = std::async(std::launch::async, [&] { return dialogs_->pick_open(open); });
  dialog = shown();
  EXPECT_EQ(dialog["folder"], root_.string());
  EXPECT_EQ(dialog["multiple"], true);
  act({{"id", dialog["id"]},
       {"pick", {(root_ / "b.md").string(), (root_ / "Reports/q1.pdf").string()}}});
  auto files = picked.get();
  ASSERT_TRUE(files);
  // The paths come back in the order they were picked.
  EXPECT_EQ(*files, (std::vector<fs::path>{root_ / "b.md", root_ / "Reports/q1.pdf"}));
}

// Tests keep their scripts: a scripted answer is taken before anyone is asked, and one given
// while the user's dialog shows answers it.
TEST_F(UserDialogs, ScriptedAnswersComeFirst) {
  const fs::path elsewhere = folders_.root() / "outside";
  // No dialog is open and the action has no id, so it is queued for the next one.
  act({{"paths", {elsewhere.string()}}});
  // Safe to call on the test's own thread, as the queued answer returns without waiting.
  auto first = dialogs_->pick_open({});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<fs::path>{elsewhere}) << "a script may name any path";

  auto second = std::async(std::launch::async, [&] { return dialogs_->pick_open({}); });
  Json dialog = shown();
  ASSERT_FALSE(dialog.is_null());
  // The same form of action without an id now finds an open dialog and answers it, leaving nothing
  // in the queue.
  act({{"cancel", true}});
  auto cancelled = second.get();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
  // A text in place of a list is refused before anything is queued.
  EXPECT_FALSE(dialogs_->act({{"paths", "x"}}));
}

// When no one is left to answer, every dialog waiting is cancelled, and so is each one after it.
TEST_F(UserDialogs, ClosingCancelsWhatWaitsAndWhatComes) {
  auto waiting = std::async(std::launch::async, [&] { return dialogs_->pick_save({}); });
  // Waits for the dialog to show first, so that close_all meets one already waiting and not one
  // that starts after it.
  ASSERT_FALSE(shown().is_null());
  dialogs_->close_all();
  auto answer = waiting.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
  // Called without a second thread: after close_all an unanswered dialog returns at once, where
  // before it would have blocked here.
  auto later = dialogs_->pick_open({});
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->empty());
}

// The program's sim world shows the dialog in its picture and takes the user's answer as an
// action; the root comes from the environment.
TEST(WorldDialogs, TheStageShowsTheDialogAndTakesTheAnswer) {
  testing::TestFolders folders{"tarvex_world_dialogs"};
  const fs::path root = fs::canonical(folders.folder("picks"));
  std::ofstream(root / "a.pdf") << "%PDF";
  auto world = SimWorld::create();
  ASSERT_TRUE(world);
  // Stands in for the environment: it answers for the one variable that names the root and reports
  // others as unset.
  auto services =
      make_sim_services(*world, [&](std::string_view name) -> std::optional<std::string> {
        if (name == "TARVEX_SIM_DIALOG_ROOT") return root.string();
        return std::nullopt;
      });
  EXPECT_TRUE((*world)->snapshot()["dialog"].is_null());
  OpenDialogOptions options;
  options.filters = {{"Documents", {"pdf"}}};
  auto picked =
      std::async(std::launch::async, [&] { return services.dialogs()->pick_open(options); });
  Json dialog;
  // This test sets no change hook, so it polls: up to 1000 tries 10 ms apart, about ten seconds
  // before giving up.
  for (int i = 0; i < 1000 && dialog.is_null(); ++i) {
    dialog = (*world)->snapshot()["dialog"];
    if (dialog.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(dialog.is_null());
  EXPECT_EQ(dialog["root"], root.string());
  // The file lies outside the root, so the world must pass on the refusal.
  EXPECT_FALSE(
      (*world)->act({{"type", "dialog"}, {"id", dialog["id"]}, {"pick", {"/etc/passwd"}}}));
  // The same id still works, which shows that the refused pick left the dialog open.
  ASSERT_TRUE((*world)->act(
      {{"type", "dialog"}, {"id", dialog["id"]}, {"pick", {(root / "a.pdf").string()}}}));
  auto answer = picked.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::vector<fs::path>{root / "a.pdf"});
  EXPECT_TRUE((*world)->snapshot()["dialog"].is_null());

  // The program leaves the desktop (its last listener of window events goes) while a dialog
  // waits: the dialog is cancelled, so the program's exit never waits on it.
  auto listener = (*world)->desktop()->subscribe([](const WindowEvent&) {});
  auto left_open =
      std::async(std::launch::async, [&] { return services.dialogs()->pick_save({}); });
  // The dialog must be waiting before the listener goes, or the test would not cover cancelling an
  // open one.
  for (int i = 0; i < 1000 && (*world)->snapshot()["dialog"].is_null(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (*world)->desktop()->unsubscribe(listener);
  // Returns only because the dialog was cancelled; nobody here answers it.
  auto gone = left_open.get();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
}

}  // namespace
}  // namespace tarvex::platform::sim
