// The OCR settings and their commands with their texts, the chain of each quality, and a
// registration that is safe to repeat.
#include "document_ocr/ocr_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "document_ocr/commands.hpp"
#include "document_ocr/document_ocr.hpp"
#include "framework/log.hpp"
#include "framework/testing/module_app.hpp"
#include "platform/sim/sim_system_ocr.hpp"
#include "platform/testing/fake_document_extraction.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::document_ocr {
namespace {

using platform::testing::FakeOcrRegistry;

// The settings are the app's: each test's app starts from the initial values.
class OcrSettingsTest : public ::testing::Test {
 protected:
  Result<Json> call(std::string_view name, Json args);
  // Reads the same state the commands write, so a test can set a value through call() and check it
  // here. On an app no command has touched it gives the initial choice, medium and English.
  OcrChoice current() { return app_.handle().ensure_state<OcrSettings>().current(); }

  framework::testing::ModuleApp app_;
};

// A back-end answering with fixed texts, counting its initialisations.
class StubBackend final : public platform::OcrBackend {
 public:
  explicit StubBackend(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string version() const override { return "1.8.8"; }
  // Counts its calls: the registration test relies on this to show that registering the same
  // back-end twice does not initialise it twice.
  Result<> initialize() override {
    ++initialized;
    return {};
  }
  Result<> shutdown() override { return {}; }
  // Ignores the image and the configuration and answers with the back-end's own name.
  Result<platform::OcrExtraction> process_image(std::span<const std::uint8_t>,
                                                const platform::OcrConfig&) override {
    return platform::OcrExtraction{.content = name_};
  }
  int initialized = 0;

 private:
  std::string name_;
};

// Looks the command up in commands() and runs its handler directly, with a request that carries
// this test's app. A refusal by the handler and a name that matches no command both come back as
// an error, so a test that only expects failure depends on the name being spelled right.
Result<Json> OcrSettingsTest::call(std::string_view name, Json args) {
  for (const auto& spec : commands()) {
    if (spec.name != name) continue;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a Result.
    EXPECT_EQ(spec.runs, framework::Runs::Inside);
    framework::Request request;
    request.name = std::string(name);
    // The handler must reach the same app that current() reads, or no change would show.
    request.app = std::make_shared<framework::AppHandle>(app_.handle());
    request.body = std::move(args);
    auto out = spec.handler(request, spec);
    if (!out) return fail(std::move(out.error()));
    // Only commands that answer with Json can be called this way; std::get throws if the answer
    // holds another kind.
    return std::get<Json>(std::move(*out));
  }
  return fail("no such command");
}

// The cases share one app and run in order, so `after` for a refused text is whatever the last
// accepted one left. "Fast" is refused and the quality stays Fast from the case before it.
TEST_F(OcrSettingsTest, QualityCommandTakesExactlyTheThreeNames) {
  framework::LogCapture logs;
  struct Case {
    std::string text;
    bool accepted;
    OcrQuality after;
  };
  // The refused " slow" and "" follow an accepted "slow", so they prove two things: no trimming
  // takes place, and a bad text does not put the quality back to its initial medium.
  const Case cases[] = {
      {"fast", true, OcrQuality::Fast},     {"Fast", false, OcrQuality::Fast},
      {"FAST", false, OcrQuality::Fast},    {"slow", true, OcrQuality::Slow},
      {" slow", false, OcrQuality::Slow},   {"", false, OcrQuality::Slow},
      {"medium", true, OcrQuality::Medium}, {"high", false, OcrQuality::Medium},
  };
  for (const auto& c : cases) {
    auto answer = call("set_document_ocr_quality", {{"quality", c.text}});
    EXPECT_EQ(answer.has_value(), c.accepted) << c.text;
    if (answer) {
      // Success carries no data: the answer is JSON null.
      EXPECT_EQ(*answer, nullptr);
      EXPECT_TRUE(
          logs.contains(framework::LogLevel::Info, "[document-ocr] quality set to " + c.text));
    } else {
      // The refused text is quoted as it came, so " slow" gives two spaces after the colon.
      EXPECT_EQ(answer.error(),
                "Unsupported OCR quality: " + c.text + " (expected fast|medium|slow)");
    }
    EXPECT_EQ(current().quality, c.after) << c.text;
  }
  auto records = logs.records();
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(records.empty());
  // The command logs under the parser's target, not under one named after this module.
  EXPECT_EQ(records.back().target, "tarvex_lib::document_parser");
  // A missing argument and one of the wrong JSON type must be errors too, and must leave the
  // Medium set by the last accepted case.
  EXPECT_FALSE(call("set_document_ocr_quality", Json::object()));
  EXPECT_FALSE(call("set_document_ocr_quality", {{"quality", 1}}));
  EXPECT_EQ(current().quality, OcrQuality::Medium);
}

TEST_F(OcrSettingsTest, LocaleCommandTakesExactlyEnAndPtBr) {
  struct Case {
    std::string text;
    bool accepted;
    OcrLocale after;
  };
  // Matching is exact in case and length: "pt-br" and the bare "pt" are refused although "pt-BR"
  // is taken. As with the quality, a refused text leaves the locale of the case before it.
  const Case cases[] = {
      {"pt-BR", true, OcrLocale::PtBr}, {"pt-br", false, OcrLocale::PtBr},
      {"pt", false, OcrLocale::PtBr},   {"en", true, OcrLocale::En},
      {"EN", false, OcrLocale::En},     {"en-US", false, OcrLocale::En},
      {"", false, OcrLocale::En},
  };
  for (const auto& c : cases) {
    auto answer = call("set_document_ocr_locale", {{"locale", c.text}});
    EXPECT_EQ(answer.has_value(), c.accepted) << c.text;
    if (answer) {
      EXPECT_EQ(*answer, nullptr);
    } else {
      EXPECT_EQ(answer.error(), "Unsupported OCR locale: " + c.text);
    }
    EXPECT_EQ(current().locale, c.after) << c.text;
  }
  EXPECT_EQ(ocr_language_codes(OcrLocale::En), std::vector<std::string>{"eng"});
  // The order counts: Portuguese comes first and English follows as the second language.
  EXPECT_EQ(ocr_language_codes(OcrLocale::PtBr), (std::vector<std::string>{"por", "eng"}));
  // The name is spelled just as the command accepts it, so it can be passed back in.
  EXPECT_EQ(locale_name(OcrLocale::PtBr), "pt-BR");
}

// Two apps in one process: a setting pushed to one is not the other's.
TEST_F(OcrSettingsTest, EachAppKeepsItsOwnSettings) {
  framework::testing::ModuleApp other;
  // Fatal, because if these commands failed both apps would hold the initial values and the
  // comparison below would prove nothing.
  ASSERT_TRUE(call("set_document_ocr_quality", {{"quality", "slow"}}));
  ASSERT_TRUE(call("set_document_ocr_locale", {{"locale", "pt-BR"}}));
  EXPECT_EQ(current().quality, OcrQuality::Slow);
  const auto theirs = other.handle().ensure_state<OcrSettings>().current();
  EXPECT_EQ(theirs.quality, OcrQuality::Medium);
  EXPECT_EQ(theirs.locale, OcrLocale::En);
}

// Flattens a chain to strings such as "tesseract@100", in chain order, so that back-end, priority
// and order are compared at once and a failed test prints them readably.
std::vector<std::string> stages(const OcrChain& chain) {
  std::vector<std::string> out;
  for (const auto& s : chain.stages) out.push_back(s.backend + "@" + std::to_string(s.priority));
  return out;
}

TEST_F(OcrSettingsTest, ChainOfEachQualityByWhatTheRegistryLists) {
  FakeOcrRegistry none, both, failing;
  ASSERT_TRUE(both.register_backend(std::make_shared<StubBackend>("tarvex-windows-ocr")));
  ASSERT_TRUE(both.register_backend(std::make_shared<StubBackend>("tarvex-glm-ocr")));
  // Registered here on purpose: the fast chain of this registry falls to "tesseract" because the
  // listing fails, not because the back-end is absent.
  ASSERT_TRUE(failing.register_backend(std::make_shared<StubBackend>("tarvex-windows-ocr")));
  failing.fail_names("registry unavailable");
  struct Case {
    const char* name;
    OcrQuality quality;
    // Held by reference, so the registries must be declared before the cases and outlive them.
    const FakeOcrRegistry& registry;
    std::string first;
    std::vector<std::string> stages;
  };
  // Medium stays with "tesseract" even when both other back-ends are listed. Fast and slow each
  // put one back-end in front at priority 200 and keep "tesseract" at 100 behind it; if theirs is
  // not listed, "tesseract" leads alone.
  const Case cases[] = {
      {"medium, nothing of ours", OcrQuality::Medium, none, "tesseract", {"tesseract@100"}},
      {"medium, both of ours", OcrQuality::Medium, both, "tesseract", {"tesseract@100"}},
      {"fast, nothing of ours", OcrQuality::Fast, none, "tesseract", {"tesseract@100"}},
      {"slow, nothing of ours", OcrQuality::Slow, none, "tesseract", {"tesseract@100"}},
      {"fast, both",
       OcrQuality::Fast,
       both,
       "tarvex-windows-ocr",
       {"tarvex-windows-ocr@200", "tesseract@100"}},
      {"slow, both",
       OcrQuality::Slow,
       both,
       "tarvex-glm-ocr",
       {"tarvex-glm-ocr@200", "tesseract@100"}},
      {"fast, a registry that cannot list",
       OcrQuality::Fast,
       failing,
       "tesseract",
       {"tesseract@100"}},
  };
  for (const auto& c : cases) {
    auto chain = ocr_backend_chain(c.quality, c.registry);
    EXPECT_EQ(chain.first, c.first) << c.name;
    EXPECT_EQ(stages(chain), c.stages) << c.name;
  }
  // Before any command the quality is medium.
  EXPECT_EQ(stages(ocr_backend_chain(current().quality, both)),
            std::vector<std::string>{"tesseract@100"});
}

TEST(OcrRegistration, RepeatedRegistrationRegistersNothingAndKeepsTheState) {
  platform::testing::TestFolders folders("tarvex_ocr_registration");
  FakeOcrRegistry registry;
  auto glm = std::make_shared<StubBackend>("tarvex-glm-ocr");
  auto windows = std::make_shared<StubBackend>("tarvex-windows-ocr");
  // Capturing starts before the state is made, so the search for the key at the end also covers
  // what is logged while the key is created.
  framework::LogCapture logs;
  const auto root = folders.root() / "roaming" / "app" / "document-ocr";
  auto state = make_glm_ocr_state(root, nullptr);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(std::filesystem::is_directory(root));
  ASSERT_TRUE(register_ocr_backends(registry, {glm, windows}));
  const std::string key = (*state)->api_key;
  // 36 characters with a '4' at index 14 is the text form of a version 4 UUID: 8 digits, a hyphen,
  // 4 digits and a hyphen come to 14 characters before the version digit.
  EXPECT_EQ(key.size(), 36u);
  EXPECT_EQ(key[14], '4');
  EXPECT_EQ(registry.registered(),
            (std::vector<std::string>{"tarvex-glm-ocr", "tarvex-windows-ocr"}));
  EXPECT_TRUE(
      logs.contains(framework::LogLevel::Info,
                    "[document-ocr] registered Windows.Media.Ocr backend (tarvex-windows-ocr)"));

  // The second call with the same back-ends succeeds, adds nothing and initialises nothing, so a
  // caller need not remember whether it has registered already.
  ASSERT_TRUE(register_ocr_backends(registry, {glm, windows}));
  EXPECT_EQ(registry.registered().size(), 2u);
  EXPECT_EQ(glm->initialized, 1);
  EXPECT_EQ(windows->initialized, 1);
  // Each state has a key of its own.
  auto other = make_glm_ocr_state(folders.root() / "other", nullptr);
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->api_key, key);
  // One line for two calls: the message is logged on a real registration, not on a repeated one.
  EXPECT_EQ(logs.count(framework::LogLevel::Info, "registered Windows.Media.Ocr"), 1u);
  // The key must not appear in any captured log message.
  for (const auto& secret : logs.records()) EXPECT_EQ(secret.message.find(key), std::string::npos);
}

TEST(OcrRegistration, FailuresStopWhereTheyHappen) {
  platform::testing::TestFolders folders("tarvex_ocr_registration");
  auto glm = std::make_shared<StubBackend>("tarvex-glm-ocr");
  auto windows = std::make_shared<StubBackend>("tarvex-windows-ocr");

  // A file where the folder should be: nothing registered.
  std::ofstream(folders.root() / "file") << "x";
  FakeOcrRegistry untouched;
  // A directory cannot be created below a regular file, which forces the failure on every
  // platform.
  auto blocked = make_glm_ocr_state(folders.root() / "file" / "document-ocr", nullptr);
  ASSERT_FALSE(blocked);
  // rfind from position 0 is a prefix test; the rest of the message comes from the system and
  // varies.
  EXPECT_EQ(blocked.error().rfind("create document OCR directory: ", 0), 0u) << blocked.error();

  // The vision model refused: the operating system's is not tried.
  FakeOcrRegistry refusing;
  refusing.fail_register("tarvex-glm-ocr", "slot taken");
  // The order glm, then windows decides what is left after a failure: a refusal of the first
  // leaves the registry empty.
  auto refused = register_ocr_backends(refusing, {glm, windows});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "register local GLM OCR backend: slot taken");
  EXPECT_TRUE(refusing.registered().empty());

  // The operating system's refused: the vision model stays.
  FakeOcrRegistry second;
  second.fail_register("tarvex-windows-ocr", "no COM");
  auto half = register_ocr_backends(second, {glm, windows});
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error(), "register Windows Media OCR backend: no COM");
  // Registration is not rolled back, so a caller that gets an error may still have a usable slow
  // chain.
  EXPECT_EQ(second.registered(), std::vector<std::string>{"tarvex-glm-ocr"});

  // A registry that cannot list is taken as empty: both are registered.
  FakeOcrRegistry unlisted;
  unlisted.fail_names("listing failed");
  ASSERT_TRUE(register_ocr_backends(unlisted, {glm, windows}));
  EXPECT_EQ(unlisted.registered().size(), 2u);

  // Back-ends this build lacks are left out, and the chains then hold "tesseract" alone.
  FakeOcrRegistry bare;
  ASSERT_TRUE(register_ocr_backends(bare, {}));
  EXPECT_TRUE(bare.registered().empty());
  for (auto q : {OcrQuality::Fast, OcrQuality::Slow})
    EXPECT_EQ(ocr_backend_chain(q, bare).first, "tesseract");
}

TEST(OcrRegistration, SystemRecogniserLeadsTheFastChainOnceRegistered) {
  // Without a system recogniser among the services there is no `windows` entry, which is left null
  // and not treated as an error.
  EXPECT_FALSE(own_ocr_backends(platform::Services(), nullptr).windows);
  const auto own = own_ocr_backends(
      platform::Services().system_ocr(std::make_shared<platform::sim::SimSystemOcr>()), nullptr);
  ASSERT_TRUE(own.windows);
  // The vision-model back-end is made even though null is passed as the second argument.
  ASSERT_TRUE(own.glm);
  FakeOcrRegistry registry;
  ASSERT_TRUE(register_ocr_backends(registry, own));
  // The vision model first, then the system's recogniser.
  EXPECT_EQ(registry.registered(),
            (std::vector<std::string>{"tarvex-glm-ocr", "tarvex-windows-ocr"}));
  EXPECT_EQ(stages(ocr_backend_chain(OcrQuality::Fast, registry)),
            (std::vector<std::string>{"tarvex-windows-ocr@200", "tesseract@100"}));
  EXPECT_EQ(stages(ocr_backend_chain(OcrQuality::Slow, registry)),
            (std::vector<std::string>{"tarvex-glm-ocr@200", "tesseract@100"}));
}

}  // namespace
}  // namespace tarvex::document_ocr
