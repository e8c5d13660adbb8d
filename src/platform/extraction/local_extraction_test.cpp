// Our extraction library on real files: the text formats as the program routes them, images
// rendered here with known sentences and read back by Tesseract, Markdown's embedded images, and
// the stage pipeline falling back from a failing stage to the next.
#include "platform/extraction/local_extraction.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/text.hpp"
#include "platform/extraction/tesseract_engine.hpp"
#include "platform/testing/ocr_fixtures.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::platform::extraction {
namespace {

using platform::testing::render_text_png;
using platform::testing::TextImage;
using platform::testing::word_recall;

// Plain ASCII sentences of 25 words together. They serve as picture text in several tests and are
// compared with the reading through word_recall, so changing a word here changes both sides of the
// comparison.
const std::vector<std::string> kEnglish = {
    "The quick brown fox jumps over the lazy dog.",
    "Seven wizards quietly packed their boxes with jugs.",
    "Invoices are due within thirty days of delivery.",
};
// Sentences with ã, ç, á, à and ó, written as UTF-8. The tests read them with the Portuguese model
// listed before the English one.
const std::vector<std::string> kPortuguese = {
    "A reunião de amanhã começa às nove horas.",
    "O relatório anual está na pasta de documentos.",
    "Não esqueça de enviar a informação ao coração da equipe.",
};

// Ends each line with a newline, so the last word of one sentence does not run into the first word
// of the next when the words are compared.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Builds a configuration that reads pictures through the given stages. `stages` must hold at least
// one entry, because the first one also names the back-end of the block itself.
ExtractionConfig with_ocr(std::vector<std::string> languages,
                          std::vector<OcrPipelineStage> stages = {{"tesseract", 100}}) {
  ExtractionConfig config;
  config.output_format = OutputFormat::Markdown;
  config.disable_ocr = false;
  OcrConfig ocr;
  // Taken before `stages` is moved into the pipeline below; after the move the vector could no
  // longer be relied on to have a front element.
  ocr.backend = stages.front().backend;
  ocr.language = std::move(languages);
  OcrQualityThresholds thresholds;
  // With a minimum of zero the text of the first stage that succeeds is accepted however poor it
  // looks, so the tests using this helper move to the next stage on failure alone. The Pipeline
  // test sets its own minimum.
  thresholds.pipeline_min_quality = 0.0;
  ocr.pipeline = OcrPipeline{std::move(stages), thresholds};
  config.ocr = ocr;
  config.images = ImageExtractionConfig{.run_ocr_on_images = true, .append_ocr_text = true};
  return config;
}

// The images block is present but holds its defaults. The Markdown test relies on this: with OCR
// off it still expects the pictures listed and sized.
ExtractionConfig without_ocr() {
  ExtractionConfig config;
  config.disable_ocr = true;
  config.images = ImageExtractionConfig{};
  return config;
}

// A stage that always fails, counting its calls.
class FailingBackend final : public OcrBackend {
 public:
  explicit FailingBackend(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string version() const override { return "0"; }
  Result<> initialize() override { return {}; }
  Result<> shutdown() override { return {}; }
  // Ignores picture and configuration. The words given here come back in the joined warning behind
  // the stage's name, as "tarvex-windows-ocr: no recogniser here".
  Result<OcrExtraction> process_image(std::span<const std::uint8_t>, const OcrConfig&) override {
    ++calls;
    return fail("no recogniser here");
  }
  // Atomic so that a call made from another thread is still counted correctly; the test reads it
  // once the extraction has returned.
  std::atomic<int> calls{0};

 private:
  std::string name_;
};

// GoogleTest constructs a new fixture for each test, so a back-end registered through one test's
// `library_` member is not carried over by the fixture. Members are destroyed in reverse order,
// the library before the folders its files lie in.
class LocalExtraction : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, std::string_view bytes) {
    const auto path = folders_.root() / name;
    // Binary mode keeps bytes such as \r\n and 0xFF as given. The stream is a temporary, closed at
    // the end of this statement, so the file is complete on disk when its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Views the picture's bytes as characters without copying them; the view lives only for this
    // call, while the vector is still there.
    return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  ExtractedDocument extract_one(const std::filesystem::path& path, const ExtractionConfig& config) {
    auto answer = library_.extract_file(path, config);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so works only in
    // functions returning void. After a failure the empty document is returned, and the caller's
    // own checks run without touching a missing result.
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    if (!answer || answer->documents.empty()) return {};
    return answer->documents.front();
  }

  platform::testing::TestFolders folders_{"tarvex_extraction_test"};
  LocalDocumentExtraction library_;
};

// Each file goes through the library under its real name, so the extension picks the route. The
// pairs show the rules: a byte order mark is dropped, a byte that is no UTF-8 becomes U+FFFD,
// Markdown passes unchanged, JSON, YAML and XML are fenced, and CSV becomes a table. The XML holds
// three backticks itself, so its fence needs four; with three the block would end inside the
// content.
TEST_F(LocalExtraction, TextFormatsAsTheyAreRouted) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string content;
  };
  const Case cases[] = {
      {"notes.txt", "plain text\nline two", "plain text\nline two"},
      {"NOTES.TXT", "\xEF\xBB\xBFwithout the mark", "without the mark"},
      {"bad.txt", "ok \xFF end", "ok \xEF\xBF\xBD end"},
      {"readme.md", "# Title\n\n*kept* as Markdown\n", "# Title\n\n*kept* as Markdown\n"},
      {"data.json", "{\"a\": 1}", "```json\n{\"a\": 1}\n```\n"},
      {"conf.yml", "a: 1\n", "```yaml\na: 1\n```\n"},
      {"conf.yaml", "a: 1\n", "```yaml\na: 1\n```\n"},
      {"feed.xml", "<a>```x```</a>", "````xml\n<a>```x```</a>\n````\n"},
      {"table.csv", "name,qty\r\n\"Smith, J\",2\n",
       "| name | qty |\n| --- | --- |\n| Smith, J | 2 |\n"},
      {"empty.csv", "", ""},
  };
  for (const auto& c : cases) {
    auto doc = extract_one(write(c.name, c.bytes), without_ocr());
    EXPECT_EQ(doc.content, c.content) << c.name;
  }
  // An unknown extension and a missing file are both errors of the whole call, not empty documents
  // with a warning. The message carries the file name without its folder.
  auto unknown = library_.extract_file(write("x.xyz", "?"), without_ocr());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unsupported file format: x.xyz");
  EXPECT_FALSE(library_.extract_file(folders_.root() / "missing.txt", without_ocr()));
}

// A file named as text that holds none gives no text and says why, rather than millions of NUL
// characters; text in another encoding stays text.
TEST_F(LocalExtraction, BinaryBytesUnderATextNameGiveNoText) {
  std::string random(4096, '\0');
  std::uint32_t x = 12345;
  // A linear congruential generator with a fixed seed, so the noise is the same in each run. The
  // top byte is taken because the low bits of such a generator repeat after short periods.
  for (auto& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // Fourteen readable bytes followed by 1 MiB of NULs: a readable beginning must not be enough to
  // have the file taken for text.
  std::string mostly_nul = "a header line\n" + std::string(1 << 20, '\0');
  // The last two cases mark the other side of the line: Latin-1 letters that are not valid UTF-8,
  // and one NUL among 208 bytes, both still count as text. The Latin-1 string is split after its
  // escapes because a hex escape takes in the hex digits that follow it: \xF5 joined to "es" would
  // swallow the e.
  const struct {
    const char* name;
    std::string bytes;
    bool binary;
  } cases[] = {
      {"zeros.txt", std::string(1 << 20, '\0'), true},
      {"mostly.md", mostly_nul, true},
      {"noise.csv", random, true},
      {"latin1.txt",
       "Relat\xF3"
       "rio de a\xE7\xF5"
       "es do m\xEA"
       "s, com n\xFA"
       "meros e notas.",
       false},
      {"one-nul.txt", "a line\n" + std::string(1, '\0') + std::string(200, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = library_.extract_file(write(c.name, c.bytes), without_ocr());
    ASSERT_TRUE(answer) << answer.error();
    // Binary content is no error: one document comes back, empty, and the reason stands in the
    // single warning.
    ASSERT_EQ(answer->documents.size(), 1u);
    if (c.binary) {
      EXPECT_EQ(answer->documents[0].content, "");
      ASSERT_EQ(answer->warnings.size(), 1u);
      EXPECT_EQ(answer->warnings[0].message,
                std::string(c.name) + ": the file holds binary data, not text");
    } else {
      EXPECT_FALSE(answer->documents[0].content.empty());
      EXPECT_TRUE(answer->warnings.empty());
    }
  }
}

TEST(CsvToMarkdown, QuotingRaggedRowsAndPipes) {
  struct Case {
    std::string csv;
    std::string table;
  };
  // The widest row sets the number of columns, wherever it stands: in "a\n1,2,3" the header is
  // padded to three cells, in "a,b\n1" the data row to two. A line break inside quotes turns into
  // a space and a pipe is escaped, since either would break the Markdown row. A blank line gives
  // no row, and a header alone still gets its separator line.
  const Case cases[] = {
      {"a,b\n1,2\n", "| a | b |\n| --- | --- |\n| 1 | 2 |\n"},
      {"a,b\n1\n", "| a | b |\n| --- | --- |\n| 1 |  |\n"},
      {"a\n1,2,3\n", "| a |  |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n"},
      {"q\n\"say \"\"hi\"\"\"\n", "| q |\n| --- |\n| say \"hi\" |\n"},
      {"x\n\"two\nlines\"\n", "| x |\n| --- |\n| two lines |\n"},
      {"p|q\n\n1|2", "| p\\|q |\n| --- |\n| 1\\|2 |\n"},
      {"a,b", "| a | b |\n| --- | --- |\n"},
  };
  // A refused table shows up as the word "refused" in the comparison, so the loop goes on to the
  // next case instead of reading a missing value.
  for (const auto& c : cases)
    EXPECT_EQ(csv_to_markdown(c.csv).value_or("refused"), c.table) << c.csv;
}

TEST_F(LocalExtraction, RenderedSentencesComeBackWithTheirWords) {
  struct Case {
    const char* name;
    const std::vector<std::string>& lines;
    std::vector<std::string> languages;
    float pixel_height;
    double rotate;
  };
  // Varies letter height from 18 to 64 pixels and tilts by a few degrees in both directions, so
  // that neither size nor a slightly crooked scan may cost more than a tenth of the words.
  const Case cases[] = {
      {"english small", kEnglish, {"eng"}, 18, 0},
      {"english medium", kEnglish, {"eng"}, 32, 0},
      {"english large", kEnglish, {"eng"}, 64, 0},
      {"english rotated", kEnglish, {"eng"}, 32, 4},
      {"portuguese small", kPortuguese, {"por", "eng"}, 20, 0},
      {"portuguese large", kPortuguese, {"por", "eng"}, 48, 0},
      {"portuguese rotated", kPortuguese, {"por", "eng"}, 32, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = render_text_png(
        TextImage{.lines = c.lines, .pixel_height = c.pixel_height, .rotate_degrees = c.rotate});
    ASSERT_FALSE(png.empty()) << "the DejaVu font is missing";
    auto doc = extract_one(write(std::string(c.name) + ".png", png), with_ocr(c.languages));
    // Recall is compared instead of the exact text, as recognition may differ in punctuation, line
    // breaks or a single word.
    EXPECT_GE(word_recall(joined(c.lines), doc.content), 0.9) << doc.content;
    EXPECT_EQ(doc.page_count, 1u);
  }
}

TEST_F(LocalExtraction, ImageWithoutOcrHasNoTextAndOcrFailureIsAWarning) {
  auto png = render_text_png(TextImage{.lines = kEnglish});
  const auto path = write("page.png", png);
  EXPECT_EQ(extract_one(path, without_ocr()).content, "");

  // Relies on no German model being installed. The picture itself is fine, so the call succeeds
  // with an empty document, and the stage's failure is passed on as a warning.
  auto missing_language = library_.extract_file(path, with_ocr({"deu"}));
  ASSERT_TRUE(missing_language);
  ASSERT_EQ(missing_language->documents.size(), 1u);
  EXPECT_EQ(missing_language->documents[0].content, "");
  ASSERT_EQ(missing_language->warnings.size(), 1u);
  EXPECT_NE(missing_language->warnings[0].message.find("tesseract: no model installed for deu"),
            std::string::npos)
      << missing_language->warnings[0].message;

  // Here the file itself cannot be used, unlike the missing model above, so the whole call fails
  // and no document comes back.
  auto not_image = library_.extract_file(write("fake.png", "not a picture"), with_ocr({"eng"}));
  ASSERT_FALSE(not_image);
  EXPECT_EQ(not_image.error(), "fake.png: not an image that can be decoded");
}

TEST_F(LocalExtraction, HugeImageIsRefusedBeforeDecoding) {
  // A PNG signature and a header claiming 30000 x 30000 pixels, then the start of an empty
  // data chunk: no pixels at all.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x00\0\0\0\0\0\0\0\0"
      "\0\0\0\0IDAT",
      41);
  // The explicit length given to the string matters: the header is full of NUL bytes, at which a
  // plain C string would end.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.data()),
                                            png.size());
  // The size comes from the header alone: 0x7530 is 30000 in width and height. Decoding must
  // refuse on those numbers, 900 million pixels, before it asks for a buffer.
  auto size = image_size(bytes);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 30000u);
  auto decoded = decode_image(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "image too large: 30000x30000 pixels");
}

TEST_F(LocalExtraction, FirstStageFailingGivesTheNextStagesText) {
  auto failing = std::make_shared<FailingBackend>("tarvex-windows-ocr");
  ASSERT_TRUE(library_.ocr_registry().register_backend(failing));
  const auto path = write("page.png", render_text_png(TextImage{.lines = kEnglish}));

  // The failing stage stands first and has the higher number, so it is tried before Tesseract. Its
  // counter must then read exactly 1: it was called, and not called again for the same picture.
  auto doc =
      extract_one(path, with_ocr({"eng"}, {{"tarvex-windows-ocr", 200}, {"tesseract", 100}}));
  EXPECT_EQ(failing->calls, 1);
  EXPECT_GE(word_recall(joined(kEnglish), doc.content), 0.9) << doc.content;

  // A stage the registry lacks is passed over too.
  doc = extract_one(path, with_ocr({"eng"}, {{"tarvex-glm-ocr", 200}, {"tesseract", 100}}));
  EXPECT_GE(word_recall(joined(kEnglish), doc.content), 0.9) << doc.content;

  // Every stage failing: the document stays, without text, with a warning naming each stage.
  auto answer = library_.extract_file(
      path, with_ocr({"eng"}, {{"tarvex-windows-ocr", 200}, {"tarvex-glm-ocr", 100}}));
  ASSERT_TRUE(answer);
  // One warning for the picture, not one per stage. The reasons are joined with "; " in the order
  // tried, and a stage the registry does not know reports "not registered" in the same list.
  ASSERT_EQ(answer->warnings.size(), 1u);
  EXPECT_EQ(answer->warnings[0].message,
            "OCR failed: tarvex-windows-ocr: no recogniser here; tarvex-glm-ocr: not registered");
}

TEST(Pipeline, MinimumQualityMovesOnButKeepsAWeakTextOverNone) {
  LocalOcrRegistry registry;
  // Returns the text it was built with, whatever the picture, so that the choice between stages
  // can be tested with an empty picture and without a real recogniser.
  class Fixed final : public OcrBackend {
   public:
    Fixed(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
    std::string name() const override { return name_; }
    std::string version() const override { return "0"; }
    Result<> initialize() override { return {}; }
    Result<> shutdown() override { return {}; }
    Result<OcrExtraction> process_image(std::span<const std::uint8_t>, const OcrConfig&) override {
      return OcrExtraction{.content = text_};
    }

   private:
    std::string name_, text_;
  };
  ASSERT_TRUE(registry.register_backend(std::make_shared<Fixed>("noise", "~~ ## !!")));
  ASSERT_TRUE(registry.register_backend(std::make_shared<Fixed>("words", "clear words")));
  OcrConfig config;
  OcrQualityThresholds strict;
  // The signs of "noise" hold no letter and fall below 0.5, so the next stage is asked; "clear
  // words" consists of letters and passes.
  strict.pipeline_min_quality = 0.5;
  config.pipeline = OcrPipeline{{{"noise", 200}, {"words", 100}}, strict};
  EXPECT_EQ(recognize_with_pipeline(registry, {}, config)->content, "clear words");
  // With no further stage to ask, the weak text is returned after all instead of a failure.
  config.pipeline->stages = {{"noise", 200}};
  EXPECT_EQ(recognize_with_pipeline(registry, {}, config)->content, "~~ ## !!");
  // At a minimum of zero the first stage's text is good enough, so "words" behind it no longer
  // changes the answer.
  config.pipeline->quality_thresholds.pipeline_min_quality = 0.0;
  config.pipeline->stages = {{"noise", 200}, {"words", 100}};
  EXPECT_EQ(recognize_with_pipeline(registry, {}, config)->content, "~~ ## !!");
  // Without a pipeline the block's own back-end alone.
  config.pipeline.reset();
  config.backend = "words";
  EXPECT_EQ(recognize_with_pipeline(registry, {}, config)->content, "clear words");
  // Two of the four characters that are not blanks are letters, which gives 0.5; counting the
  // blank too would give 0.4. Text of blanks alone has nothing to divide by and must come out as
  // 0.
  EXPECT_DOUBLE_EQ(text_quality("ab !!"), 0.5);
  EXPECT_DOUBLE_EQ(text_quality("   "), 0.0);
}

TEST_F(LocalExtraction, MarkdownEmbeddedImagesAreSizedAndRead) {
  auto png =
      render_text_png(TextImage{.lines = {"Quarterly revenue grew strongly"}, .pixel_height = 40});
  const std::string data =
      "data:image/png;base64," + base::base64_encode(std::span<const std::uint8_t>(png));
  // Four candidates: a picture held in the text as base64, a web address, a reference without
  // data, and brackets that form no link. Two images are expected from them.
  const std::string md = "Before ![chart](" + data + ") and ![web](https://example.org/a.png) " +
                         "and ![](embedded:img2) and ![x] [y] end";
  const auto path = write("doc.md", md);

  auto plain = extract_one(path, without_ocr());
  // Without OCR the text must come back byte for byte, the long data link included.
  EXPECT_EQ(plain.content, md);
  ASSERT_EQ(plain.images.size(), 2u);
  auto size = image_size(png);
  EXPECT_EQ(plain.images[0].width, size->width);
  EXPECT_EQ(plain.images[0].height, size->height);
  // The second image has no width, as the text holds no picture bytes to measure it by.
  EXPECT_FALSE(plain.images[1].width);

  auto read = extract_one(path, with_ocr({"eng"}));
  // The position just behind the picture's closing parenthesis: start of the data link, plus its
  // length, plus one.
  const auto after_link = read.content.find(data + ")") + data.size() + 1;
  ASSERT_NE(after_link, std::string::npos);
  // The sentence has 31 characters, so a window of 60 finds it only if it was inserted directly
  // behind its picture and not at the end of the document. With four words, 0.75 leaves room for
  // one misread.
  EXPECT_GE(word_recall("Quarterly revenue grew strongly", read.content.substr(after_link, 60)),
            0.75)
      << read.content.substr(after_link);
  EXPECT_NE(read.content.find("![web](https://example.org/a.png)"), std::string::npos);
  EXPECT_EQ(read.images.size(), 2u);
}

}  // namespace
}  // namespace tarvex::platform::extraction
