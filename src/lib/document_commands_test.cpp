// The document source commands through the bridge, as a page calls them: defaults of a new
// source, updates and removals, scans, ingest marks and the category summaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "document_storage/document_storage.hpp"
#include "document_watcher/document_watcher.hpp"
#include "lib/test_app.hpp"

namespace tarvex::lib {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class DocumentCommandsTest : public TestAppFixture {
 protected:
  void start_store() {
    ASSERT_TRUE(document_storage::initialize_document_storage(handle()));
    ASSERT_TRUE(document_watcher::init_document_watcher(handle()));
  }
  void TearDown() override {
    (void)document_watcher::forget_watched_sources(handle());
    TestAppFixture::TearDown();
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto out = page().call(name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << out.value;
    return out.value;
  }
  std::string rejected(const std::string& name, Json args = Json::object()) {
    auto out = page().call(name, std::move(args));
    EXPECT_FALSE(out.ok) << name << ": " << out.value;
    return out.value.is_string() ? out.value.get<std::string>() : out.value.dump();
  }
  Json register_folder(const fs::path& folder, Json extra = Json::object()) {
    Json request = {{"category_id", "cat"}, {"path", folder.string()}, {"source_type", "folder"}};
    request.update(extra);
    return ok("register_source", {{"request", request}});
  }
};

TEST_F(DocumentCommandsTest, EveryCommandButWatchSourcesNeedsTheStore) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"list_sources", Json::object()},
           {"get_source", {{"sourceId", "s"}}},
           {"get_document_stats", Json::object()},
           {"mark_file_ingested", {{"fileId", "f"}}},
           {"get_cached_docs_for_category", {{"categoryId", "c"}, {"tokenBudget", 0}}}}) {
    EXPECT_EQ(rejected(name, args), "Document storage not initialized") << name;
  }
  EXPECT_EQ(ok("watch_sources"), Json(nullptr));
}

TEST_F(DocumentCommandsTest, AFailedWatcherRestartFailsAnUpdateButKeepsIt) {
  ASSERT_TRUE(document_storage::initialize_document_storage(handle()));
  const Json source = register_folder(folders().folder("docs"));  // the restart failure is logged
  Json changed = source;
  changed["enabled"] = false;
  EXPECT_EQ(rejected("update_source", {{"source", changed}}), "Document watcher not initialized");
  EXPECT_EQ(ok("get_source", {{"sourceId", source["id"]}})["enabled"], false);
}

TEST_F(DocumentCommandsTest, RegisterUpdateAndRemoveASource) {
  start_store();
  const fs::path folder = folders().folder("docs");
  const Json source = register_folder(folder);
  EXPECT_THAT(source["id"].get<std::string>(),
              ::testing::MatchesRegex(
                  "source_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(source["includeExtensions"], Json({"md", "txt", "pdf", "docx", "xlsx", "csv", "json"}));
  EXPECT_EQ(source["recursive"], true);
  EXPECT_EQ(source["enabled"], true);
  EXPECT_EQ(source["needsRescan"], true);
  EXPECT_EQ(source["refreshIntervalMs"], 60000);
  EXPECT_FALSE(source.contains("maxFileSizeBytes"));
  EXPECT_EQ(source["createdAt"], source["updatedAt"]);

  const Json unlimited = register_folder(
      folder,
      {{"ignore_size_limit", true}, {"include_extensions", Json::array()}, {"recursive", nullptr}});
  EXPECT_EQ(unlimited["maxFileSizeBytes"], 104857600);
  EXPECT_EQ(unlimited["includeExtensions"], Json::array());
  EXPECT_EQ(unlimited["recursive"], true);

  Json changed = source;
  changed["needsRescan"] = false;
  changed["maxFileSizeBytes"] = std::uint64_t(1) << 40;
  changed["excludedPaths"] = {"old"};
  EXPECT_EQ(ok("update_source", {{"source", changed}}), Json(nullptr));
  const Json stored = ok("get_source", {{"sourceId", source["id"]}});
  EXPECT_EQ(stored["needsRescan"], true);
  EXPECT_EQ(stored["maxFileSizeBytes"], 104857600);  // clamped to the hard limit
  EXPECT_EQ(stored["excludedPaths"], Json({"old"}));

  Json ghost = source;
  ghost["id"] = "source_ghost";
  EXPECT_EQ(rejected("update_source", {{"source", ghost}}), "Source not found");
  Json broken = source;
  broken.erase("enabled");
  EXPECT_THAT(rejected("update_source", {{"source", broken}}), HasSubstr("enabled"));

  EXPECT_EQ(ok("list_sources").size(), 2u);
  EXPECT_EQ(ok("list_sources", {{"categoryId", "cat"}}).size(), 2u);
  EXPECT_EQ(ok("list_sources", {{"categoryId", "other"}}), Json::array());
  EXPECT_EQ(ok("remove_source", {{"sourceId", "source_ghost"}}), false);
  EXPECT_EQ(ok("remove_source", {{"sourceId", source["id"]}}), true);
  EXPECT_EQ(ok("get_source", {{"sourceId", source["id"]}}), Json(nullptr));
  EXPECT_EQ(ok("get_document_stats")["sources_count"], 1);
}

// The parse commands' refusals, each before any worker starts.
TEST_F(DocumentCommandsTest, ParseCommandsRefuseBadInputClearly) {
  start_store();
  const fs::path odd = folders().folder("docs") / "data.xyz";
  std::ofstream(odd) << "x";
  const fs::path gone = folders().folder("docs") / "gone.txt";
  const struct {
    std::string name;
    Json args;
    std::string text;
  } cases[] = {
      {"parse_document_text", {{"fileId", "file_unknown"}}, "File not found: file_unknown"},
      {"parse_file_path_text",
       {{"path", odd.string()}},
       "Failed to parse " + odd.string() + ": Unsupported file format"},
      {"parse_file_path_text",
       {{"path", gone.string()}},
       "Failed to stat " + gone.string() + ": No such file or directory"},
      {"parse_bytes_as_text",
       {{"bytes", "x"}},
       "parse_bytes_as_text expects a raw binary body (Uint8Array), not JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.name, c.args), c.text) << c.name;
  EXPECT_EQ(ok("cancel_document_parse", {{"attachId", "nobody"}}), Json(false));
}

TEST_F(DocumentCommandsTest, ScanMarkAndSummariseACategory) {
  start_store();
  const fs::path folder = folders().folder("docs");
  const Json missing = register_folder(folder / "not-there");
  EXPECT_EQ(rejected("scan_source_command", {{"sourceId", missing["id"]}}),
            "Source path does not exist");

  for (const char* name : {"a.md", "b.txt", "c.pdf", "skip.exe"})
    std::ofstream(folder / name) << name;
  const Json source = register_folder(folder);
  const Json scanned = ok("scan_source_command", {{"sourceId", source["id"]}});
  ASSERT_EQ(scanned.size(), 3u);
  const std::string b_id = document_types::file_id_for_path((folder / "b.txt").string());
  const std::string c_id = document_types::file_id_for_path((folder / "c.pdf").string());
  EXPECT_EQ(ok("mark_file_ingested", {{"fileId", c_id}}), Json(nullptr));
  EXPECT_EQ(ok("mark_file_ingested", {{"fileId", b_id}}), Json(nullptr));  // the later one
  EXPECT_EQ(ok("mark_file_ingested", {{"fileId", "file_unknown"}}), Json(nullptr));

  const Json files = ok("get_files_for_source", {{"sourceId", source["id"]}});
  for (const auto& f : files) {
    EXPECT_EQ(f["status"], f["id"] == b_id || f["id"] == c_id ? "cached" : "pending");
  }

  const Json docs = ok("get_cached_docs_for_category", {{"categoryId", "cat"}, {"tokenBudget", 0}});
  EXPECT_EQ(docs,
            ok("get_cached_docs_for_category", {{"categoryId", "cat"}, {"tokenBudget", 100000}}));
  EXPECT_EQ(docs["total_tokens"], 150);
  EXPECT_EQ(docs["files_with_content"], 0);
  EXPECT_EQ(docs["files_metadata_only"], 3);
  ASSERT_EQ(docs["documents"].size(), 3u);
  EXPECT_EQ(docs["documents"][0]["file_id"], b_id);
  EXPECT_EQ(docs["documents"][1]["file_id"], c_id);
  EXPECT_EQ(docs["documents"][2]["filename"], "a.md");
  EXPECT_EQ(docs["documents"][2]["content"], nullptr);
  EXPECT_THAT(
      rejected("get_cached_docs_for_category", {{"categoryId", "cat"}, {"tokenBudget", -1}}),
      HasSubstr("tokenBudget"));
  EXPECT_THAT(rejected("get_cached_docs_for_category", {{"categoryId", "cat"}}),
              HasSubstr("tokenBudget"));

  const Json meta =
      ok("get_cached_docs_metadata_for_category", {{"categoryId", "cat"}, {"tokenBudget", 5}});
  EXPECT_EQ(meta["total_tokens"], 0);
  ASSERT_EQ(meta["documents"].size(), 3u);
  EXPECT_EQ(meta["documents"][2]["created_at"], "");
  EXPECT_EQ(meta["documents"][2]["chunk_ranges"], Json::array());
  EXPECT_FALSE(meta["documents"][0].contains("full_content"));
  EXPECT_FALSE(meta["documents"][0].contains("page_count"));

  EXPECT_EQ(ok("mark_source_files_ingest_pending", {{"sourceId", source["id"]}}), Json(nullptr));
  for (const auto& f : ok("get_files_for_source", {{"sourceId", source["id"]}}))
    EXPECT_EQ(f["status"], "pending");
  EXPECT_EQ(ok("get_document_stats")["indexed_files_count"], 3);
}

}  // namespace
}  // namespace tarvex::lib
