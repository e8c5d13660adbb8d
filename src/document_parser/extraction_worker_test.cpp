// The parent's side against real processes: our own program as the worker, and a stand-in worker
// that sleeps, crashes, answers badly or runs out of memory.
#include "document_parser/extraction_worker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "document_parser/chunking.hpp"
#include "document_types/document_records.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/read_file.hpp"
#include "platform/testing/ocr_fixtures.hpp"
#include "platform/testing/table_fixtures.hpp"

namespace tarvex::document_parser {
namespace {

namespace fs = std::filesystem;

using platform::testing::pdf_of;

// The object numbers come from the order of the list: the catalog is 1, the page tree 2, and the
// same page text used twice is 3 and 4. "/Kids", "/Count" and "/Parent" rest on that order, so
// moving an entry breaks the references.
std::string two_page_pdf() {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page, page});
}

// Counts the opens of one file by any process while it lives.
class OpenWatch {
 public:
  // Non-blocking, so that opens() can drain the queue and come back when it is empty instead of
  // waiting for the next event.
  explicit OpenWatch(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Without a descriptor opens() reads nothing and returns 0, which looks like "never opened". A
  // test that expects 0 therefore asserts this first.
  bool armed() const { return fd_ >= 0; }
  // Drains the queued events, so a second call counts only the opens since the first. The kernel
  // may merge identical events that follow each other unread, so the number tells "none" from
  // "some" and is not an exact count.
  int opens() {
    // The buffer is read in place as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buf[4096];
    int count = 0;
    for (;;) {
      const auto n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return count;
      for (char* at = buf; at < buf + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++count;
        // Records vary in length: the fixed header is followed by "len" bytes of name. A step of
        // the header's size alone would land inside a name.
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

using Seen = std::shared_ptr<std::vector<std::string>>;
// Notes a stage as "phase", or as "phase/pages" when a count came with it, e.g.
// "extracting_with_ocr/3". The callback shares ownership of the list, but nothing locks it: read
// it only after the parse has returned or its thread is joined.
ProgressCallback recorder(const Seen& seen) {
  return std::make_shared<
      const std::function<void(std::string_view, std::optional<std::uint32_t>)>>(
      [seen](std::string_view phase, std::optional<std::uint32_t> pages) {
        seen->push_back(std::string(phase) + (pages ? "/" + std::to_string(*pages) : ""));
      });
}

class ExtractionWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a writable
    // string, and it holds the folder's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "tarvex-worker-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "work");
    context_.processes = platform::make_system_processes();
    context_.work_dir = root_ / "work";
    context_.worker_executable = TARVEX_FAKE_WORKER;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string document(const std::string& name, const std::string& text = "hello") {
    const auto path = root_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Parses with the values most tests share: id "f1", mtime 7, a 1 MiB size limit, no OCR and no
  // progress callback. Without a flag from the caller it makes one that stays false.
  ExtractResult<document_types::ParsedFile> run(const std::string& path, CancelFlag cancel = {}) {
    if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
    return extract_document(context_, "f1", path, 7, {1 << 20}, false, nullptr, cancel);
  }
  // Used in two ways: after a parse it shows that nothing was left behind, and during one its
  // turning false shows that the parent has begun to write the worker's files.
  bool work_dir_empty() const { return fs::is_empty(context_.work_dir); }

  fs::path root_;
  ExtractionContext context_;
};

TEST_F(ExtractionWorkerTest, OurOwnProgramExtractsARealRequest) {
  context_.worker_executable = TARVEX_EXECUTABLE;
  const auto path = document("notes.txt", "Plain notes for the worker.\n");
  auto seen = std::make_shared<std::vector<std::string>>();
  const auto parsed = extract_document(context_, "f1", path, 7, {1 << 20}, false, recorder(seen),
                                       std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->file_id, "f1");
  EXPECT_EQ(parsed->modified_time, 7u);
  EXPECT_NE(parsed->full_content.find("Plain notes for the worker."), std::string::npos);
  // A text file has no pages to count, so the stage comes without "/N".
  EXPECT_EQ(*seen, std::vector<std::string>{"extracting_text"});
  EXPECT_TRUE(work_dir_empty());
}

// Plays the parent's part by hand: it writes the request, starts the program and reads the result,
// so the exit code and the result file can be checked without extract_document between them.
TEST_F(ExtractionWorkerTest, TheProgramAsWorkerExitsZeroWithItsResultWritten) {
  const auto path = document("notes.md", "# Title\n\nBody.\n");
  const auto request = context_.work_dir / "tarvex-extract-x.request.json";
  const auto result = context_.work_dir / "tarvex-extract-x.result.json";
  // The temporary stream is closed when the statement ends, so the whole request is on disk before
  // the worker is spawned.
  std::ofstream(request) << to_compact_json(ExtractionWorkerRequest{.file_id = "f9",
                                                                    .file_path = path,
                                                                    .mtime = 3,
                                                                    .max_file_size_bytes = 1000,
                                                                    .allow_ocr = false,
                                                                    .ocr_quality = "fast",
                                                                    .ocr_locale = "en"});
  platform::SpawnOptions options{
      .program = TARVEX_EXECUTABLE,
      .args = {"--tarvex-document-extraction-worker", request.string(), result.string()}};
  auto child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().code, 0);
  std::ifstream in(result);
  const auto answer =
      worker_result_from_json_text(std::string{std::istreambuf_iterator<char>(in), {}});
  // Two layers: the outer one says whether the file could be read as a result, the inner one
  // whether the extraction succeeded.
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(*answer) << answer->error().text();
  EXPECT_EQ((*answer)->file_id, "f9");
  EXPECT_NE((*answer)->full_content.find("Body."), std::string::npos);

  // A locale the worker refuses: exit 1 and no result.
  fs::remove(result);
  // The earlier result was removed first, so that the check for a missing file speaks of this run
  // alone. "pt-br" differs from the accepted "pt-BR" only in case.
  std::ofstream(request, std::ios::trunc) << to_compact_json(ExtractionWorkerRequest{
      .file_id = "f9", .file_path = path, .ocr_quality = "fast", .ocr_locale = "pt-br"});
  child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().code, 1);
  EXPECT_FALSE(fs::exists(result));
}

TEST_F(ExtractionWorkerTest, CancelEndsTheWorkerAtOnceAndLeavesNoFiles) {
  const auto path = document("sleep.txt");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<ExtractResult<document_types::ParsedFile>> outcome;
  std::thread parse([&] { outcome = run(path, cancel); });
  // Wait for the worker to be running: its request file exists.
  while (work_dir_empty()) std::this_thread::yield();
  // The clock starts only once the request file is there, so the time taken to set up the parse
  // does not count against the cancel.
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel->store(true);
  parse.join();
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), "Document extraction cancelled");
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_TRUE(work_dir_empty());
}

TEST_F(ExtractionWorkerTest, EveryWayAWorkerEndsGivesItsTextAndLeavesNoFiles) {
  // Small enough for "hog" to hit it quickly: it takes 64 MiB blocks, and since four of them alone
  // make 256 MiB, at most three fit beside the program itself. The same number shows up in the
  // expected text as "limit 256 MiB".
  context_.limits.memory_bytes = 256u << 20;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"crash.txt", "Document extraction worker crashed with signal: 6"},
      {"exit7.txt", "Document extraction worker crashed with exit code: 7"},
      {"hog.txt",
       "Document extraction worker crashed with exit code: 3 (out of memory: limit "
       "256 MiB)"},
      {"noresult.txt", "Document extraction worker did not produce a result: read "},
      {"badjson.txt", "Invalid extraction worker response: "},
      {"err.txt", "File too large: 5 bytes (max: 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = run(document(c.name));
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().text().starts_with(c.text)) << parsed.error().text();
    EXPECT_TRUE(work_dir_empty());
  }
  const auto ok = run(document("fine.txt"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->full_content, "ok");
  // A worker's error reaches the parent whole: its message and its causes apart.
  const auto caused = run(document("causes.txt"));
  ASSERT_FALSE(caused);
  EXPECT_EQ(caused.error().message, "Document extraction failed for x");
  EXPECT_EQ(caused.error().causes, (std::vector<std::string>{"x.pdf: broken", "deeper"}));
  EXPECT_TRUE(work_dir_empty());
}

// On virtual time that runs far ahead of the worker: a parse that keeps reporting goes on past any
// fixed limit and finishes; one that stops reporting is ended with its reason.
TEST_F(ExtractionWorkerTest, ALongParseFinishesWhileItGoesOnAndAStalledOneIsEnded) {
  using namespace std::chrono_literals;
  // The parse takes its time from this clock, which moves only when the test advances it, so 600 s
  // of stalling need not be waited out.
  auto time = std::make_shared<VirtualTime>();
  context_.time = time;
  context_.limits.stall_time = 600s;
  // Runs one parse while pushing the clock on by 5 s for about every 10 ms of real time, some 500
  // times as fast. The 600 s limit is then 120 steps, or roughly 1.2 s real. Returns the outcome
  // with the virtual time that passed.
  const auto drive = [&](const std::string& name) {
    std::atomic<bool> done{false};
    std::optional<ExtractResult<document_types::ParsedFile>> result;
    const SteadyTime began = time->steady_now();
    std::thread parse([&] {
      result = run(document(name));
      // Set after the result is stored, so the loop keeps the clock moving until the outcome is
      // there. If the clock stopped sooner, a stalled parse would never reach its limit.
      done = true;
    });
    while (!done) {
      time->advance(5s);
      std::this_thread::sleep_for(10ms);
    }
    parse.join();
    return std::pair{std::move(*result), time->steady_now() - began};
  };
  // "slowpages" reports 150 pages at least 10 ms apart, so it runs for 1.5 s or more: about 150
  // steps of 5 s, or 750 s of virtual time.
  const auto [long_parse, took] = drive("slowpages.txt");
  ASSERT_TRUE(long_parse) << long_parse.error().text();
  EXPECT_EQ(long_parse->full_content, "ok");
  // The whole parse outlasts the stall limit and still succeeds, which shows that the limit runs
  // from the last report and not from the start.
  EXPECT_GT(took, 600s);
  EXPECT_TRUE(work_dir_empty());

  // "stall" reports one page and then pauses for ever, so only the stall limit can end it.
  const auto [stalled, waited] = drive("stall.txt");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(),
            "Document extraction stopped: the worker made no progress for 600 s");
  EXPECT_GE(waited, 600s);
  EXPECT_TRUE(work_dir_empty());
}

// Documents from outside are opened only by the worker: a PDF's page count, which the stage
// carries, comes from the worker's report, and the parent never opens the file.
TEST_F(ExtractionWorkerTest, APdfsPageCountComesFromTheWorkerAndTheParentNeverOpensIt) {
  const auto path = document("counted.pdf", two_page_pdf());
  // Made after document() has written the file, or the test's own open for writing would be
  // counted.
  OpenWatch watch(path);
  ASSERT_TRUE(watch.armed());
  auto seen = std::make_shared<std::vector<std::string>>();
  const auto parsed = extract_document(context_, "f1", path, 7, {1 << 20}, true, recorder(seen),
                                       std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(parsed) << parsed.error().text();
  // The stand-in says 3 without reading the file; the file has 2 pages.
  EXPECT_EQ(*seen, std::vector<std::string>{"extracting_with_ocr/3"});
  EXPECT_EQ(watch.opens(), 0);
  EXPECT_TRUE(work_dir_empty());

  // The stage goes out while the worker still runs, and a cancel after it adds nothing.
  seen->clear();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> staged = false;
  // Wraps a recorder and raises "staged" after the note is made, so the main thread can tell when
  // the stage went out while the parse is still running.
  const ProgressCallback staging =
      std::make_shared<const std::function<void(std::string_view, std::optional<std::uint32_t>)>>(
          [&, inner = recorder(seen)](std::string_view phase, std::optional<std::uint32_t> pages) {
            (*inner)(phase, pages);
            staged = true;
          });
  std::thread parse([&] {
    (void)extract_document(context_, "f1", document("counting.pdf", two_page_pdf()), 7, {1 << 20},
                           false, staging, cancel);
  });
  // Waits up to 400 times 10 ms, about 4 s, so that a stage that never comes fails the test
  // instead of hanging it.
  for (int i = 0; i < 400 && !staged; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(staged);
  cancel->store(true);
  parse.join();
  EXPECT_EQ(*seen, std::vector<std::string>{"extracting_text/3"});
  EXPECT_TRUE(work_dir_empty());

  // A worker that ends without counting still gives the stage once, without a count; so does a
  // cancel before the worker has counted.
  seen->clear();
  EXPECT_FALSE(extract_document(context_, "f1", document("crash.pdf", two_page_pdf()), 7, {1 << 20},
                                false, recorder(seen), std::make_shared<std::atomic<bool>>(false)));
  // A divider between the two runs, so that one comparison shows that each gave the stage exactly
  // once.
  seen->push_back("|");
  // The flag is still set from the parse above; left so, it would cancel this one before a worker
  // had been started.
  cancel->store(false);
  std::thread early([&] {
    (void)extract_document(context_, "f1", document("sleep.pdf", two_page_pdf()), 7, {1 << 20},
                           false, recorder(seen), cancel);
  });
  while (work_dir_empty()) std::this_thread::yield();
  cancel->store(true);
  early.join();
  EXPECT_EQ(*seen, (std::vector<std::string>{"extracting_text", "|", "extracting_text"}));
  EXPECT_TRUE(work_dir_empty());
}

TEST_F(ExtractionWorkerTest, OurOwnProgramCountsAPdfsPagesAndAnUnreadableOneOnlyFailsTheWorker) {
  context_.worker_executable = TARVEX_EXECUTABLE;
  const auto path = document("two.pdf", two_page_pdf());
  // Here the watch is used the other way round: the real program has to open the file to count its
  // pages.
  OpenWatch watch(path);
  auto seen = std::make_shared<std::vector<std::string>>();
  const auto parsed = extract_document(context_, "f1", path, 7, {1 << 20}, false, recorder(seen),
                                       std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->page_count, 2u);
  EXPECT_EQ(*seen, std::vector<std::string>{"extracting_text/2"});
  EXPECT_GT(watch.opens(), 0);  // the worker opened it
  EXPECT_TRUE(work_dir_empty());

  seen->clear();
  // The text starts like a PDF but has no objects, so no pages can be counted. The stage is still
  // given once, without a number, before the parse fails.
  const auto broken = extract_document(
      context_, "f1", document("broken.pdf", "%PDF-1.4\n\x01\x02 nothing"), 7, {1 << 20}, false,
      recorder(seen), std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(broken);
  EXPECT_EQ(*seen, std::vector<std::string>{"extracting_text"});
  EXPECT_TRUE(work_dir_empty());
}

// The largest resident size any worker of this test reached.
std::uint64_t largest_worker_bytes() {
  // RUSAGE_CHILDREN covers the children this process has waited for since it started, and
  // ru_maxrss is the size of the largest one, not their sum. Linux gives it in KiB, hence the
  // factor of 1024.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Files of a few kilobytes that state tables of gigabytes, through our own program as worker, eight
// at once as the blocking pool runs them, with the budget the program gives its parses: each is
// refused as too large to read, and no worker grows past 300 MB on the way.
TEST_F(ExtractionWorkerTest, TablesTooLargeToWriteAreRefusedEightAtOnceWithSmallWorkers) {
  using platform::testing::shared_string_xlsx;
  context_.worker_executable = TARVEX_EXECUTABLE;
  context_.memory_budget = std::make_shared<WorkerMemoryBudget>();
  const std::string files[] = {
      document("ragged.csv", platform::testing::ragged_csv()),
      document("amp.xlsx", shared_string_xlsx(8u << 20, 1, 1000)),
      document("amp_small.xlsx", shared_string_xlsx(1000, 2000, 1000)),
  };
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves under them.
  std::vector<std::optional<ExtractResult<document_types::ParsedFile>>> outcomes(8);
  std::vector<std::thread> parses;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // The index is captured by value, because the loop changes it while the threads run. Taken
    // modulo 3, the eight parses use the first two files three times each and the third twice.
    parses.emplace_back([&, i] {
      outcomes[i] =
          extract_document(context_, "f" + std::to_string(i), files[i % 3], 7, {20u << 20}, false,
                           nullptr, std::make_shared<std::atomic<bool>>(false));
    });
  }
  for (auto& parse : parses) parse.join();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(files[i % 3]);
    // Both parts matter: the parse came back, and it came back with an error.
    ASSERT_TRUE(outcomes[i] && !*outcomes[i]);
    EXPECT_NE(outcomes[i]->error().text().find("the table is too large to read"), std::string::npos)
        << outcomes[i]->error().text();
  }
  // Read after the joins, when the parses have ended and their workers can be counted among the
  // finished children.
  EXPECT_LT(largest_worker_bytes(), 300u << 20);
  EXPECT_TRUE(work_dir_empty());
}

// Parses side by side take their workers' caps from one budget: with room for three workers,
// eight parses never have more than three workers at once, and all of them finish; a parse
// waiting for room can still be cancelled.
TEST_F(ExtractionWorkerTest, ParsesAtOnceStayWithinTheMemoryTheMachineHas) {
  context_.limits.memory_bytes = 256u << 20;
  // Room for exactly three caps of 256 MiB, 768 MiB in all, so a fourth parse has to wait until
  // one gives its share back.
  context_.memory_budget = std::make_shared<WorkerMemoryBudget>(3 * (256u << 20));
  // "brief" stays alive for 200 ms, long enough for workers to overlap and for the watching thread
  // to see them.
  const auto path = document("brief.txt");
  std::atomic<bool> done{false};
  std::size_t most = 0;
  // Samples the work folder until the parses are done. Only request files are counted, one for
  // each worker, since result and progress files lie in the same folder and would count a worker
  // twice.
  std::thread watch([&] {
    while (!done) {
      std::size_t running = 0;
      for (const auto& entry : fs::directory_iterator(context_.work_dir))
        running += entry.path().string().ends_with(".request.json") ? 1 : 0;
      most = std::max(most, running);
      std::this_thread::yield();
    }
  });
  std::vector<std::optional<ExtractResult<document_types::ParsedFile>>> outcomes(8);
  std::vector<std::thread> parses;
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    parses.emplace_back([&, i] { outcomes[i] = run(path); });
  for (auto& parse : parses) parse.join();
  // Set only after every parse is joined, so the watch covers the whole run; "most" is read after
  // the watch has been joined too.
  done = true;
  watch.join();
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().text() : "");
  }
  // Guards the upper bound: had the watch seen no worker at all, "at most 3" would hold without
  // showing anything.
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, 3u);

  // The budget full: a parse waits, and its cancel ends the wait with no worker started.
  const auto hold = context_.memory_budget->total();
  // Takes the whole budget, so the next parse finds no room. Nothing is held at this point, so the
  // call does not have to wait and needs no cancel flag.
  ASSERT_TRUE(context_.memory_budget->take(hold, nullptr));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<ExtractResult<document_types::ParsedFile>> waiting;
  std::thread parse([&] { waiting = run(path, cancel); });
  cancel->store(true);
  parse.join();
  // Given back only after the parse is joined. Released earlier, the budget could let the parse
  // start a worker, and the cancel would no longer be what ended the wait.
  context_.memory_budget->give_back(hold);
  ASSERT_TRUE(waiting && !*waiting);
  EXPECT_EQ(waiting->error().text(), "Document extraction cancelled");
  EXPECT_TRUE(work_dir_empty());
}

TEST(ExtractionWorkerProgress, ReadingCases) {
  // The name is made from the result's: same folder, with "result" replaced by "progress".
  EXPECT_EQ(worker_progress_path("/w/tarvex-extract-u.result.json"),
            fs::path("/w/tarvex-extract-u.progress.json"));
  // Fields without a value are left out, and so is a "done" of 0, which is why a default report is
  // just "{}".
  EXPECT_EQ(worker_progress_json({.page_count = 7}), R"({"page_count":7})");
  EXPECT_EQ(worker_progress_json({}), "{}");
  EXPECT_EQ(worker_progress_json({.page_count = 2, .error = ExtractionError{"m", {"a", "b"}}}),
            R"({"page_count":2,"error":{"message":"m","causes":["a","b"]}})");
  // Two optionals with different meanings: the outer one is empty when the text must be refused,
  // the inner one when it is readable but has no count. 4294967296 is 2^32, one more than the
  // field's 32 bits can hold, so it is refused and not wrapped to 0.
  const struct {
    std::string text;
    std::optional<std::optional<std::uint32_t>> pages;  // none: unreadable
  } cases[] = {
      {R"({"page_count":7})", std::optional<std::uint32_t>{7}},
      {"{}", std::optional<std::uint32_t>{}},
      {R"({"error":{"message":"m","causes":[]}})", std::optional<std::uint32_t>{}},
      {R"({"page_count":7)", std::nullopt},  // written only in part
      {"", std::nullopt},
      {R"({"page_count":-1})", std::nullopt},
      {R"({"page_count":4294967296})", std::nullopt},
      {R"({"error":{"message":"m","causes":[1]}})", std::nullopt},
      {R"({"error":"m"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = worker_progress_from_json_text(c.text);
    ASSERT_EQ(read.has_value(), c.pages.has_value());
    if (read) {
      EXPECT_EQ(read->page_count, *c.pages);
    }
  }
}

TEST(ExtractionWorkerRequest, ReadingCases) {
  const ExtractionWorkerRequest full{.file_id = "a",
                                     .file_path = "/p",
                                     .mtime = 1,
                                     .max_file_size_bytes = 2,
                                     .allow_ocr = true,
                                     .ocr_quality = "slow",
                                     .ocr_locale = "pt-BR",
                                     .ocr_root = "/r"};
  // A round trip through the writer and the reader, with OCR on and a root set, which the cases
  // below leave out.
  auto back = worker_request_from_json_text(to_compact_json(full));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->ocr_root, "/r");
  // Holds the required keys without the braces, so that a case can add one more key before closing
  // the object. It has no memory limit either, which shows that key to be optional.
  const std::string base =
      R"("file_id":"a","file_path":"/p","mtime":1,"max_file_size_bytes":2,"allow_ocr":false,)"
      R"("ocr_quality":"fast","ocr_locale":"en")";
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {"{" + base + "}", true},  // no ocr_root: as null
      {"{" + base + R"(,"ocr_root":null})", true},
      {"{" + base + R"(,"extra":[1]})", true},    // unknown keys skipped
      {"{" + base + R"(,"mtime":2})", false},     // repeated key
      {"{" + base + R"(,"ocr_root":5})", false},  // wrong type
      {R"({"file_id":"a"})", false},              // missing keys
      {R"({"file_id":"a","file_path":"/p","mtime":-1,"max_file_size_bytes":2,"allow_ocr":false,)"
       R"("ocr_quality":"fast","ocr_locale":"en"})",
       false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = worker_request_from_json_text(c.text);
    EXPECT_EQ(r.has_value(), c.readable);
    if (r) {
      // The readable cases either leave the root out or give null, and both must read as no root.
      EXPECT_FALSE(r->ocr_root);
    }
  }
}

// A result file written as the worker writes it, held open as the parent holds it.
std::shared_ptr<const platform::ReadFile> result_file(const fs::path& path,
                                                      const std::string& text) {
  // The stream is closed at the end of the statement, so the file is complete before it is opened
  // for reading.
  std::ofstream(path, std::ios::binary) << text;
  auto file = platform::ReadFile::open(path);
  EXPECT_TRUE(file);
  return std::make_shared<const platform::ReadFile>(std::move(*file));
}

TEST(ExtractionWorkerResult, TheTextIsLeftInTheFileCheckedAndHashedAcrossItsPieces) {
  // The process id keeps test programs running side by side from writing to the same file.
  const fs::path path = fs::temp_directory_path() / ("tarvex_result_" + std::to_string(::getpid()));
  // Escapes, two- and four-byte characters and control characters over many 256 KiB pieces, so
  // that pieces are cut next to each of them.
  std::string text;
  while (text.size() < (1u << 20) + 77) text += "a\"b\\c\né😀\x01\t z ";
  const auto record = assemble_parsed_file("f", "/d/é \"q\".txt", {text, std::nullopt}, 9, 4);
  auto read = read_worker_result(result_file(path, worker_result_json(record)));
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  const ParsedInFile& parsed = **read;
  ASSERT_TRUE(parsed.text);
  // The record comes back with its text empty; the text stays in the file and is reached through
  // parsed.text.
  EXPECT_EQ(parsed.record.full_content, "");
  EXPECT_EQ(parsed.record.file_path, "/d/é \"q\".txt");
  EXPECT_EQ(parsed.record.chunk_count, record.chunk_count);
  // The hash is that of the decoded text, not of the escaped form in the file, so it equals the
  // hash of the string in memory.
  EXPECT_EQ(parsed.content_hash, document_types::blake3_hex(text));
  // Fetches the text from the file, so it has to come before the next result_file call, which
  // writes over the same path.
  auto whole = with_text(**read);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->full_content, text);

  // Texts only a writer other than ours would make, and texts that are no JSON string.
  const std::string pairs = [] {
    std::string s;
    while (s.size() < (600u << 10)) s += "x\\ud83d\\ude00";
    return s;
  }();
  // Puts the literal into the record as it stands, without escaping, so a case can hold what a
  // correct writer would not produce. The length is that of the decoded text in bytes, e.g. 2 for
  // "tx".
  const auto with_literal = [](const std::string& literal, std::uint64_t length) {
    return R"({"Ok":{"file_id":"f","file_path":"/p","full_content":")" + literal +
           R"(","total_characters":)" + std::to_string(length) +
           R"(,"estimated_tokens":0,"chunk_size":2000,"chunk_ranges":[],"chunk_count":0,)"
           R"("file_size":1,"modified_time":1,"created_at":"2026-01-01T00:00:00+00:00"}})";
  };
  const struct {
    std::string what;
    std::string file;
    std::optional<std::string> text;  // none: no result
  } cases[] = {
      {"escaped surrogate pairs", with_literal(pairs, pairs.size() / 13 * 5),
       [&] {
         std::string s;
         for (std::size_t i = 0; i < pairs.size() / 13; ++i) s += "x😀";
         return s;
       }()},
      {"a lone half of a pair", with_literal(pairs + "\\ud83dx", pairs.size() / 13 * 5 + 1),
       std::nullopt},
      {"an unknown escape", with_literal("a\\qb", 3), std::nullopt},
      {"a raw control character", with_literal("a\x01", 2), std::nullopt},
      {"bytes that are not UTF-8", with_literal("a\xff", 2), std::nullopt},
      {"a text with no end", with_literal("abc", 3).substr(0, 60), std::nullopt},
      {"a record in another order, read whole",
       R"({"Ok":{"full_content":"tx","file_id":"f","file_path":"/p","total_characters":2,)"
       R"("estimated_tokens":0,"chunk_size":2000,"chunk_ranges":[],"chunk_count":0,)"
       R"("file_size":1,"modified_time":1,"created_at":"2026-01-01T00:00:00+00:00"}})",
       "tx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = read_worker_result(result_file(path, c.file));
    // A case without a text must be refused as a whole, so whether there is a result and whether a
    // text is expected have to agree.
    ASSERT_EQ(got.has_value(), c.text.has_value()) << (got ? "" : got.error());
    if (!got) continue;
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->content_hash, document_types::blake3_hex(*c.text));
    auto whole_text = with_text(**got);
    ASSERT_TRUE(whole_text);
    EXPECT_EQ(whole_text->full_content, *c.text);
  }
  // A failed extraction is still a readable result: the outer layer succeeds and the inner one
  // carries the error.
  auto err = read_worker_result(result_file(path, R"({"Err":"File too large"})"));
  ASSERT_TRUE(err);
  ASSERT_FALSE(*err);
  EXPECT_EQ(err->error().message, "File too large");
  fs::remove(path);
}

TEST(ExtractionWorkerExit, DescribesCodesAndSignals) {
  EXPECT_EQ(describe_exit({.code = 1}), "exit code: 1");
  // As an int this code is negative, -1073741819; with its top bit set it is printed as the
  // unsigned value in hexadecimal instead.
  EXPECT_EQ(describe_exit({.code = static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(describe_exit({.signal = 9}), "signal: 9");
}

}  // namespace
}  // namespace tarvex::document_parser
