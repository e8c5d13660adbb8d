// Tests of the document store on a temporary documents folder: loading and the start-up clean-up,
// the merge rules of the index, what each operation writes, and that no kill mid-save leaves a
// store file the next start cannot read.
#include "document_storage/document_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "framework/log.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::document_storage {
namespace {

namespace fs = std::filesystem;
using document_types::DocumentFormat;
using framework::LogLevel;
using platform::testing::slurp;
using ::testing::HasSubstr;

class DocumentStorageTest : public ::testing::Test {
 protected:
  fs::path dir() const { return folders_.folder("documents"); }
  fs::path sources_file() const { return dir() / kSourcesFile; }
  fs::path index_file() const { return dir() / kIndexFile; }
  fs::path journal_file() const { return dir() / kIndexJournal; }

  std::unique_ptr<DocumentStorage> open() {
    auto store = DocumentStorage::open(dir(), time_);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  // A folder source on a real folder of the test, so the start-up clean-up keeps it.
  DocumentSource source(const std::string& id, const std::string& category = "cat") {
    DocumentSource s;
    s.id = id;
    s.category_id = category;
    s.path = folders_.folder("src_" + id).string();
    s.include_extensions = {"md"};
    s.created_at = s.updated_at = "2025-03-05T14:07:09+00:00";
    return s;
  }
  IndexedFile file(const DocumentSource& s, const std::string& name, std::uint64_t mtime = 10) {
    const fs::path p = fs::path(s.path) / name;
    std::ofstream(p) << name;
    IndexedFile f;
    f.path = p.string();
    f.id = document_types::file_id_for_path(f.path);
    f.source_id = s.id;
    f.format = DocumentFormat::Md;
    f.mtime = mtime;
    f.size = name.size();
    return f;
  }

  // A source "s" of `n` indexed files, added to `store`.
  std::vector<IndexedFile> indexed_source(DocumentStorage& store, int n) {
    auto s = source("s");
    EXPECT_TRUE(store.add_document_source(s));
    std::vector<IndexedFile> files;
    for (int i = 0; i < n; ++i) files.push_back(file(s, std::to_string(i) + ".md"));
    EXPECT_TRUE(store.reconcile_source_files(files));
    return files;
  }

  platform::testing::TestFolders folders_{"tarvex_docstore_test"};
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  framework::LogCapture logs_;
};

TEST_F(DocumentStorageTest, NeitherFileStartsEmptyAndWritesNothingUntilAChange) {
  std::ofstream(dir() / "parsed_files.json") << "{}";
  std::ofstream(dir() / "document_cache.json") << "{}";
  auto store = open();
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "📄 Document storage initialized (no orphaned files)"));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "📄 Cleared legacy cache file: "));
  EXPECT_FALSE(fs::exists(sources_file()));
  EXPECT_FALSE(fs::exists(index_file()));
  EXPECT_FALSE(fs::exists(dir() / "parsed_files.json"));
  EXPECT_FALSE(fs::exists(dir() / "document_cache.json"));
  EXPECT_EQ(store->get_storage_stats(), Json({{"sources_count", 0},
                                              {"indexed_files_count", 0},
                                              {"parsed_files_count", 0},
                                              {"total_tokens", 0},
                                              {"cached_documents_count", 0}}));
}

TEST_F(DocumentStorageTest, AnUnreadableFileFailsTheStartIsLoggedWithItsPathAndStaysAsItIs) {
  const std::string broken = R"({"sources":[{"id":"s"}]})";
  std::ofstream(sources_file()) << broken;
  std::ofstream(index_file()) << "not json";
  for (int start = 0; start < 2; ++start) {
    auto store = DocumentStorage::open(dir(), time_);
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error(), HasSubstr("missing field `categoryId`"));
  }
  EXPECT_EQ(slurp(sources_file()), broken);
  EXPECT_EQ(slurp(index_file()), "not json");
  EXPECT_TRUE(logs_.contains(LogLevel::Error, sources_file().string() + " could not be read"));
  // The index is not read after a bad registry.
  EXPECT_FALSE(logs_.contains(LogLevel::Error, index_file().string()));
}

TEST_F(DocumentStorageTest, StartUpDropsEntriesOfMissingFilesAndOfMissingSourceFolders) {
  std::vector<IndexedFile> kept_files;
  std::string gone_id;
  {
    auto store = open();
    auto a = source("a"), b = source("b"), empty = source("empty");
    for (const auto& s : {a, b, empty}) ASSERT_TRUE(store->add_document_source(s));
    kept_files = {file(a, "one.md"), file(a, "two.md")};
    ASSERT_TRUE(store->reconcile_source_files(kept_files));
    auto gone = file(a, "gone.md");
    gone_id = gone.id;
    ASSERT_TRUE(store->upsert_indexed_file(gone));
    ASSERT_TRUE(store->reconcile_source_files({file(b, "x.md"), file(b, "y.md")}));
    fs::remove(gone.path);
    fs::remove_all(b.path);
    fs::remove_all(empty.path);
  }
  logs_.clear();
  auto store = open();
  EXPECT_EQ(store->list_source_files("a"), kept_files);
  EXPECT_TRUE(store->list_source_files("b").empty());
  EXPECT_EQ(store->list_document_sources().size(), 3u);  // sources stay registered
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "💾 CLEANUP: Source path doesn't exist, removed 2 files for source b"));
  EXPECT_TRUE(logs_.contains(
      LogLevel::Info, "💾 CLEANUP: Source path doesn't exist, removed 0 files for source empty"));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "💾 REMOVE_FILE: file_id=" + gone_id));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "💾 CLEANUP: Removed 3 orphaned files total"));
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "📄 Document storage initialized and cleaned up 3 orphaned files"));
}

TEST_F(DocumentStorageTest, ReconcileKeepsTheParseStateOfUnchangedFilesAndDropsOrphans) {
  auto store = open();
  auto s = source("s");
  auto other = source("o");
  auto a = file(s, "a.md"), b = file(s, "b.md"), c = file(s, "c.md"), x = file(other, "x.md");
  ASSERT_TRUE(store->reconcile_source_files({x}));
  ASSERT_TRUE(store->reconcile_source_files({a, b, c}));
  time_->advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(store->set_file_status(a.id, FileStatus::Cached, "hash-a"));
  ASSERT_TRUE(store->set_file_status(b.id, FileStatus::Stale, "hash-b"));
  const auto a_state = *store->get_indexed_file(a.id);
  EXPECT_TRUE(a_state.last_parsed_at);

  auto b_changed = b;
  b_changed.mtime = 99;
  b_changed.size = 1234;
  auto d = file(s, "d.md");
  logs_.clear();
  ASSERT_TRUE(store->reconcile_source_files({b_changed, a, d}));

  const auto files = store->list_source_files("s");
  ASSERT_EQ(files.size(), 3u);
  // In place for known ids, new ones at the end.
  EXPECT_EQ(files[0].id, a.id);
  EXPECT_EQ(files[0].status, FileStatus::Cached);
  EXPECT_EQ(files[0].content_hash, "hash-a");
  EXPECT_EQ(files[0].last_parsed_at, a_state.last_parsed_at);
  EXPECT_EQ(files[1], b_changed);  // changed: the scan's entry, parse fields null
  EXPECT_EQ(files[2], d);
  EXPECT_EQ(store->list_source_files("o"), std::vector<IndexedFile>{x});
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "💾 Removing orphaned file from index: " + c.id + " (" + c.path + ")"));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "💾 Removed 1 orphaned files from source s"));

  // A stale file that did not change keeps its hash but takes the scan's status.
  auto b_again = b_changed;
  ASSERT_TRUE(store->set_file_status(b.id, FileStatus::Stale, "h2"));
  ASSERT_TRUE(store->reconcile_source_files({a, b_again, d}));
  EXPECT_EQ(store->get_indexed_file(b.id)->status, FileStatus::Pending);
  EXPECT_EQ(store->get_indexed_file(b.id)->content_hash, "h2");
}

// A page of a source's files is the run of its files in index order from the offset, whatever
// was removed, changed or moved to another source before it; past the end it is empty.
// The look-ups by id, path and source against a plain list, through a hand-edited index that
// repeats ids and paths, many puts and removals (so the look-ups grow, fill with removed keys and
// are rebuilt), and a restart that replays it all from the journal.
TEST_F(DocumentStorageTest, LookUpsFollowTheIndexThroughRepeatsRemovalsAndARestart) {
  const DocumentSource a = source("a"), b = source("b");
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(file(i % 2 ? a : b, std::to_string(i) + ".md").path);
  const auto entry = [&](int id, int path, const DocumentSource& s) {
    IndexedFile f;
    f.id = "file_" + std::to_string(id);
    f.path = paths[path];
    f.source_id = s.id;
    return f;
  };
  // First in index order wins a look-up by id; every entry of a path is found by it.
  std::vector<IndexedFile> model = {entry(1, 0, a), entry(2, 0, a), entry(1, 1, b),
                                    entry(3, 2, b), entry(1, 0, a), entry(2, 3, a)};
  {
    std::ofstream(sources_file()) << document_types::to_pretty_json(
        document_types::DocumentSourceRegistry{{a, b}});
    std::ofstream(index_file()) << document_types::to_pretty_json(model);
  }
  auto store = open();
  ASSERT_TRUE(store);
  const auto keys = [](const std::vector<IndexedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.id + " " + f.path + " " + f.source_id);
    return out;
  };
  const auto matches = [&](const DocumentStorage& st) {
    for (int id = 0; id < 400; ++id) {
      const std::string name = "file_" + std::to_string(id);
      auto it = std::ranges::find(model, name, &IndexedFile::id);
      const auto got = st.get_indexed_file(name);
      ASSERT_EQ(got.has_value(), it != model.end()) << name;
      if (got) {
        EXPECT_EQ(keys({*got}), keys({*it})) << name;
      }
    }
    for (const auto& path : paths) {
      std::vector<IndexedFile> want;
      std::ranges::copy_if(model, std::back_inserter(want),
                           [&](const IndexedFile& f) { return f.path == path; });
      EXPECT_EQ(keys(st.files_with_path(path)), keys(want)) << path;
    }
    for (const auto& s : {a, b}) {
      std::vector<IndexedFile> want;
      std::ranges::copy_if(model, std::back_inserter(want),
                           [&](const IndexedFile& f) { return f.source_id == s.id; });
      EXPECT_EQ(keys(st.list_source_files(s.id)), keys(want)) << s.id;
    }
  };
  matches(*store);

  std::mt19937 rng(11);
  for (int step = 0; step < 6000; ++step) {
    // Ids come and go in waves, so most of the index is removed at times.
    const int span = step % 3000 < 1500 ? 400 : 40;
    const int id = static_cast<int>(rng() % span);
    const std::string name = "file_" + std::to_string(id);
    if (rng() % 3 == 0) {
      ASSERT_TRUE(store->remove_indexed_file(name));
      std::erase_if(model, [&](const IndexedFile& f) { return f.id == name; });
    } else {
      const IndexedFile f = entry(id, static_cast<int>(rng() % paths.size()), rng() % 2 ? a : b);
      ASSERT_TRUE(store->upsert_indexed_file(f));
      auto it = std::ranges::find(model, name, &IndexedFile::id);
      if (it == model.end()) {
        model.push_back(f);
      } else {
        it->path = f.path;
        it->source_id = f.source_id;
      }
    }
    if (step % 1000 == 999) matches(*store);
  }
  store.reset();
  auto again = open();
  ASSERT_TRUE(again);
  matches(*again);
}

TEST_F(DocumentStorageTest, APageOfFilesIsTheRunFromItsOffsetInIndexOrder) {
  auto store = open();
  auto files = indexed_source(*store, 10);
  auto other = source("o");
  ASSERT_TRUE(store->add_document_source(other));
  const auto ids = [](const std::vector<IndexedFile>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.id);
    return out;
  };
  ASSERT_TRUE(store->remove_indexed_file(files[2].id));
  auto moved = files[5];
  moved.source_id = "o";
  ASSERT_TRUE(store->upsert_indexed_file(moved));
  auto changed = files[7];
  changed.mtime = 99;
  ASSERT_TRUE(store->upsert_indexed_file(changed));
  ASSERT_TRUE(store->reconcile_source_files({files[0], files[1], files[3], files[4], files[6],
                                             changed, files[9], file(source("s"), "new.md")}));
  const auto all = store->list_source_files("s");
  ASSERT_EQ(all.size(), 8u);  // 8 removed as an orphan, "new.md" at the end
  for (std::size_t offset : {0u, 3u, 7u, 8u, 20u}) {
    SCOPED_TRACE(offset);
    const auto [page, total] = store->list_source_files_page("s", offset, 3);
    EXPECT_EQ(total, 8u);
    std::vector<IndexedFile> expected(all.begin() + std::min<std::size_t>(offset, all.size()),
                                      all.begin() + std::min<std::size_t>(offset + 3, all.size()));
    EXPECT_EQ(ids(page), ids(expected));
  }
  EXPECT_EQ(ids(store->list_source_files("o")), std::vector<std::string>{files[5].id});
}

TEST_F(DocumentStorageTest, ChangesReachTheJournalAndChangesOfNothingWriteNothing) {
  auto store = open();
  // An empty reconcile, an unknown status change and an unknown removal change nothing on disk.
  ASSERT_TRUE(store->reconcile_source_files({}));
  ASSERT_TRUE(store->set_file_status("file_nope", FileStatus::Cached, std::nullopt));
  ASSERT_TRUE(store->remove_indexed_file("file_nope"));
  EXPECT_FALSE(fs::exists(index_file()));
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "💾 REMOVE_FILE: file_id=file_nope path=None before=0 after=0"));

  // Unknown sources: update fails and writes nothing, remove answers false and writes nothing.
  auto update = store->update_document_source(source("ghost"));
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "Source not found");
  EXPECT_EQ(store->remove_document_source("ghost"), Result<bool>(false));
  EXPECT_FALSE(fs::exists(sources_file()));

  auto s = source("s");
  ASSERT_TRUE(store->add_document_source(s));
  auto f = file(s, "a.md");
  ASSERT_TRUE(store->upsert_indexed_file(f));
  IndexedFile quoted = file(s, "q\"\\.md");
  ASSERT_TRUE(store->upsert_indexed_file(quoted));
  ASSERT_TRUE(store->remove_indexed_file(quoted.id));
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "path=Some(\"" + s.path + "/q\\\"\\\\.md\") before=2 after=1"));
  ASSERT_TRUE(store->mark_source_files_pending("s", FileStatus::Stale));
  EXPECT_EQ(store->get_indexed_file(f.id)->status, FileStatus::Stale);
  EXPECT_GT(store->journal_bytes(), 0u);
  EXPECT_EQ(open()->list_source_files("s"), store->list_source_files("s"));
  EXPECT_EQ(store->remove_document_source("s"), Result<bool>(true));
  EXPECT_TRUE(store->list_source_files("s").empty());
  EXPECT_EQ(slurp(sources_file()), "{\n  \"sources\": []\n}");
  EXPECT_TRUE(open()->list_source_files("s").empty());
}

// Per-file changes go to the journal; once it holds half the index's size (or its floor), the
// index is written whole in the Part's form and the journal starts again.
TEST_F(DocumentStorageTest, TheJournalIsFoldedIntoTheIndexFileAtItsBound) {
  auto store = open();
  const auto files = indexed_source(*store, 50);
  bool folded = false;
  for (int n = 0; n < 2000 && !folded; ++n) {
    ASSERT_TRUE(store->set_file_status(files[n % 50].id, FileStatus::Cached, std::to_string(n)));
    folded = store->journal_bytes() == 0;
  }
  ASSERT_TRUE(folded);
  EXPECT_FALSE(fs::exists(journal_file()));
  auto index = document_types::parse_document_index(slurp(index_file()));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->files, store->list_source_files("s"));
  EXPECT_TRUE(
      logs_.contains(LogLevel::Info, "💾 INDEX_SAVED: 50 files to " + index_file().string()));
}

// A save that fails changes nothing in memory: what the caller was told failed is not kept, and
// a later good save does not write it after all.
TEST_F(DocumentStorageTest, AFailedSaveLeavesNoTrace) {
  auto store = open();
  auto kept = source("kept");
  ASSERT_TRUE(store->add_document_source(kept));
  auto f = file(kept, "a.md");
  ASSERT_TRUE(store->upsert_indexed_file(f));
  const auto before = store->list_document_sources();
  const auto files_before = store->list_source_files("kept");

  // Each store file's name taken by a folder: its save fails.
  fs::remove(sources_file());
  fs::remove(journal_file());
  fs::create_directories(sources_file() / "x");
  fs::create_directories(journal_file() / "x");
  auto changed = kept;
  changed.enabled = false;
  const struct {
    const char* what;
    std::function<bool()> step;
  } cases[] = {
      {"add", [&] { return bool(store->add_document_source(source("new"))); }},
      {"add if new",
       [&] {
         return bool(
             store->add_document_source_if_new(source("new2"), [](const auto&) { return false; }));
       }},
      {"update", [&] { return bool(store->update_document_source(changed)); }},
      {"remove", [&] { return store->remove_document_source("kept").has_value(); }},
      {"upsert", [&] { return bool(store->upsert_indexed_file(file(kept, "b.md"))); }},
      {"status", [&] { return bool(store->set_file_status(f.id, FileStatus::Cached, "h")); }},
      {"source status",
       [&] { return bool(store->mark_source_files_pending("kept", FileStatus::Stale)); }},
      {"remove file", [&] { return bool(store->remove_indexed_file(f.id)); }},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.step()) << c.what;
    EXPECT_EQ(store->list_document_sources(), before) << c.what;
    EXPECT_EQ(store->list_source_files("kept"), files_before) << c.what;
  }
  fs::remove_all(sources_file());
  fs::remove_all(journal_file());
  ASSERT_TRUE(store->save_document_sources());
  EXPECT_EQ(open()->list_document_sources(), before);
}

TEST_F(DocumentStorageTest, LeftoversOfInterruptedSavesAreRemovedAtStart) {
  const fs::path leftovers[] = {dir() / "document_index.json.tmp-0123456789abcdef",
                                dir() / "document_sources.json.tmp-fedcba9876543210"};
  for (const auto& p : leftovers) std::ofstream(p) << "{\"files\": [";
  std::ofstream(dir() / "notes.json.tmp-1") << "not ours";
  auto store = open();
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(dir() / "notes.json.tmp-1"));
}

// The journal's last line cut by a kill was never acknowledged: the start drops it, keeps every
// whole line before it, and folds them into the index file.
TEST_F(DocumentStorageTest, ATornLastJournalLineIsDroppedAndTheRestReplayed) {
  auto s = source("s");
  std::vector<IndexedFile> files;
  {
    auto store = open();
    ASSERT_TRUE(store->add_document_source(s));
    for (int i = 0; i < 3; ++i) files.push_back(file(s, std::to_string(i) + ".md"));
    ASSERT_TRUE(store->reconcile_source_files(files));
    ASSERT_TRUE(store->set_file_status(files[1].id, FileStatus::Cached, "kept"));
  }
  std::ofstream(journal_file(), std::ios::app) << R"({"del":")" << files[0].id;
  auto store = open();
  EXPECT_EQ(store->list_source_files("s").size(), 3u);
  EXPECT_EQ(store->get_indexed_file(files[1].id)->content_hash, "kept");
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_EQ(open()->list_source_files("s"), store->list_source_files("s"));
}

TEST_F(DocumentStorageTest, TheFilesSurviveARestartAsTheyWere) {
  std::string sources_text, index_text;
  std::vector<DocumentSource> sources;
  std::vector<IndexedFile> files;
  {
    auto store = open();
    auto a = source("a", "one"), b = source("b", "two");
    a.max_file_size_bytes = 4096;
    a.excluded_paths = {"old"};
    ASSERT_TRUE(store->add_document_source(a));
    ASSERT_TRUE(store->add_document_source(b));
    ASSERT_TRUE(store->reconcile_source_files({file(a, "1.md"), file(a, "2.md")}));
    ASSERT_TRUE(store->reconcile_source_files({file(b, "3.md")}));
    ASSERT_TRUE(store->set_file_status(file(a, "2.md").id, FileStatus::Cached, "abc"));
    sources = store->list_document_sources();
    files = store->list_source_files("a");
    sources_text = slurp(sources_file());
  }
  auto store = open();
  EXPECT_EQ(store->list_document_sources(), sources);
  EXPECT_EQ(store->list_source_files("a"), files);
  EXPECT_EQ(store->list_category_files("two").size(), 1u);
  // The start folded the journal into the index file; saving again writes the same bytes.
  index_text = slurp(index_file());
  ASSERT_TRUE(store->save_document_sources());
  ASSERT_TRUE(store->save_document_index());
  EXPECT_EQ(slurp(sources_file()), sources_text);
  EXPECT_EQ(slurp(index_file()), index_text);
  EXPECT_NE(index_text.find("\"abc\""), std::string::npos);
}

TEST_F(DocumentStorageTest, ConcurrentChangesEndWithFilesEqualToMemory) {
  auto store = open();
  const auto files = indexed_source(*store, 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (t == 0) {
          ASSERT_TRUE(store->reconcile_source_files(files));
        } else {
          ASSERT_TRUE(store->set_file_status(files[(i * 3 + t) % 20].id, FileStatus::Cached,
                                             std::to_string(t)));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto reread = DocumentStorage::open(dir(), time_);
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->list_source_files("s"), store->list_source_files("s"));
}

// A child saves without pause; the parent kills it after a varying number of saves, so the kill
// lands at every stage of a save, then loads what is on disk as the next start would.
TEST_F(DocumentStorageTest, SigkillDuringManySavesNeverLeavesAFileThatFailsToLoad) {
  for (int round = 0; round < 20; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto store = DocumentStorage::open(dir(), time_);
      if (!store) ::_exit(3);
      auto s = source("s" + std::to_string(round));
      if (!(*store)->add_document_source(s)) ::_exit(4);
      std::vector<IndexedFile> files;
      for (int i = 0; i < 200; ++i) files.push_back(file(s, std::to_string(i) + ".md"));
      for (std::uint64_t n = 0;; ++n) {
        for (auto& f : files) f.mtime = n;  // every save a new text of about 75 kB
        if (!(*store)->reconcile_source_files(files)) ::_exit(5);
        if (!(*store)->update_document_source(s)) ::_exit(6);
        if (::write(pipe_fds[1], "x", 1) != 1) ::_exit(7);
      }
    }
    ::close(pipe_fds[1]);
    const int saves_before_kill = 1 + (round * 3) % 5;
    char c;
    for (int i = 0; i < saves_before_kill; ++i) ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

    auto store = DocumentStorage::open(dir(), time_);
    ASSERT_TRUE(store) << "round " << round << ": " << store.error();
    EXPECT_EQ((*store)->list_document_sources().size(), static_cast<std::size_t>(round + 1));
  }
}

// Status changes without pause, each acknowledged to the parent only once it returned; after a
// kill at any point, the next start holds every acknowledged change.
TEST_F(DocumentStorageTest, SigkillNeverLosesAnAcknowledgedStatusChange) {
  const auto files = indexed_source(*open(), 40);
  for (int round = 0; round < 4; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int base = round * 100000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto store = DocumentStorage::open(dir(), time_);
      if (!store) ::_exit(3);
      for (int n = base;; ++n) {
        if (!(*store)->set_file_status(files[n % 40].id, FileStatus::Cached, std::to_string(n)))
          ::_exit(4);
        if (::write(pipe_fds[1], &n, sizeof n) != sizeof n) ::_exit(5);
      }
    }
    ::close(pipe_fds[1]);
    std::vector<int> acked;
    const int wanted = 20 + round * 130;
    int n = 0;
    while (static_cast<int>(acked.size()) < wanted && ::read(pipe_fds[0], &n, sizeof n) == sizeof n)
      acked.push_back(n);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Acknowledgements written before the kill but not yet read count too.
    while (::read(pipe_fds[0], &n, sizeof n) == sizeof n) acked.push_back(n);
    ::close(pipe_fds[0]);
    auto store = DocumentStorage::open(dir(), time_);
    ASSERT_TRUE(store) << store.error();
    for (std::size_t i = acked.size() >= 40 ? acked.size() - 40 : 0; i < acked.size(); ++i) {
      const auto f = (*store)->get_indexed_file(files[acked[i] % 40].id);
      ASSERT_TRUE(f && f->content_hash);
      EXPECT_GE(std::stoi(*f->content_hash), acked[i]) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tarvex::document_storage
