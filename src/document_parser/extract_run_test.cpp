// The in-process run on a scripted library: checks, stages, the library's answers, placeholders,
// one call at a time, and the process's output given back after every run.
#include "document_parser/extract_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/testing/fake_document_extraction.hpp"

namespace tarvex::document_parser {
namespace {

namespace fs = std::filesystem;
using platform::ExtractedImage;
using platform::testing::FakeDocumentExtraction;

// These tests pin what callers can observe of a run. The placeholder function is called directly;
// the other tests go through a fixture that writes a small file into a private folder and passes
// its path to the in-process extraction. A fake library stands behind the context, and each script
// given to it decides the answer of the calls that follow. The assertions then compare the
// record's text or the joined error message, the recorded stages and the library's call list.
TEST(StripMarkdownImages, Cases) {
  // The second image has a width but no height, so the link that takes it becomes the plain
  // "[image]": both numbers are needed for a size.
  const std::vector<ExtractedImage> images = {{640, 480}, {320, std::nullopt}, {10, 20}};
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a ![](x) b", "a ![](x) b"},
      {"![x]() ![y](data:image/png;base64,AA)", "[640x480px image] [image]"},
      {"![x](https://example.com/a.png)", "![x](https://example.com/a.png)"},
      {"lone ![ here", "lone ![ here"},
      {"![x] (y) and ![z](embedded:1)", "![x] (y) and [640x480px image]"},
      {"![x](embedded:1", "![x](embedded:1"},
      {"![a]() ![b]() ![c]() ![d]()", "[640x480px image] [image] [10x20px image] [image]"},
  };
  // A space between the brackets and the parenthesis means no link, so "![x] (y)" uses up no image
  // and the link after it still takes 640x480. In the last case the fourth link looks for an image
  // past the end of three and falls back to "[image]".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_markdown_images(c.in, images).first, c.out);
  }
}

// Each test gets its own folder, fake library and context, so scripts and recorded calls never
// carry over from one test to the next.
class ExtractRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and it holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "tarvex-run-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The context shares the pointer, so a script set on library_ later in a test takes effect on
    // the next run without touching the context.
    context_.library = library_;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name, const std::string& bytes) {
    // The stream is a temporary that is flushed and closed at the end of this statement, before
    // the path is handed out. Binary mode keeps the size on disk equal to the length of the bytes,
    // which the size checks rely on.
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    return (root_ / name).string();
  }
  ExtractResult<document_types::ParsedFile> run(const std::string& path, std::uint64_t max = 100,
                                                bool ocr = false,
                                                const ProgressCallback& progress = nullptr) {
    // The braces set only max_file_size_bytes; the two token limits keep their defaults.
    return extract_in_process(context_, "id", path, 5, {max}, ocr, progress);
  }
  // The callback keeps a reference to the vector, which must outlive the run. An entry is the
  // stage alone, or stage and page count, such as "extracting_text/3".
  static ProgressCallback recorder(std::vector<std::string>& seen) {
    return std::make_shared<
        const std::function<void(std::string_view, std::optional<std::uint32_t>)>>(
        [&seen](std::string_view stage, std::optional<std::uint32_t> pages) {
          seen.push_back(std::string(stage) + (pages ? "/" + std::to_string(*pages) : ""));
        });
  }

  fs::path root_;
  std::shared_ptr<FakeDocumentExtraction> library_ = std::make_shared<FakeDocumentExtraction>();
  ExtractionContext context_;
};

TEST_F(ExtractRunTest, SizeBoundaryAndFormatChecks) {
  const auto path = file("ten.txt", "0123456789");
  // The limit is inclusive: ten bytes pass a maximum of 10 and fail a maximum of 9.
  EXPECT_TRUE(run(path, 10));
  const auto over = run(path, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "File too large: 10 bytes (max: 9)");
  // The format is refused before the file is looked at: this one does not exist.
  EXPECT_EQ(run((root_ / "missing.xyz").string()).error().text(), "Unsupported file format");
  // Of the three runs only the first reached the library; both refusals came before any call.
  EXPECT_TRUE(library_->calls().size() == 1);
}

TEST_F(ExtractRunTest, LogFilesAreReadDirectlyAndLossily) {
  std::vector<std::string> seen;
  // The upper-case extension still counts as a log file, and allowing OCR changes nothing for it.
  // The byte 0xFF can't occur in UTF-8, so it comes back as U+FFFD, the three bytes EF BF BD.
  const auto parsed = run(file("app.LOG", "ok \xff end"), 100, true, recorder(seen));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->full_content, "ok \xEF\xBF\xBD end");
  EXPECT_EQ(seen, std::vector<std::string>{"reading_file"});
  EXPECT_TRUE(library_->calls().empty());
}

TEST_F(ExtractRunTest, StagesAndTheLibrarysAnswers) {
  const auto path = file("a.md", "x");
  std::vector<std::string> seen;
  EXPECT_TRUE(run(path, 100, false, recorder(seen)));
  EXPECT_TRUE(run(file("b.pdf", "not a pdf"), 100, true, recorder(seen)));
  // The stage name follows the OCR flag, and neither entry has a "/n" suffix because no page count
  // was reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"extracting_text", "extracting_with_ocr"}));

  using platform::ExtractionAnswer;
  // The first document wins, and warnings beside a document don't fail the run. Without a
  // document, the warnings become the reason in the error; with neither, the message is a
  // different one.
  const struct {
    ExtractionAnswer answer;
    std::string outcome;  // the text, or the error
  } cases[] = {
      {{{{.content = "first"}, {.content = "second"}}, {}}, "first"},
      {{{{.content = "kept"}}, {{"an image was unreadable"}}}, "kept"},
      {{{}, {{"broken table"}}},
       "Document extraction gave no document for " + path + ": broken table"},
      {{{}, {}}, "Document extraction returned no documents for " + path},
  };
  for (const auto& c : cases) {
    library_->script([&](auto&&, auto&&) -> Result<ExtractionAnswer> { return c.answer; });
    const auto parsed = run(path);
    EXPECT_EQ(parsed ? parsed->full_content : parsed.error().text(), c.outcome);
  }
  library_->script([](auto&&, auto&&) -> Result<ExtractionAnswer> { return fail("corrupt"); });
  EXPECT_EQ(run(path).error().text(), "Document extraction failed for " + path + ": corrupt");
  // An exception that left a thread's function would end the whole process, so the run has to turn
  // it into an ordinary error.
  library_->script(
      [](auto&&, auto&&) -> Result<ExtractionAnswer> { throw std::runtime_error("parser bug"); });
  EXPECT_EQ(run(path).error().text(), "Document extraction thread panicked");
}

TEST_F(ExtractRunTest, PagePlaceholdersGoOnFromThePagesBefore) {
  library_->script([](auto&&, auto&&) -> Result<platform::ExtractionAnswer> {
    platform::ExtractedDocument doc;
    doc.content = "![]() ![]()";
    doc.pages = {{{1, "![]()"}, {2, "![](data:x)"}}};
    // Page 1 has one embedded link and uses up the first size, so page 2 must start at index 1 to
    // get 3x4. Starting again at 0 would give it 1x2.
    doc.images = {{1, 2}, {3, 4}};
    return platform::ExtractionAnswer{{doc}, {}};
  });
  const auto parsed = run(file("p.pdf", "x"));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_NE(parsed->full_content.find("## Page 1\n\n[1x2px image]"), std::string::npos);
  EXPECT_NE(parsed->full_content.find("## Page 2\n\n[3x4px image]"), std::string::npos);
}

// The run leaves the process's streams alone: silencing them for a call silenced every other
// thread's output too. (A worker's output goes where its parent sends it.)
TEST_F(ExtractRunTest, TheProcesssOutputIsNeverRedirectedDuringTheCall) {
  // Our standard output goes to a pipe for the test: what is written during the call reaches it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The duplicate keeps the real standard output reachable, so it can be put back once the
  // descriptor has been pointed at the pipe.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  const auto path = file("a.txt", "x");
  library_->script([](auto&&, auto&&) -> Result<platform::ExtractionAnswer> {
    (void)::write(STDOUT_FILENO, "library noise\n", 14);
    throw std::runtime_error("boom");
  });
  EXPECT_FALSE(run(path));
  // The second run leaves by a returned error instead of an exception, so both ways of failing are
  // covered before the last write.
  library_->script([](auto&&, auto&&) -> Result<platform::ExtractionAnswer> { return fail("x"); });
  EXPECT_FALSE(run(path));
  (void)::write(STDOUT_FILENO, "after\n", 6);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipe_fds[1]);
  char buf[64] = {};
  // Both messages, 20 bytes together, are already in the pipe, so one read gets them. The write
  // ends are closed by now, so an empty pipe would give 0 and a failed comparison instead of a
  // blocked test.
  const auto n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "library noise\nafter\n");
}

TEST_F(ExtractRunTest, TwoRunsCallTheLibraryOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  library_->script([&](auto&&, auto&&) -> Result<platform::ExtractionAnswer> {
    // A call that begins while another is still inside sees 2 here, and that value would end up in
    // `most`.
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // hold the call open
    --inside;
    return platform::ExtractionAnswer{{{.content = "t"}}, {}};
  });
  const auto path = file("a.txt", "x");
  // Both threads use the same context and so the same library lock, which is what keeps the calls
  // apart.
  std::thread a([&] { EXPECT_TRUE(run(path)); });
  std::thread b([&] { EXPECT_TRUE(run(path)); });
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace tarvex::document_parser
