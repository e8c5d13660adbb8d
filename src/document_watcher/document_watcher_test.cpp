// The document watcher on virtual time with the simulated file watching, and once on real
// inotify: changes announced at once, handled after 30 s of quiet, mapped to the right source.
#include "document_watcher/document_watcher.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "document_storage/document_storage.hpp"
#include "framework/log.hpp"
#include "framework/page_host.hpp"
#include "platform/backend.hpp"
#include "platform/sim/sim_file_watching.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::document_watcher {
namespace {

namespace fs = std::filesystem;
using document_types::FileStatus;
using platform::FsChange;

class DocumentWatcherTest : public ::testing::Test {
 protected:
  // On the simulated file watching, or on `real` (the system's); the quiet time always runs on
  // virtual time, so real file events can be followed through to their handling.
  void start(std::shared_ptr<platform::FileWatching> real = nullptr) {
    framework::Context context;
    context.identifier = "com.tarvex.app";
    framework::WindowConfig window;
    window.spec.label = "main";
    window.spec.visible = false;
    context.windows.push_back(window);
    auto services = platform::make_services(folders_.env());
    services.file_watching(real ? real : watching_);
    framework::AppBuilder builder;
    builder.platform(services);
    builder.time(time_);
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background();
    page_ = framework::TestPage::attach(app_->handle(), "main");
    page_->listen("document-file-changed");
    page_->listen("document-ready-to-refresh");
    ASSERT_TRUE(document_storage::initialize_document_storage(app_->handle()));
    store_ = document_storage::document_storage(app_->handle());
  }
  void TearDown() override {
    if (!app_) return;
    (void)forget_watched_sources(app_->handle());
    page_.reset();
    app_->stop(0);
    app_->handle().runtime().shutdown();
  }

  document_types::DocumentSource add_source(const std::string& id, const fs::path& folder) {
    document_types::DocumentSource s;
    s.id = id;
    s.category_id = "cat";
    s.path = folder.string();
    s.include_extensions = {"md"};
    s.created_at = s.updated_at = "t";
    EXPECT_TRUE(store_->add_document_source(s));
    return s;
  }
  fs::path put(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }
  void advance(std::chrono::seconds by) {
    for (auto step = std::chrono::seconds(0); step < by; step += std::chrono::seconds(1)) {
      time_->advance(std::chrono::seconds(1));
      app_->handle().runtime().wait_idle();
    }
  }
  std::vector<Json> received(const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : page_->received())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  platform::testing::TestFolders folders_{"tarvex_watcher_test"};
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  std::shared_ptr<platform::sim::SimFileWatching> watching_ =
      std::make_shared<platform::sim::SimFileWatching>();
  std::unique_ptr<framework::App> app_;
  std::shared_ptr<framework::TestPage> page_;
  document_storage::DocumentStorage* store_ = nullptr;
  framework::LogCapture logs_;
};

TEST_F(DocumentWatcherTest, RestartBeforeInitAndAnIdleStart) {
  start();
  EXPECT_EQ(restart_document_watcher(app_->handle()).error(), "Document watcher not initialized");
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  EXPECT_FALSE(document_watcher_running(app_->handle()));
  EXPECT_EQ(watching_->live_watchers(), 0u);
  EXPECT_TRUE(logs_.contains(framework::LogLevel::Info, "📁 No document sources to watch"));
  // The first source starts watching it.
  add_source("s", folders_.folder("docs"));
  ASSERT_TRUE(restart_document_watcher(app_->handle()));
  EXPECT_TRUE(document_watcher_running(app_->handle()));
  EXPECT_THAT(watching_->watched(),
              ::testing::ElementsAre(std::pair(folders_.folder("docs").string(), true)));
}

TEST_F(DocumentWatcherTest, ACreatedFileIsAnnouncedAtOnceAndIndexedAfterThirtyQuietSeconds) {
  start();
  const fs::path docs = folders_.folder("docs");
  add_source("s", docs);
  auto disabled = add_source("off", folders_.folder("off"));
  disabled.enabled = false;
  ASSERT_TRUE(store_->update_document_source(disabled));
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  EXPECT_EQ(watching_->watched().size(), 1u);  // the disabled source is not watched

  const std::string path = put(docs / "new.md").string();
  const std::string id = document_types::file_id_for_path(path);
  watching_->change(FsChange::Create, {path});
  watching_->change(FsChange::ModifyMetadata, {path});  // ignored
  auto changed = received("document-file-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0],
            Json({{"sourceId", "s"}, {"fileId", id}, {"path", path}, {"changeType", "created"}}));
  advance(std::chrono::seconds(25));
  EXPECT_TRUE(received("document-ready-to-refresh").empty());
  EXPECT_FALSE(store_->get_indexed_file(id));

  advance(std::chrono::seconds(10));
  auto refreshed = received("document-ready-to-refresh");
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(
      refreshed[0],
      Json({{"source_id", "s"}, {"file_id", id}, {"path", path}, {"change_type", "created"}}));
  const auto indexed = store_->get_indexed_file(id);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->status, FileStatus::Pending);
}

TEST_F(DocumentWatcherTest, SavesWithinTheQuietTimeAreHandledOnceAndDeletesRemove) {
  start();
  const fs::path docs = folders_.folder("docs");
  const auto s = add_source("s", docs);
  const std::string kept = put(docs / "kept.md").string();
  const std::string gone = put(docs / "gone.md").string();
  ASSERT_EQ(document_watcher::scan_source(*store_, "s")->size(), 2u);
  ASSERT_TRUE(
      store_->set_file_status(document_types::file_id_for_path(kept), FileStatus::Cached, "h"));
  ASSERT_TRUE(init_document_watcher(app_->handle()));

  for (int save = 0; save < 3; ++save) {
    watching_->change(FsChange::Modify, {kept});
    advance(std::chrono::seconds(10));
  }
  fs::remove(gone);
  watching_->change(FsChange::Remove, {gone});
  EXPECT_EQ(received("document-file-changed").size(), 4u);
  advance(std::chrono::seconds(35));
  const auto refreshed = received("document-ready-to-refresh");
  ASSERT_EQ(refreshed.size(), 2u);
  EXPECT_EQ(store_->get_indexed_file(document_types::file_id_for_path(kept))->status,
            FileStatus::Stale);
  EXPECT_FALSE(store_->get_indexed_file(document_types::file_id_for_path(gone)));
  EXPECT_TRUE(logs_.contains(framework::LogLevel::Info, "🗑️ FILE_DELETE_SUCCESS: file_id="));
}

TEST_F(DocumentWatcherTest, APathBelongsToASourceOnlyByWholeComponents) {
  start();
  add_source("docs", folders_.folder("Docs"));
  add_source("docs2", folders_.folder("Docs2"));
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  const std::string path = put(folders_.folder("Docs2") / "a.md").string();
  watching_->change(FsChange::Create, {path});
  const auto changed = received("document-file-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["sourceId"], "docs2");
}

// Events from real inotify, the quiet time on virtual time. An empty file is one event (made),
// so it is indexed once quiet.
TEST_F(DocumentWatcherTest, RealInotifySeesNewFilesInFoldersMadeAfterTheStartAndHandlesThem) {
  start(platform::make_system_file_watching());
  const fs::path docs = folders_.folder("docs");
  add_source("s", docs);
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  ASSERT_TRUE(document_watcher_running(app_->handle()));
  const std::string first = put(docs / "first.md", "").string();
  auto seen_first = page_->wait_for("document-file-changed");
  ASSERT_TRUE(seen_first);
  EXPECT_EQ(seen_first->payload["path"], first);

  fs::create_directories(docs / "later" / "deeper");
  const std::string late = put(docs / "later" / "deeper" / "late.md").string();
  const auto changes_of = [&](const std::string& event, const std::string& path) {
    std::vector<std::string> kinds;
    for (const auto& e : received(event)) {
      if (e["path"] == path) kinds.push_back(e.value("changeType", e.value("change_type", "")));
    }
    return kinds;
  };
  for (int i = 0; i < 50 && changes_of("document-file-changed", late).empty(); ++i)
    page_->wait_for("no-such-event", std::chrono::milliseconds(100));
  // A trailing event of the write may still be on its way.
  page_->wait_for("no-such-event", std::chrono::milliseconds(300));
  const auto late_changes = changes_of("document-file-changed", late);
  ASSERT_FALSE(late_changes.empty()) << "the file in the folder made after the start was not seen";

  advance(std::chrono::seconds(25));
  EXPECT_TRUE(received("document-ready-to-refresh").empty());
  advance(std::chrono::seconds(10));
  EXPECT_THAT(changes_of("document-ready-to-refresh", first), ::testing::ElementsAre("created"));
  // Made in a folder not yet watched, it is found by the walk of the new folder ("created"), or
  // seen made and written once its folder's watch exists ("modified"): the latest one counts.
  EXPECT_THAT(changes_of("document-ready-to-refresh", late),
              ::testing::ElementsAre(late_changes.back()));
  const auto indexed = store_->get_indexed_file(document_types::file_id_for_path(first));
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->status, FileStatus::Pending);
}

// A source that is one file, on the system's watching: an append and an editor's save by
// renaming a new copy over it each make the indexed file stale; its neighbours are not reported.
TEST_F(DocumentWatcherTest, RealInotifyWatchesASingleFileSourceThroughAppendsAndRenames) {
  start(platform::make_system_file_watching());
  const fs::path docs = folders_.folder("single");
  const fs::path file = put(docs / "notes.md", "first");
  auto source = add_source("s", file);
  source.source_type = document_types::SourceType::File;
  ASSERT_TRUE(store_->update_document_source(source));
  ASSERT_EQ(document_watcher::scan_source(*store_, "s")->size(), 1u);
  const std::string id = document_types::file_id_for_path(file.string());
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  EXPECT_FALSE(logs_.contains(framework::LogLevel::Error, "📁 Failed to watch source"));

  const auto appended = [&] { std::ofstream(file, std::ios::app) << " more"; };
  const auto renamed_over = [&] {
    put(docs / "notes.md.tmp", "saved by an editor");
    fs::rename(docs / "notes.md.tmp", file);
  };
  for (const auto& [what, change] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"append", appended}, {"rename", renamed_over}, {"second rename", renamed_over}}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(store_->set_file_status(id, FileStatus::Cached, std::nullopt));
    const std::size_t before = received("document-file-changed").size();
    put(docs / "neighbour.md", "not watched");
    change();
    for (int i = 0; i < 50 && received("document-file-changed").size() == before; ++i)
      page_->wait_for("no-such-event", std::chrono::milliseconds(100));
    page_->wait_for("no-such-event", std::chrono::milliseconds(200));
    const auto changes = received("document-file-changed");
    ASSERT_GT(changes.size(), before);
    for (const auto& e : changes) EXPECT_EQ(e["path"], file.string());
    advance(std::chrono::seconds(36));
    EXPECT_EQ(store_->get_indexed_file(id)->status, FileStatus::Stale);
  }
}

// The system's file watching, whose events wait at a gate while it is shut: the watching thread
// then stops reading and the system's queue fills up.
class GatedWatching : public platform::FileWatching {
 public:
  Result<std::unique_ptr<platform::FileWatcher>> create(platform::FsEventSink sink) override {
    return system_->create([this, sink = std::move(sink)](const Result<platform::FsEvent>& e) {
      {
        std::unique_lock lock(mu_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
      }
      sink(e);
    });
  }
  bool wait_for_an_event() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ > 0; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<platform::FileWatching> system_ = platform::make_system_file_watching();
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

// More files than the system's queue has room for (each one made and written is two events)
// while the watcher does not read: the overflow rescans the source, so every file is indexed.
TEST_F(DocumentWatcherTest, AnOverflowOfTheRealQueueRescansTheSource) {
  std::size_t queue = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  const std::size_t files = queue / 2 + 1000;
  auto gated = std::make_shared<GatedWatching>();
  start(gated);
  const fs::path docs = folders_.folder("docs");
  add_source("s", docs);
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  put(docs / "first.md");
  const bool held = gated->wait_for_an_event();
  for (std::size_t i = 0; held && i < files; ++i)
    std::ofstream(docs / ("f" + std::to_string(i) + ".md")) << i;
  gated->open();
  ASSERT_TRUE(held);

  for (int i = 0; i < 300 && store_->list_source_files("s").size() < files + 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(logs_.contains(framework::LogLevel::Info,
                             "📁 File watcher lost changes; rescanning source s"));
  EXPECT_EQ(store_->list_source_files("s").size(), files + 1);
}

TEST_F(DocumentWatcherTest, LostChangesRescanTheSourceUnderTheLostRoot) {
  start();
  const fs::path docs = folders_.folder("docs");
  add_source("s", docs);
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  put(docs / "missed.md");
  watching_->change(FsChange::Rescan, {docs.string()});
  app_->handle().runtime().wait_idle();
  EXPECT_EQ(store_->list_source_files("s").size(), 1u);
}

// A sink that holds its first event lets more changes pile up than the system's queue takes
// (16,384 events by default; each file made and written is two).
TEST(InotifyWatching, AnOverflowOfTheSystemsQueueIsReportedAsARescanOfTheRoot) {
  platform::testing::TestFolders folders{"tarvex_inotify_overflow"};
  const fs::path root = folders.folder("watched");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, rescan = false;
  std::size_t events = 0;
  auto sink = [&](const Result<platform::FsEvent>& e) {
    std::unique_lock lock(mu);
    ++events;
    if (e && e->kind == FsChange::Rescan) rescan = e->paths == std::vector{root.string()};
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  auto made = platform::make_system_file_watching()->create(sink);
  ASSERT_TRUE(made) << made.error();
  auto watcher = std::move(*made);
  ASSERT_TRUE(watcher->watch(root, true));
  std::ofstream(root / "first.md") << 1;
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return events > 0; });
  }
  for (int i = 0; i < 10000; ++i) std::ofstream(root / ("f" + std::to_string(i) + ".md")) << i;
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return rescan; }));
  }
  watcher.reset();
}

// A folder on a new file's way, or the source's folder itself, swapped for a link to a folder
// holding a file of that name: the change is seen, but nothing is indexed through the link.
TEST_F(DocumentWatcherTest, ANewFileBehindAFolderSwappedForALinkIsNotIndexed) {
  start();
  const fs::path docs = folders_.folder("docs");
  fs::create_directories(docs / "sub");
  const fs::path anywhere = folders_.folder("anywhere");
  put(anywhere / "new.md");
  put(anywhere / "sub" / "new.md");
  add_source("s", docs);
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  const struct {
    const char* what;
    fs::path moved;
  } cases[] = {{"the folder on the way", docs / "sub"}, {"the source's folder", docs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::rename(c.moved, c.moved.string() + ".away");
    fs::create_directory_symlink(anywhere, c.moved);
    const std::string path = (docs / "sub" / "new.md").string();
    watching_->change(FsChange::Create, {path});
    advance(std::chrono::seconds(35));
    EXPECT_FALSE(store_->get_indexed_file(document_types::file_id_for_path(path)));
    EXPECT_TRUE(logs_.contains(framework::LogLevel::Error, "📁 Failed to index new file: "));
    fs::remove(c.moved);
    fs::rename(c.moved.string() + ".away", c.moved);
  }
  EXPECT_TRUE(store_->list_source_files("s").empty());
  EXPECT_TRUE(received("document-ready-to-refresh").empty());
}

// What the source leaves out, the program's own files in the workspace among them, is never
// announced nor indexed, so it is never an error either.
TEST_F(DocumentWatcherTest, WhatTheSourceExcludesIsNotAnnounced) {
  start();
  const fs::path docs = folders_.folder("workspace");
  auto s = add_source("s", docs);
  s.excluded_paths = {".tarvex", "agent.db", "agent.db-wal", "Media/Screenshots"};
  ASSERT_TRUE(store_->update_document_source(s));
  ASSERT_TRUE(init_document_watcher(app_->handle()));
  const std::string own[] = {
      put(docs / ".tarvex" / "attachments" / "notes.md").string(),
      put(docs / ".tarvex" / "media" / "screenshots" / "shot.png").string(),
      (docs / ".tarvex").string(),
      put(docs / "agent.db").string(),
      put(docs / "agent.db-wal").string(),
      put(docs / "media" / "screenshots" / "shot.md").string(),
  };
  for (const auto& path : own) {
    watching_->change(FsChange::Create, {path});
    watching_->change(FsChange::Modify, {path});
  }
  const std::string mine = put(docs / "agent.db.md").string();  // a name that only starts alike
  watching_->change(FsChange::Create, {mine});
  const auto changed = received("document-file-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["path"], mine);
  advance(std::chrono::seconds(35));
  EXPECT_EQ(received("document-ready-to-refresh").size(), 1u);
  EXPECT_FALSE(logs_.contains(framework::LogLevel::Error, "Failed to index new file"));
}

}  // namespace
}  // namespace tarvex::document_watcher
