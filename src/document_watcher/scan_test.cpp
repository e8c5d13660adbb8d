// Tests of the scans on a real fixture tree: the store files they leave against golden files,
// what a rescan and a restart keep, the filters and the walk's limits (depth, links, pruning).
#include "document_watcher/scan.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "document_storage/document_storage.hpp"
#include "document_types/b3sum_tool.hpp"
#include "framework/log.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::document_watcher {
namespace {

namespace fs = std::filesystem;
using document_storage::DocumentStorage;
using document_types::FileStatus;
using framework::LogLevel;
using platform::testing::slurp;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Lies in the source tree, not among the test's temporary folders, so golden files written by a
// test run stay there for later ones.
const fs::path kGolden = fs::path(TARVEX_SOURCE_DIR) / "tests" / "documents" / "scan_golden";

using document_types::testing::b3sum;

// The search goes on behind the inserted text, so a `to` that holds `from` is not replaced again.
// `from` must not be empty: it would be found at each step and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Gives each test its own tree, a clock that the test moves and a capture of the log. The store is
// not opened here, since some tests need none and others open it twice.
class ScanTest : public ::testing::Test {
 protected:
  ScanTest() {
    using namespace std::chrono;
    // Starts at 14:07:09.500. The half second shows that stored times keep their fraction, and the
    // rescan test adds 5 seconds to this value.
    time_ = std::make_shared<VirtualTime>(sys_days{2025y / 3 / 5} + 14h + 7min + 9s + 500ms);
    tree_ = folders_.folder("tree");
  }

  // A file of `size` bytes with a fixed modification time.
  fs::path put(const std::string& relative, std::size_t size = 8, std::int64_t mtime = 1700000000) {
    const fs::path p = tree_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    // The temporary stream above is closed at the end of its statement, so the bytes are written
    // before the time is set; a later write would change the time again.
    set_mtime(p, mtime);
    return p;
  }
  static void set_mtime(const fs::path& p, std::int64_t seconds) {
    // The first entry is the access time, the second the modification time. Both are set, as
    // utimensat takes the pair.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // An ASSERT returns from this function alone, so a caller goes on after a failure here, though
    // the test is still marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  // The fixture: what every filter and limit of a scan decides on.
  void build_fixture() {
    // The upper-case extension must match "pdf" in the source's list.
    put("report.PDF");
    put("notes.txt", 12, 1700000100);
    put("~$report.docx");
    put(".gitignore");
    put("image.png");
    put("exact.md", 64);  // the source's cap exactly
    put("over.md", 65);
    // These three folders differ in case, so the fixture needs a case-sensitive file system. The
    // exclusion "Archive\2019\" must drop the first two and leave "archive/20190", which merely
    // begins alike.
    put("Archive/2019/old.md");
    put("ARCHIVE/2019/q1/older.md");
    put("archive/20190/keep.md");
    put("node_modules/pkg/readme.md");
    put(".git/notes.md");
    put("a/data.json", 2);
    // Seven folders and the file make level 8, the deepest that a recursive walk reports; the next
    // file lies on level 9 and must not appear.
    put("a/b/c/d/e/f/g/deep8.md");
    put("a/b/c/d/e/f/g/h/deep9.md");
    // The link's name and its target would both pass the filters, so its absence from the result
    // shows that the walk does not take links for files.
    fs::create_symlink(tree_ / "notes.txt", tree_ / "link.md");
    const fs::path outside = folders_.folder("outside");
    std::ofstream(outside / "secret.md") << "outside";
    fs::create_directory_symlink(outside, tree_ / "outside_link");
    // Points back at the tree's root: a walk that followed it would meet the same files again
    // below "a/loop".
    fs::create_directory_symlink(tree_, tree_ / "a" / "loop");
  }

  // Each call opens the same folder, so a test that resets its store and calls this again plays a
  // restart over the saved files.
  std::unique_ptr<DocumentStorage> open() {
    auto store = DocumentStorage::open(folders_.folder("documents"), time_);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  // The defaults that tests then alter. The exclusion is written with backslashes and a trailing
  // one to exercise its normal form, and the cap of 64 bytes falls between "exact.md" and
  // "over.md".
  DocumentSource fixture_source() {
    DocumentSource s;
    s.id = "source_fixture";
    s.category_id = "category_docs";
    s.path = tree_.string();
    s.include_extensions.assign(kDefaultIncludeExtensions.begin(), kDefaultIncludeExtensions.end());
    s.excluded_paths = {"Archive\\2019\\"};
    s.max_file_size_bytes = 64;
    s.created_at = s.updated_at = "2025-03-01T08:00:00+00:00";
    return s;
  }

  std::vector<std::string> names(const std::vector<IndexedFile>& files) {
    std::vector<std::string> out;
    // Names come out relative to the tree, so the expectations do not depend on where the
    // temporary folder lies.
    for (const auto& f : files) out.push_back(fs::relative(f.path, tree_).string());
    return out;
  }

  platform::testing::TestFolders folders_{"tarvex_scan_test"};
  std::shared_ptr<VirtualTime> time_;
  fs::path tree_;
  framework::LogCapture logs_;
};

TEST_F(ScanTest, AFixtureTreeScansIntoStoreFilesEqualToTheGoldenOnes) {
  build_fixture();
  auto store = open();
  ASSERT_TRUE(store->add_document_source(fixture_source()));
  auto scanned = scan_source(*store, "source_fixture");
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_THAT(names(*scanned),
              UnorderedElementsAre("report.PDF", "notes.txt", "exact.md", "archive/20190/keep.md",
                                   "a/data.json", "a/b/c/d/e/f/g/deep8.md"));
  // The ten files are the six matches, then "~$report.docx", ".gitignore" and "image.png" among
  // the other refusals, and "over.md" for its size. Files in pruned folders, links and "deep9.md"
  // are not counted at all.
  EXPECT_TRUE(logs_.contains(LogLevel::Info,
                             "📁 Scanned source source_fixture: scanned=10, matched=6, "
                             "skipped_ext_or_denied=3, skipped_size=1"));
  EXPECT_TRUE(
      logs_.contains(LogLevel::Info, "📁 Skipping directory: " + (tree_ / "node_modules").string()));
  // The upper-case folder is the one checked, since it matches the exclusion only through case
  // folding.
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "📁 Skipping user-excluded directory: " +
                                                 (tree_ / "ARCHIVE" / "2019").string()));

  // Written whole, as the journal of the scan's changes is folded into it.
  ASSERT_TRUE(store->save_document_index());
  const fs::path docs = store->documents_dir();
  std::string sources = slurp(docs / "document_sources.json");
  const std::string index_text = slurp(docs / "document_index.json");
  // The index is exactly its records' pretty form; its order is the file system's listing, so
  // the entries are compared in the order of their paths.
  auto index = document_types::parse_document_index(index_text);
  ASSERT_TRUE(index) << index.error();
  // Compared before the sorting and the placeholders below, which change the parsed index.
  EXPECT_EQ(document_types::to_pretty_json(*index), index_text);
  std::sort(index->files.begin(), index->files.end(),
            [](const IndexedFile& a, const IndexedFile& b) { return a.path < b.path; });
  for (auto& f : index->files) {
    // The id is derived from the absolute path, which differs from run to run. It is checked here
    // against the real path and then masked, so this must come before the path is rewritten.
    EXPECT_EQ(f.id, "file_" + b3sum(f.path)) << f.path;
    f.id = "@ID@";
    replace_all(f.path, tree_.string(), "@TREE@");
  }
  std::string index_golden = document_types::to_pretty_json(*index);
  replace_all(sources, tree_.string(), "@TREE@");
  // The variable's presence is enough, whatever its value. The files are then written first and
  // the comparisons below read them back, so such a run proves nothing about the earlier golden
  // files.
  if (std::getenv("TARVEX_WRITE_GOLDEN")) {
    fs::create_directories(kGolden);
    std::ofstream(kGolden / "document_sources.json", std::ios::binary) << sources;
    std::ofstream(kGolden / "document_index.json", std::ios::binary) << index_golden;
  }
  EXPECT_EQ(sources, slurp(kGolden / "document_sources.json"));
  EXPECT_EQ(index_golden, slurp(kGolden / "document_index.json"));
}

// A name that is not UTF-8 is shown with replacements but kept as the file system's bytes, so
// the file is still found by its real name after a restart (the start's clean-up drops entries
// whose files are gone) and by the watcher's single-file indexing.
TEST_F(ScanTest, ANameThatIsNotUtf8IsKeptAsItsBytes) {
  const fs::path folder = folders_.folder("bytes");
  const std::string raw = (folder /
                           "bad\xff"
                           "name.md")
                              .string();
  // Needs a file system that accepts arbitrary bytes in names, as the usual Linux ones do.
  std::ofstream(raw) << "text";
  auto store = open();
  DocumentSource s = fixture_source();
  s.path = folder.string();
  ASSERT_TRUE(store->add_document_source(s));
  auto scanned = scan_source(*store, s.id);
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->size(), 1u);
  const IndexedFile& f = scanned->front();
  // The single byte 0xFF is shown as U+FFFD, which takes the three bytes EF BF BD.
  EXPECT_EQ(f.path, (folder / "bad\xef\xbf\xbd"
                              "name.md")
                        .string());
  EXPECT_EQ(f.reading_path(), raw);
  // The id follows the shown text, not the raw bytes.
  EXPECT_EQ(f.id, document_types::file_id_for_path(f.path));
  store.reset();
  store = open();
  ASSERT_EQ(store->list_source_files(s.id).size(), 1u);
  EXPECT_EQ(store->list_source_files(s.id).front().reading_path(), raw);
  // Removed first, so that the entry checked below comes from the single-file call and not from
  // the scan before it.
  ASSERT_TRUE(store->remove_source_files(s.id));
  auto single = index_single_file(*store, s.id, raw);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->reading_path(), raw);
}

TEST_F(ScanTest, ARescanKeepsCachedStatesAndARestartKeepsEverything) {
  build_fixture();
  auto store = open();
  ASSERT_TRUE(store->add_document_source(fixture_source()));
  ASSERT_TRUE(scan_source(*store, "source_fixture"));
  const std::string notes = (tree_ / "notes.txt").string();
  const std::string report = (tree_ / "report.PDF").string();
  const std::string notes_id = document_types::file_id_for_path(notes);
  const std::string report_id = document_types::file_id_for_path(report);
  ASSERT_TRUE(store->set_file_status(notes_id, FileStatus::Cached, "hash-notes"));
  ASSERT_TRUE(store->set_file_status(report_id, FileStatus::Cached, "hash-report"));
  // Read before the clock moves, so that a rescan which stamped the file anew would show.
  const auto parsed_at = store->get_indexed_file(notes_id)->last_parsed_at;
  // A changed modification time must cost this file its cached state, while "notes.txt", left
  // alone, keeps its own.
  set_mtime(report, 1800000000);
  put("new.md");

  time_->advance(std::chrono::seconds(5));
  auto rescanned = scan_source(*store, "source_fixture");
  ASSERT_TRUE(rescanned) << rescanned.error();
  // The fixture's six matches and "new.md".
  EXPECT_EQ(rescanned->size(), 7u);
  // The returned list is pending throughout, even for "notes.txt"; the cached state is looked for
  // in the store by the check below.
  for (const auto& f : *rescanned) EXPECT_EQ(f.status, FileStatus::Pending) << f.path;

  // Run three times: after the rescan, after a restart, and after one more scan of the unchanged
  // tree.
  auto check = [&](DocumentStorage& s) {
    const auto n = s.get_indexed_file(notes_id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, FileStatus::Cached);
    EXPECT_EQ(n->content_hash, "hash-notes");
    EXPECT_EQ(n->last_parsed_at, parsed_at);
    const auto r = s.get_indexed_file(report_id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, FileStatus::Pending);
    EXPECT_EQ(r->mtime, 1800000000u);
    EXPECT_FALSE(r->content_hash);
    EXPECT_FALSE(r->last_parsed_at);
    const auto source = s.get_document_source("source_fixture");
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->needs_rescan);
    // The start at 14:07:09.500 and the 5 seconds added. The clock then stands still, so the last
    // scan stamps the same text.
    EXPECT_EQ(source->updated_at, "2025-03-05T14:07:14.500+00:00");
  };
  check(*store);
  const auto before = store->list_source_files("source_fixture");
  // The first store is let go before the second opens the same folder.
  store.reset();

  auto restarted = open();
  check(*restarted);
  EXPECT_EQ(restarted->list_source_files("source_fixture"), before);
  ASSERT_TRUE(scan_source(*restarted, "source_fixture"));
  check(*restarted);
}

TEST_F(ScanTest, SourcesThatFailOrFindNothing) {
  auto store = open();
  auto s = fixture_source();
  s.id = "missing";
  s.path = (tree_ / "nope").string();
  ASSERT_TRUE(store->add_document_source(s));
  s.id = "denied";
  // The folder exists, so the scan gets past its existence check and the denial is what answers.
  // The path holds "/Windows/", which reads as "\windows\".
  s.path = folders_.folder("Windows/System32").string();
  ASSERT_TRUE(store->add_document_source(s));
  s.id = "recycled";
  s.path = folders_.folder("x/$Recycle.Bin/y").string();
  ASSERT_TRUE(store->add_document_source(s));
  const std::pair<const char*, const char*> cases[] = {
      {"missing", "Source path does not exist"},
      {"denied", "Source path is denied by ingest policy"},
      {"recycled", "Source path is denied by ingest policy"},
      {"unknown", "Source not found"},
  };
  for (const auto& [id, error] : cases) {
    auto scanned = scan_source(*store, id);
    ASSERT_FALSE(scanned) << id;
    EXPECT_EQ(scanned.error(), error);
  }

  // A scan that finds nothing removes the source's entries and still clears needsRescan.
  put("only.md");
  s.id = "emptying";
  s.path = tree_.string();
  ASSERT_TRUE(store->add_document_source(s));
  // The entry must be there first, or the empty index below would prove nothing about its removal.
  ASSERT_EQ(scan_source(*store, "emptying")->size(), 1u);
  fs::remove(tree_ / "only.md");
  auto nothing = scan_source(*store, "emptying");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(store->list_source_files("emptying").empty());
  EXPECT_FALSE(store->get_document_source("emptying")->needs_rescan);
}

TEST_F(ScanTest, PlainFolderSingleFileAndAnEmptyExtensionList) {
  build_fixture();
  auto store = open();
  auto s = fixture_source();
  // With the walk cut to depth 1, the folders' contents drop out and the three admitted files at
  // the top remain.
  s.recursive = false;
  ASSERT_TRUE(store->add_document_source(s));
  EXPECT_THAT(names(*scan_source(*store, s.id)),
              UnorderedElementsAre("report.PDF", "notes.txt", "exact.md"));

  s.id = "all";
  s.recursive = false;
  // An empty list lets ".gitignore" in although it has no extension. "~$report.docx" and "over.md"
  // stay out, as the lock-name test and the cap do not depend on the list.
  s.include_extensions.clear();
  // Without this "image.png" would be refused even with the empty list.
  s.include_images = true;
  ASSERT_TRUE(store->add_document_source(s));
  EXPECT_THAT(
      names(*scan_source(*store, s.id)),
      UnorderedElementsAre("report.PDF", "notes.txt", "exact.md", ".gitignore", "image.png"));

  s.id = "single";
  s.source_type = document_types::SourceType::File;
  s.path = (tree_ / "over.md").string();
  // "over.md" has 65 bytes, one above the fixture's cap; without a cap of its own the source falls
  // back to the soft limit.
  s.max_file_size_bytes.reset();
  ASSERT_TRUE(store->add_document_source(s));
  EXPECT_THAT(names(*scan_source(*store, s.id)), ElementsAre("over.md"));
}

// An image has text only through OCR, which the source's images switch allows: its extension in
// the list (or an empty list) is not enough, for a scan, a watched new file or a one-file source.
TEST_F(ScanTest, AnImageIsIndexedOnlyWhenTheSourceIncludesImages) {
  put("scan.PNG");
  put("note.md");
  auto store = open();
  // Each case becomes a source of its own over the same tree, and `image_indexed` is expected of
  // both the scan and the single-file call.
  struct Case {
    const char* id;
    std::vector<std::string> extensions;
    bool images;
    bool image_indexed;
  };
  const Case cases[] = {
      {"png_on", {"md", "png"}, true, true},
      {"png_off", {"md", "png"}, false, false},
      {"any_on", {}, true, true},
      {"any_off", {}, false, false},
      {"md_on", {"md"}, true, false},
  };
  for (const auto& c : cases) {
    auto s = fixture_source();
    s.id = c.id;
    s.include_extensions = c.extensions;
    s.include_images = c.images;
    ASSERT_TRUE(store->add_document_source(s));
    const auto found = names(*scan_source(*store, s.id));
    EXPECT_EQ(std::count(found.begin(), found.end(), "scan.PNG"), c.image_indexed ? 1 : 0) << c.id;
    EXPECT_EQ(std::count(found.begin(), found.end(), "note.md"), 1) << c.id;
    const auto added = index_single_file(*store, s.id, put("new.png").string());
    EXPECT_EQ(added.has_value(), c.image_indexed) << c.id;
    if (added) {
      EXPECT_EQ(added->format, document_types::DocumentFormat::Image);
    }
    // Taken away so that the next case's scan starts from the same two files.
    fs::remove(tree_ / "new.png");
  }
  EXPECT_TRUE(logs_.contains(LogLevel::Debug, "📁 File rejected - images are not included: " +
                                                  (tree_ / "scan.PNG").string()));

  auto one = fixture_source();
  one.id = "one_image";
  one.source_type = document_types::SourceType::File;
  one.path = (tree_ / "scan.PNG").string();
  one.include_extensions = {"png"};
  ASSERT_TRUE(store->add_document_source(one));
  // A one-file source skips the walk and takes the other branch of scan_source, so the switch is
  // tried there as well, first off and then on.
  EXPECT_TRUE(scan_source(*store, one.id)->empty());
  one.include_images = true;
  ASSERT_TRUE(store->update_document_source(one));
  EXPECT_THAT(names(*scan_source(*store, one.id)), ElementsAre("scan.PNG"));
}

TEST_F(ScanTest, TheSizeCapNeverExceedsTheHardLimit) {
  auto s = fixture_source();
  s.max_file_size_bytes.reset();
  // 20 MiB, the soft limit that stands in for a missing cap; the hard limit below is 100 MiB.
  EXPECT_EQ(size_cap(s), 20971520u);
  s.max_file_size_bytes = 1000;
  EXPECT_EQ(size_cap(s), 1000u);
  // The cast comes before the shift because shifting a 32-bit int by 40 would be undefined.
  s.max_file_size_bytes = std::uint64_t(1) << 40;
  EXPECT_EQ(size_cap(s), 104857600u);
}

TEST_F(ScanTest, ASingleNewFileIsAddedBesideTheOthers) {
  auto store = open();
  auto s = fixture_source();
  s.excluded_paths = {"docs/old"};
  ASSERT_TRUE(store->add_document_source(s));
  for (int i = 0; i < 100; ++i) put("f" + std::to_string(i) + ".md");
  ASSERT_EQ(scan_source(*store, s.id)->size(), 100u);

  // A scan would prune this folder, but index_single_file does not ask for skipped names, so the
  // file is admitted beside the hundred others.
  const auto added = index_single_file(*store, s.id, put("node_modules/new.md").string());
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->status, FileStatus::Pending);
  EXPECT_EQ(store->list_source_files(s.id).size(), 101u);
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "📁 Indexed new file: " + added->path));

  // The files are created while the table is built, so the refusals come from the rules. "gone.md"
  // is the exception: it is never created and fails at the metadata.
  const std::pair<fs::path, const char*> refused[] = {
      {put("docs/old/a.md"), "File is inside a user-excluded directory"},
      {put("DOCS/OLD/b/c.md"), "File is inside a user-excluded directory"},
      {put("skip.exe"), "File does not match ingest policy or could not be indexed"},
      {put("huge.md", 65), "File does not match ingest policy or could not be indexed"},
      {tree_ / "gone.md", "File does not match ingest policy or could not be indexed"},
  };
  for (const auto& [path, error] : refused) {
    auto r = index_single_file(*store, s.id, path.string());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), error);
  }
  // A link in a watched folder could name any file of the system; scans never index one.
  const fs::path outside = folders_.folder("outside") / "secret.md";
  std::ofstream(outside) << "secret";
  fs::create_symlink(outside, tree_ / "innocent.md");
  EXPECT_FALSE(index_single_file(*store, s.id, (tree_ / "innocent.md").string()));
  // "docs/older" begins like the excluded "docs/old" but is another folder, so the file is taken.
  EXPECT_TRUE(index_single_file(*store, s.id, put("docs/older/d.md").string()));
  // 101 entries and the one just added: the refused files and the link left nothing behind.
  EXPECT_EQ(store->list_source_files(s.id).size(), 102u);
}

TEST_F(ScanTest, APreEpochFileIsRefusedQuietly) {
  const auto p = put("old.md", 4, -86400);
  // One day before 1970. No metadata reader is passed, so the time comes from the real file.
  EXPECT_FALSE(build_indexed_file("s", p.string(), {"md"}, false, 100));
  const auto ok = build_indexed_file("s", put("new.md", 4, 5).string(), {"md"}, false, 100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->mtime, 5u);
  EXPECT_EQ(ok->format, document_types::DocumentFormat::Md);
}

// A walk's metadata costs a system call a file: it is read only for a file the filters admit.
TEST_F(ScanTest, MetadataIsReadOnlyForAFileTheFiltersAdmit) {
  int reads = 0;
  const MetadataRead metadata = [&]() -> Result<platform::FileMetadata> {
    ++reads;
    // Fixed values stand for a file of 3 bytes. The paths below need not exist, since the builder
    // asks this reader and not the file system.
    return platform::FileMetadata{.size = 3, .mtime_seconds = 9, .is_regular = true};
  };
  const struct {
    std::string path;
    Refusal refusal;
    int reads;
  } cases[] = {
      {"/d/skip.exe", Refusal::Extension, 0},
      {"/d/$Recycle.Bin/id.md", Refusal::Denied, 0},
      {"/d/~$draft.md", Refusal::Extension, 0},
      {"/d/huge.md", Refusal::TooLarge, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reads = 0;
    Refusal why{};
    // The cap of 2 lies below the reader's size of 3, so "huge.md" is refused after one read,
    // while the other paths stop at the filters with none.
    EXPECT_FALSE(build_indexed_file("s", c.path, {"md"}, false, 2, &why, &metadata));
    EXPECT_EQ(why, c.refusal);
    EXPECT_EQ(reads, c.reads);
  }
  reads = 0;
  // Here the cap equals the size, which is admitted, and the upper-case "MD" in the list matches
  // the lower-case name.
  const auto ok = build_indexed_file("s", "/d/fine.md", {"MD"}, false, 3, nullptr, &metadata);
  ASSERT_TRUE(ok);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(ok->size, 3u);
  EXPECT_EQ(ok->mtime, 9u);
}

TEST(ScanFilters, ExtensionsNamesExclusionsAndDeniedPaths) {
  const std::vector<std::string> defaults(kDefaultIncludeExtensions.begin(),
                                          kDefaultIncludeExtensions.end());
  // "name." has an empty extension and ".gitignore" none, and neither matches the list.
  // "archive.tar.gz" is judged by "gz" alone.
  const std::pair<const char*, bool> by_name[] = {
      {"/d/report.PDF", true},      {"/d/notes.txt", true}, {"/d/~$report.docx", false},
      {"/d/.gitignore", false},     {"/d/..", false},       {"/d/name.", false},
      {"/d/archive.tar.gz", false}, {"/d/a.JSON", true},
  };
  for (const auto& [path, want] : by_name)
    EXPECT_EQ(matches_extension_filter(path, defaults), want) << path;
  // A name without any extension passes only because the list is empty; the "~$" name below fails
  // all the same.
  EXPECT_TRUE(matches_extension_filter("/d/Makefile", {}));
  EXPECT_FALSE(matches_extension_filter("/d/~$x.md", {}));
  EXPECT_TRUE(matches_extension_filter("/d/x.Md", {"MD"}));

  EXPECT_TRUE(is_skipped_dir_name("Node_Modules"));
  EXPECT_TRUE(is_skipped_dir_name("$recycle.bin"));
  EXPECT_TRUE(is_skipped_dir_name("system volume information"));
  // Names are compared whole: neither a longer name nor ".git" without its dot counts.
  EXPECT_FALSE(is_skipped_dir_name("node_modules2"));
  EXPECT_FALSE(is_skipped_dir_name("git"));

  // The last two entries shrink to nothing and must not exclude anything, not even the empty
  // relative path asked about below.
  const std::vector<std::string> excluded = {"Archive\\2019\\", "", "///"};
  EXPECT_TRUE(is_user_excluded_path("archive/2019", excluded));
  EXPECT_TRUE(is_user_excluded_path("ARCHIVE\\2019\\q1", excluded));
  EXPECT_FALSE(is_user_excluded_path("archive/20190", excluded));
  EXPECT_FALSE(is_user_excluded_path("", excluded));

  EXPECT_TRUE(is_denied_path("C:\\Windows\\win.ini"));
  // A folder of that name is denied at any depth, not just below a drive's root.
  EXPECT_TRUE(is_denied_path("D:/notes/windows/setup.txt"));
  EXPECT_TRUE(is_denied_path("E:\\$RECYCLE.BIN\\x"));
  // This fragment has no closing backslash, so the folder itself matches as well as what lies in
  // it.
  EXPECT_TRUE(is_denied_path("F:\\System Volume Information"));
  // "\windowsill" lacks the backslash that must follow "windows".
  EXPECT_FALSE(is_denied_path("C:\\Users\\ana\\windowsill.txt"));

  EXPECT_EQ(relative_to("/src/a/b", "/src"), "a/b");
  // The empty piece after the trailing "/" is dropped, so both spellings of the base give the same
  // answer.
  EXPECT_EQ(relative_to("/src/a/b", "/src/"), "a/b");
  EXPECT_EQ(relative_to("/src2/a", "/src"), "");
  EXPECT_EQ(relative_to("/src", "/src"), "");
}

}  // namespace
}  // namespace tarvex::document_watcher
