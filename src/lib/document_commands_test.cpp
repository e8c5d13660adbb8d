// The document source commands through the bridge, as a page calls them: defaults of a new
// source, updates and removals, scans, ingest marks and the category summaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "document_parser/extract_run.hpp"
#include "document_storage/document_storage.hpp"
#include "document_watcher/document_watcher.hpp"
#include "framework/log.hpp"
#include "lib/test_app.hpp"
#include "platform/testing/forwarding_processes.hpp"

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
  // The keys of an answer's object as the page receives them, in order.
  std::vector<std::string> keys_in_order(const std::string& name, Json args,
                                         const char* inner = nullptr) {
    auto out = page().call(name, std::move(args));
    EXPECT_TRUE(out.ok && out.written) << name << ": " << out.value;
    if (!out.written) return {};
    OrderedJson value = OrderedJson::parse(*out.written);
    if (inner) value = value[inner][0];
    std::vector<std::string> keys;
    for (const auto& [key, _] : value.items()) keys.push_back(key);
    return keys;
  }
  std::string rejected(const std::string& name, Json args = Json::object()) {
    auto out = page().call(name, std::move(args));
    EXPECT_FALSE(out.ok) << name << ": " << out.value;
    return out.value.is_string() ? out.value.get<std::string>() : out.value.dump();
  }
  // The user picks the path in the folder dialog, as the pages' add-source road has them do.
  void pick(const fs::path& path) {
    auto* dialog = dynamic_cast<framework::DialogPlugin*>(handle().plugin("dialog"));
    ASSERT_TRUE(dialog);
    dialog->picked()->add_folder(path, true);
  }
  Json register_folder(const fs::path& folder, Json extra = Json::object()) {
    pick(folder);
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
      folders().folder("more"),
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
  pick(folders().folder("docs"));
  const fs::path odd = folders().folder("docs") / "data.xyz";
  std::ofstream(odd) << "x";
  const fs::path gone = folders().folder("docs") / "gone.txt";
  const struct {
    std::string name;
    Json args;
    std::string text;
  } cases[] = {
      {"parse_document_text",
       {{"fileId", "file_unknown"}, {"allowOcr", false}, {"ignoreSizeLimit", false}},
       "File not found: file_unknown"},
      {"parse_document_text",
       {{"fileId", "file_unknown"}, {"ignoreSizeLimit", false}},
       "invalid args `allowOcr` for command `parse_document_text`: command parse_document_text "
       "missing required key allowOcr"},
      {"parse_file_path_text",
       {{"path", odd.string()}, {"allowOcr", false}},
       "invalid args `ignoreSizeLimit` for command `parse_file_path_text`: command "
       "parse_file_path_text missing required key ignoreSizeLimit"},
      {"parse_file_path_text",
       {{"path", odd.string()}, {"allowOcr", false}, {"ignoreSizeLimit", false}},
       "Failed to parse " + odd.string() + ": Unsupported file format"},
      {"parse_file_path_text",
       {{"path", gone.string()}, {"allowOcr", true}, {"ignoreSizeLimit", true}},
       "Failed to stat " + gone.string() + ": No such file or directory"},
      {"parse_bytes_as_text",
       {{"bytes", "x"}},
       "parse_bytes_as_text expects a raw binary body (Uint8Array), not JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.name, c.args), c.text) << c.name;
  framework::LogCapture logs;
  EXPECT_EQ(ok("cancel_document_parse", {{"attachId", "nobody"}}), Json(false));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Warn,
                            "[document-extract] cancellation target not found id=nobody"));
  EXPECT_EQ(ok("get_full_document_content", {{"fileIds", Json::array({"file_unknown"})}}),
            Json::array());
  EXPECT_TRUE(logs.contains(framework::LogLevel::Error, "📄 File not found in index: file_unknown"));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Info,
                            "📄 get_full_document_content: Retrieved 0 of 1 requested files"));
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
  // The records reach the page with their keys in their own order.
  const Json summary_args = {{"categoryId", "cat"}, {"tokenBudget", 0}};
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_in_order("get_cached_docs_for_category", summary_args),
            (Keys{"documents", "total_tokens", "files_with_content", "files_metadata_only"}));
  EXPECT_EQ(keys_in_order("get_cached_docs_for_category", summary_args, "documents"),
            (Keys{"file_id", "filename", "path", "total_tokens", "chunk_count", "content",
                  "content_type"}));
  EXPECT_EQ(keys_in_order("get_cached_docs_metadata_for_category", summary_args, "documents"),
            (Keys{"file_id", "file_path", "total_characters", "estimated_tokens", "chunk_size",
                  "chunk_ranges", "chunk_count", "file_size", "modified_time", "created_at"}));

  EXPECT_EQ(ok("mark_source_files_ingest_pending", {{"sourceId", source["id"]}}), Json(nullptr));
  for (const auto& f : ok("get_files_for_source", {{"sourceId", source["id"]}}))
    EXPECT_EQ(f["status"], "pending");
  EXPECT_EQ(ok("get_document_stats")["indexed_files_count"], 3);
}

// Extraction workers that do not end until the test lets them, as slow documents would: each parse
// waits on its worker the whole time. Everything else is the system's.
class HeldWorkers final : public platform::testing::ForwardingProcesses {
 public:
  class Child final : public platform::Child {
   public:
    explicit Child(std::shared_future<void> gate) : gate_(std::move(gate)) {}
    platform::Pid pid() const override { return 0; }
    platform::ExitStatus wait() override {
      gate_.wait();
      return {1, std::nullopt};
    }
    std::optional<platform::ExitStatus> try_wait() override {
      return wait_for(Duration{}, nullptr);
    }
    std::optional<platform::ExitStatus> wait_for(Duration timeout, TimeSource*) override {
      if (gate_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
      return platform::ExitStatus{1, std::nullopt};
    }
    Result<> kill() override { return {}; }
    Result<> kill_tree() override { return {}; }
    Result<> terminate(Duration, TimeSource&) override { return {}; }

   private:
    std::shared_future<void> gate_;
  };

  Result<std::shared_ptr<platform::Child>> spawn(const platform::SpawnOptions&) override {
    {
      std::lock_guard lock(mu_);
      ++started_;
    }
    started_cv_.notify_all();
    return std::shared_ptr<platform::Child>(std::make_shared<Child>(gate_));
  }
  // Whether `count` workers were started before `deadline` passed (a guard against a hang).
  bool wait_started(int count, std::chrono::seconds deadline) {
    std::unique_lock lock(mu_);
    return started_cv_.wait_for(lock, deadline, [&] { return started_ >= count; });
  }
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  std::mutex mu_;
  std::condition_variable started_cv_;
  int started_ = 0;  // guarded by mu_
};

class SlowParsesTest : public DocumentCommandsTest {
 protected:
  void adjust_services(platform::Services& services) override { services.processes(workers_); }
  std::shared_ptr<HeldWorkers> workers_ = std::make_shared<HeldWorkers>();
};

// More parses wait on their workers than the runtime has task workers, and still a task command
// answers meanwhile: a parse holds a thread of the blocking pool, never a task worker.
TEST_F(SlowParsesTest, ATaskCommandAnswersWhileParsesWaitOnTheirWorkers) {
  start_store();
  const fs::path doc = folders().folder("docs") / "slow.txt";
  std::ofstream(doc) << "slow";
  register_folder(folders().folder("docs"));  // a page may parse what lies in a source
  constexpr int kParses = 6;                  // the runtime has four task workers
  // Room for six workers whatever memory this machine has: these ones hold none.
  handle().manage(std::make_shared<document_parser::WorkerMemoryBudget>(
      kParses * document_parser::WorkerLimits{}.memory_bytes));
  std::vector<std::future<framework::InvokeOutcome>> parses;
  for (int i = 0; i < kParses; ++i)
    parses.push_back(
        page().invoke("parse_file_path_text",
                      {{"path", doc.string()}, {"allowOcr", false}, {"ignoreSizeLimit", false}}));
  ASSERT_TRUE(workers_->wait_started(kParses, std::chrono::seconds(60)));

  EXPECT_EQ(ok("get_document_stats")["sources_count"], 1);
  for (auto& parse : parses)
    EXPECT_EQ(parse.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  workers_->release();
  for (auto& parse : parses) {
    const auto out = parse.get();
    EXPECT_FALSE(out.ok);
    EXPECT_THAT(out.value.get<std::string>(),
                HasSubstr("Document extraction worker crashed with exit code: 1"));
  }
}

// Paths from pages are taken only when absolute, resolved, outside system locations, and picked
// in a dialog this run, inside a registered source or inside a folder of the program's own.
TEST_F(DocumentCommandsTest, PathsFromPagesAreConfinedToWhatTheUserChoseOrTheProgramOwns) {
  start_store();
  const fs::path picked = folders().folder("picked");
  std::ofstream(picked / "a.txt") << "a";
  fs::create_symlink("/etc", picked / "escape");
  const fs::path unpicked = folders().folder("unpicked");
  std::ofstream(unpicked / "b.txt") << "b";
  const fs::path sourced = folders().folder("sourced");
  fs::create_directories(sourced / "inner");
  const Json source = register_folder(sourced);
  const fs::path workspace = folders().folder("documents/Tarvex/notes");
  const fs::path denied = folders().folder("picked/windows/fonts");
  pick(picked);

  enum Expect { Taken, Relative, NotChosen, Denied };
  const struct {
    std::string what;
    std::string path;
    Expect expect;
  } cases[] = {
      {"relative", "picked/a.txt", Relative},
      {"dot-relative", "./CMakeCache.txt", Relative},
      {"not picked", unpicked.string(), NotChosen},
      {"through a link out of a picked folder", (picked / "escape" / "hostname").string(),
       NotChosen},
      {"up and out of a picked folder", (picked / ".." / "unpicked").string(), NotChosen},
      {"picked", picked.string(), Taken},
      {"inside a source", (sourced / "inner").string(), Taken},
      {"the program's workspace", workspace.string(), Taken},
      {"a system location", denied.string(), Denied},
  };
  const auto reason = [](Expect e) -> std::string {
    switch (e) {
      case Relative:
        return "the path must be absolute";
      case NotChosen:
        return "the path was not picked by the user and lies in no document source";
      case Denied:
        return "the path is denied by ingest policy";
      case Taken:
        return "";
    }
    return "";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto preview = page().call("preview_folder_formats", {{"path", c.path}});
    auto registered = page().call(
        "register_source",
        {{"request", {{"category_id", "cat"}, {"path", c.path}, {"source_type", "folder"}}}});
    if (c.expect == Taken) {
      EXPECT_TRUE(preview.ok) << preview.value;
      EXPECT_TRUE(registered.ok) << registered.value;
      continue;
    }
    for (const auto& [name, out] :
         {std::pair{"preview_folder_formats", preview}, std::pair{"register_source", registered}}) {
      ASSERT_FALSE(out.ok) << name;
      EXPECT_THAT(out.value.get<std::string>(), HasSubstr("for command `" + std::string(name)));
      EXPECT_THAT(out.value.get<std::string>(), HasSubstr(reason(c.expect))) << name;
    }
    EXPECT_THAT(rejected("parse_file_path_text", {{"path", c.path}}), HasSubstr(reason(c.expect)));
  }
  // A source sent back with another path is held to the same rule.
  Json moved = source;
  moved["path"] = unpicked.string();
  EXPECT_THAT(rejected("update_source", {{"source", moved}}), HasSubstr(reason(NotChosen)));
  EXPECT_EQ(ok("get_source", {{"sourceId", source["id"]}})["path"], sourced.string());
}

// However a page writes the place, a second registration answers the source already there, and
// nothing new is watched.
TEST_F(DocumentCommandsTest, OnePlaceIsOneSource) {
  start_store();
  const fs::path folder = folders().folder("docs");
  const Json first = register_folder(folder);
  for (const std::string& again :
       {folder.string(), folder.string() + "/", (folder / ".." / "docs").string()}) {
    const Json second =
        ok("register_source",
           {{"request", {{"category_id", "other"}, {"path", again}, {"source_type", "folder"}}}});
    EXPECT_EQ(second, first) << again;
  }
  EXPECT_EQ(ok("list_sources").size(), 1u);
}

// A file indexed by a scan and then swapped for a link to a file outside the source: the parse
// refuses it rather than reading what the link names.
TEST_F(DocumentCommandsTest, AFileSwappedForALinkAfterTheScanIsNotRead) {
  start_store();
  const fs::path folder = folders().folder("docs");
  const fs::path secret = folders().folder("outside") / "secret.txt";
  std::ofstream(secret) << "not for the page";
  std::ofstream(folder / "ref.txt") << "indexed";
  const Json source = register_folder(folder);
  const Json files = ok("scan_source_command", {{"sourceId", source["id"]}});
  ASSERT_EQ(files.size(), 1u);
  fs::remove(folder / "ref.txt");
  fs::create_symlink(secret, folder / "ref.txt");
  EXPECT_EQ(rejected("parse_document_text",
                     {{"fileId", files[0]["id"]}, {"allowOcr", false}, {"ignoreSizeLimit", false}}),
            "Failed to stat " + (folder / "ref.txt").string() +
                ": is a symbolic link, which is not followed");
  // Named by a page, the link is resolved first: what it names lies outside what was chosen.
  EXPECT_THAT(rejected("parse_file_path_text", {{"path", (folder / "ref.txt").string()},
                                                {"allowOcr", false},
                                                {"ignoreSizeLimit", false}}),
              HasSubstr("was not picked by the user"));
}

// A folder on an indexed file's way, or the source's folder itself, swapped for a link to a
// folder holding a file of the same name: neither a parse nor a preview reads what it leads to.
TEST_F(DocumentCommandsTest, AFolderOnTheWaySwappedForALinkIsNotFollowed) {
  start_store();
  const fs::path docs = folders().folder("docs");
  fs::create_directories(docs / "sub");
  std::ofstream(docs / "sub" / "b.txt") << "indexed";
  const fs::path anywhere = folders().folder("anywhere");
  fs::create_directories(anywhere / "sub");
  std::ofstream(anywhere / "b.txt") << "not for the page";
  std::ofstream(anywhere / "sub" / "b.txt") << "not for the page";
  const Json source = register_folder(docs);
  const Json files = ok("scan_source_command", {{"sourceId", source["id"]}});
  ASSERT_EQ(files.size(), 1u);
  const Json parse = {{"fileId", files[0]["id"]}, {"allowOcr", false}, {"ignoreSizeLimit", false}};
  const std::string b = (docs / "sub" / "b.txt").string();

  const struct {
    const char* what;
    fs::path moved;  // what is swapped for a link to `anywhere`
  } cases[] = {{"the folder on the way", docs / "sub"}, {"the source's folder", docs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::rename(c.moved, c.moved.string() + ".away");
    fs::create_directory_symlink(anywhere, c.moved);
    EXPECT_EQ(
        rejected("parse_document_text", parse),
        "Failed to stat " + b + ": a folder on its way is a symbolic link, which is not followed");
    EXPECT_EQ(ok("get_full_document_content", {{"fileIds", {files[0]["id"]}}}), Json::array());
    // The preview is asked by a page: the source's folder still names the place it was
    // registered as, not where a link planted there leads.
    const auto preview = page().call("preview_folder_formats", {{"path", c.moved.string()}});
    EXPECT_FALSE(preview.ok) << preview.value;
    fs::remove(c.moved);
    fs::rename(c.moved.string() + ".away", c.moved);
  }
  // Put back, the folder is a source's again (its parse then goes on to a worker).
  EXPECT_TRUE(page().call("preview_folder_formats", {{"path", docs.string()}}).ok);
}

// A page served the moment its window exists calls a document command while set-up still loads
// a large index: the command is answered from the loaded store, not refused for want of one.
TEST(CommandsAtStartTest, ACommandCalledTheMomentTheHostServesIsAnswered) {
  platform::testing::TestFolders folders{"tarvex_start_test"};
  const fs::path docs = folders.folder("docs");
  {
    // The store an earlier run left: one source of 100,000 files, all still there.
    auto store = document_storage::DocumentStorage::open(
        folders.folder("roaming/com.tarvex.app/documents"), std::make_shared<VirtualTime>());
    ASSERT_TRUE(store) << store.error();
    document_types::DocumentSource source;
    source.id = "s";
    source.category_id = "cat";
    source.path = docs.string();
    source.created_at = source.updated_at = "2025-03-05T14:07:09+00:00";
    ASSERT_TRUE((*store)->add_document_source(source));
    std::vector<document_types::IndexedFile> files(100'000);
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto& f = files[i];
      f.path = (docs / (std::to_string(i) + ".md")).string();
      std::ofstream{f.path};
      f.id = document_types::file_id_for_path(f.path);
      f.source_id = "s";
      f.format = document_types::DocumentFormat::Md;
    }
    ASSERT_TRUE((*store)->reconcile_source_files(std::move(files)));
  }
  framework::Context context;
  context.identifier = "com.tarvex.app";
  framework::WindowConfig window;
  window.spec.label = "main";
  window.spec.visible = false;
  context.windows.push_back(window);
  framework::AppBuilder builder;
  builder.platform(platform::make_services(folders.env()));
  builder.invoke_handler(&invoke_handler, &runs_as_task);
  builder.setup([](framework::AppHandle& app) -> Result<> {
    if (auto opened = document_storage::initialize_document_storage(app); !opened)
      framework::log_error("tarvex_lib", opened.error());
    return {};
  });
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error();
  auto handle = app->handle();
  std::thread runner([&] { app->start_in_background(); });
  // The window exists before set-up runs, and its page is served from then on.
  while (!handle.window("main")) std::this_thread::yield();
  auto page = framework::TestPage::attach(handle, "main");
  auto answer = page->invoke("list_sources");
  // A bound on a hang only: loading the index takes what it takes on a loaded machine.
  const bool answered = answer.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
  runner.join();
  ASSERT_TRUE(answered);
  const auto out = answer.get();
  EXPECT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value.size(), 1u);
  page.reset();
  app->stop(0);
  handle.runtime().shutdown();
}

}  // namespace
}  // namespace tarvex::lib
