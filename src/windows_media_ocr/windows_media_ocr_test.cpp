// The operating system's back-end: the language choice over a scripted system, each step's error
// text, and recognition of rendered pages through the simulated system's recogniser, alone and as
// the first stage of the fast chain.
#include "windows_media_ocr/windows_media_ocr.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/extraction/local_extraction.hpp"
#include "platform/sim/sim_system_ocr.hpp"
#include "platform/testing/ocr_fixtures.hpp"

namespace tarvex::windows_media_ocr {
namespace {

using platform::SystemOcr;
using platform::testing::render_text_png;
using platform::testing::TextImage;
using platform::testing::word_recall;

// A system whose languages, engines and step failures a test sets; it records the tags it was
// asked about, in order.
class ScriptedSystem final : public SystemOcr {
 public:
  // Carries its tag so that the support query and the engine request can look up the test's
  // settings for that language.
  struct Lang final : Language {
    explicit Lang(std::string t) : t(std::move(t)) {}
    std::string tag() const override { return t; }
    std::string t;
  };
  // Empty, because decode accepts any bytes and recognize ignores the bitmap; the scripted text
  // stands for the image's content.
  struct Bmp final : Bitmap {};
  // Keeps a reference to the system that made it, so the system must outlive the engine. It reads
  // the text or the error at the time of the call, which lets a test change them between
  // recognitions.
  struct Eng final : Engine {
    Eng(ScriptedSystem& s, std::string tag) : system(s), tag(std::move(tag)) {}
    Result<std::u16string> recognize(const Bitmap&) override {
      system.recognised_with = tag;
      if (system.recognize_error) return fail(*system.recognize_error);
      return system.text;
    }
    ScriptedSystem& system;
    std::string tag;
  };

  std::unique_ptr<Scope> enter_thread() override {
    ++scopes;
    return std::make_unique<Scope>();
  }
  Result<std::shared_ptr<Bitmap>> decode(std::span<const std::uint8_t>) override {
    if (decode_error) return fail(*decode_error);
    return std::make_shared<Bmp>();
  }
  // Leaves the bitmap as it is and only reports the scripted answer, so a false result shows
  // whether the caller carries on with the decoded bitmap.
  bool convert_to_bgra8(std::shared_ptr<Bitmap>&) override {
    ++conversions;
    return convertible;
  }
  Result<std::shared_ptr<Language>> make_language(const std::string& tag) override {
    // Recorded before the refusal check, so a refused tag also appears in the list and shows where
    // the choice stopped.
    asked.push_back(tag);
    if (refused_tags.count(tag)) return fail("The parameter is incorrect. (0x80070057)");
    return std::make_shared<Lang>(tag);
  }
  Result<bool> is_language_supported(const Language& language) override {
    if (query_errors.count(language.tag())) return fail("query failed");
    return supported.count(language.tag()) > 0;
  }
  Result<std::shared_ptr<Engine>> engine_for(const Language& language) override {
    // A successful result holding a null engine, which is a different case from an error: the
    // system supports the language but has no recogniser for it.
    if (no_engine.count(language.tag())) return std::shared_ptr<Engine>();
    return std::make_shared<Eng>(*this, language.tag());
  }
  Result<std::shared_ptr<Engine>> engine_from_user_profile() override {
    // The marker goes into the same list as the tags, so one comparison shows both the order of
    // the tags and whether the profile was asked after them.
    asked.push_back("(profile)");
    if (profile_error) return fail(*profile_error);
    if (!profile) return std::shared_ptr<Engine>();
    return std::make_shared<Eng>(*this, "(profile)");
  }

  // Sets of exact tags. With all of them empty no language is supported, and a choice goes through
  // its candidates and ends at the profile's engine, which is there by default.
  std::set<std::string> supported, refused_tags, query_errors, no_engine;
  bool profile = true;
  std::optional<std::string> profile_error, decode_error, recognize_error;
  bool convertible = true;
  // The white space at both ends lets the recognition test see that the result is trimmed.
  std::u16string text = u"  recognised text \n";
  std::vector<std::string> asked;
  std::string recognised_with;
  int scopes = 0, conversions = 0;
};

using Codes = std::vector<std::string>;

TEST(WindowsOcrLanguage, CandidatesInOrder) {
  struct Case {
    const char* name;
    Codes codes;
    std::set<std::string> supported;
    std::vector<std::string> asked;
    std::string engine;
  };
  // In the first row "por" gives three tags that are not supported, so the choice goes on to "eng"
  // and stops at en-US; en-GB and en are never asked for. The second row stops at pt-PT, before
  // "pt" and before any tag of "eng", although en-US is supported too.
  const Case cases[] = {
      {"pt-BR codes, only English installed",
       {"por", "eng"},
       {"en-US", "en-GB", "en"},
       {"pt-BR", "pt-PT", "pt", "en-US"},
       "en-US"},
      {"pt-BR codes, Portuguese installed",
       {"por", "eng"},
       {"pt-PT", "en-US"},
       {"pt-BR", "pt-PT"},
       "pt-PT"},
      {"en, only en-GB", {"eng"}, {"en-GB"}, {"en-US", "en-GB"}, "en-GB"},
      {"no codes", {}, {"en-US"}, {"(profile)"}, "(profile)"},
      {"codes without candidates", {"deu", "pt-PT"}, {"en-US"}, {"(profile)"}, "(profile)"},
      {"upper case has none", {"PT-BR", "EN"}, {"pt-BR", "en-US"}, {"(profile)"}, "(profile)"},
      {"lower-case regions have", {"pt-br"}, {"pt-BR"}, {"pt-BR"}, "pt-BR"},
      {"en-us", {"en-us"}, {"en-US"}, {"en-US"}, "en-US"},
      {"nothing supported", {"eng"}, {}, {"en-US", "en-GB", "en", "(profile)"}, "(profile)"},
  };
  for (const auto& c : cases) {
    // A new system for each row, since the list of asked tags only grows.
    ScriptedSystem system;
    system.supported = c.supported;
    auto engine = pick_ocr_language(system, c.codes);
    ASSERT_TRUE(engine) << c.name << ": " << engine.error();
    EXPECT_EQ(system.asked, c.asked) << c.name;
    // The cast holds because the engines this system hands out are all of type Eng.
    EXPECT_EQ(static_cast<ScriptedSystem::Eng&>(**engine).tag, c.engine) << c.name;
  }
}

TEST(WindowsOcrLanguage, RefusalsAndFallThroughs) {
  {
    ScriptedSystem system;  // a refused tag ends the choice, though a later one would work
    system.supported = {"en-US"};
    // pt-BR can be built but is not supported, so it is passed over; pt-PT then fails to build,
    // and neither "pt" nor the supported en-US is reached.
    system.refused_tags = {"pt-PT"};
    auto engine = pick_ocr_language(system, Codes{"por", "eng"});
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "OCR language pt-PT: The parameter is incorrect. (0x80070057)");
    EXPECT_EQ(system.asked, (std::vector<std::string>{"pt-BR", "pt-PT"}));
  }
  {
    ScriptedSystem system;  // a failing query or a missing engine moves on
    system.supported = {"en-US", "en-GB", "en"};
    // Each candidate of "eng" meets a different outcome: the query for en-US fails, en-GB is
    // supported but yields a null engine, and "en" works, so the profile is not needed.
    system.query_errors = {"en-US"};
    system.no_engine = {"en-GB"};
    auto engine = pick_ocr_language(system, Codes{"eng"});
    ASSERT_TRUE(engine);
    EXPECT_EQ(static_cast<ScriptedSystem::Eng&>(**engine).tag, "en");
  }
  {
    ScriptedSystem system;
    // "deu" has no candidates, so the profile is asked at once and its error comes back behind the
    // prefix.
    system.profile_error = "no languages (0x80004005)";
    auto engine = pick_ocr_language(system, Codes{"deu"});
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "Windows OCR unavailable: no languages (0x80004005)");
  }
  {
    ScriptedSystem system;
    // The profile query succeeds with a null engine, which must still end as an error; just the
    // prefix is compared, leaving the rest of the wording free.
    system.profile = false;
    auto engine = pick_ocr_language(system, Codes{});
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().rfind("Windows OCR unavailable: ", 0), 0u);
  }
}

// One system serves all the steps, so each setting stays in force until it is changed; the order
// of the blocks below matters.
TEST(WindowsOcrRecognize, StepsAndText) {
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ScriptedSystem system;
  system.supported = {"en-US"};
  auto text = windows_ocr_recognize(system, bytes, Codes{"eng"});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "recognised text");
  // One scope covers the whole recognition, from decoding to the text.
  EXPECT_EQ(system.scopes, 1);

  system.text = u"\u00a0 \t\n\u3000";  // white space only, Unicode's too
  EXPECT_EQ(*windows_ocr_recognize(system, bytes, Codes{"eng"}), "");
  system.text = u"caf\u00e9 \xD800!";  // an unpaired surrogate
  // The lone surrogate has no UTF-8 form and becomes U+FFFD, whose bytes are EF BF BD; the
  // characters around it are kept.
  EXPECT_EQ(*windows_ocr_recognize(system, bytes, Codes{"eng"}), "café \xEF\xBF\xBD!");

  system.convertible = false;  // read in the decoded format
  system.text = u"still read";
  EXPECT_EQ(*windows_ocr_recognize(system, bytes, Codes{"eng"}), "still read");

  system.decode_error = "OCR decoder wait: The component cannot be found. (0x88982F50)";
  // The step's own error text comes through without a further prefix.
  EXPECT_EQ(windows_ocr_recognize(system, bytes, Codes{"eng"}).error(), *system.decode_error);
  // Decoding runs before recognition, so its error has to be cleared or the recogniser's error
  // would never be reached.
  system.decode_error.reset();
  system.recognize_error = "OCR recognize: busy";
  EXPECT_EQ(windows_ocr_recognize(system, bytes, Codes{"eng"}).error(), "OCR recognize: busy");
}

// The name, version, start, stop and Markdown answers are the back-end's own; the others come from
// the base class, which it does not override. None of them touches the scripted system.
TEST(WindowsOcrBackend, FixedAnswers) {
  auto backend = make_windows_ocr_backend(std::make_shared<ScriptedSystem>());
  EXPECT_EQ(backend->name(), "tarvex-windows-ocr");
  EXPECT_EQ(backend->name().size(), 18u);
  EXPECT_EQ(backend->version(), "1.8.8");
  EXPECT_TRUE(backend->initialize());
  EXPECT_TRUE(backend->shutdown());
  EXPECT_EQ(backend->description(), "");
  EXPECT_EQ(backend->author(), "");
  EXPECT_TRUE(backend->is_available());
  EXPECT_EQ(backend->kind(), platform::OcrBackend::Kind::Custom);
  // Pins the number as well as the name, so reordering the enumeration shows up here.
  EXPECT_EQ(static_cast<int>(backend->kind()), 3);
  EXPECT_TRUE(backend->supported_languages().empty());
  EXPECT_FALSE(backend->detects_tables());
  EXPECT_FALSE(backend->processes_documents());
  EXPECT_FALSE(backend->produces_markdown());
  EXPECT_FALSE(backend->process_document("x.pdf", {}));
}

TEST(WindowsOcrOnTheSimulatedSystem, ReadsRenderedPagesInBothLanguages) {
  auto system = std::make_shared<platform::sim::SimSystemOcr>();
  auto backend = make_windows_ocr_backend(system);
  const std::string english = "Please return the signed contract before Friday.";
  const std::string portuguese = "Por favor, devolva o contrato assinado até sexta-feira.";
  // The Portuguese line lists "por" first, as the order of the codes decides which engine is
  // taken.
  for (auto [line, codes] : {std::pair{english, Codes{"eng"}}, {portuguese, Codes{"por", "eng"}}}) {
    platform::OcrConfig config;
    config.language = codes;
    auto png = render_text_png(TextImage{.lines = {line}, .pixel_height = 36});
    ASSERT_FALSE(png.empty());
    auto result = backend->process_image(png, config);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->mime_type, "text/plain");
    // A threshold rather than equality, because a real reading of rendered text may differ in
    // small ways.
    EXPECT_GE(word_recall(line, result->content), 0.85) << result->content;
  }
  const std::vector<std::uint8_t> junk{'n', 'o', 't'};
  // The default configuration is enough, since decoding fails before a language is chosen.
  auto refused = backend->process_image(junk, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("OCR decoder: ", 0), 0u) << refused.error();
}

TEST(WindowsOcrOnTheSimulatedSystem, FailingFirstStageFallsBackToTesseract) {
  // A system with no OCR language at all: the fast chain's first stage fails.
  platform::extraction::LocalDocumentExtraction library;
  auto system = std::make_shared<platform::sim::SimSystemOcr>(std::vector<std::string>{},
                                                              std::vector<std::string>{});
  // The pipeline below names its stages by string, so the name this back-end reports must match
  // the one used there.
  ASSERT_TRUE(library.ocr_registry().register_backend(make_windows_ocr_backend(system)));
  platform::OcrConfig config;
  config.language = {"eng"};
  config.pipeline = platform::OcrPipeline{{{"tarvex-windows-ocr", 200}, {"tesseract", 100}}, {}};
  config.pipeline->quality_thresholds.pipeline_min_quality = 0.0;
  const std::string line = "Monthly figures arrive on the first working day.";
  auto png = render_text_png(TextImage{.lines = {line}});
  // The back-end is first called alone with the same image and configuration. Its failure shows
  // that the text the pipeline returns afterwards cannot have come from this stage.
  auto direct = library.ocr_registry().find("tarvex-windows-ocr")->process_image(png, config);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().rfind("Windows OCR unavailable: ", 0), 0u) << direct.error();
  auto result = platform::extraction::recognize_with_pipeline(library.ocr_registry(), png, config);
  ASSERT_TRUE(result) << result.error();
  EXPECT_GE(word_recall(line, result->content), 0.85) << result->content;
}

}  // namespace
}  // namespace tarvex::windows_media_ocr
