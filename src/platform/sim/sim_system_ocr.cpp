// The simulated system recogniser on Tesseract.
#include "platform/sim/sim_system_ocr.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cctype>

#include "platform/extraction/tesseract_engine.hpp"
#include "platform/utf16.hpp"

namespace tarvex::platform::sim {

namespace {

using extraction::PixHandle;

// Keeps the Leptonica image behind the platform's bitmap interface. The handle is public so that
// convert_to_bgra8 can swap the image in place and SimEngine can read it.
class SimBitmap final : public SystemOcr::Bitmap {
 public:
  explicit SimBitmap(PixHandle pix) : pix(std::move(pix)) {}
  PixHandle pix;
};

class SimLanguage final : public SystemOcr::Language {
 public:
  explicit SimLanguage(std::string tag) : tag_(std::move(tag)) {}
  std::string tag() const override { return tag_; }

 private:
  std::string tag_;
};

// The Tesseract model of a language tag: its primary subtag.
std::string model_of(const std::string& tag) {
  // Without a hyphen, find gives npos and substr keeps the whole tag. So "pt-BR" and "pt" both
  // give "por", while "fr" gives an empty name, which is_language_supported reads as no model. The
  // match is case-sensitive.
  const std::string primary = tag.substr(0, tag.find('-'));
  if (primary == "en") return "eng";
  if (primary == "pt") return "por";
  return {};
}

class SimEngine final : public SystemOcr::Engine {
 public:
  explicit SimEngine(std::string model) : model_(std::move(model)) {}
  Result<std::u16string> recognize(const SystemOcr::Bitmap& bitmap) override {
    // The cast is unchecked, so the bitmap must be a SimBitmap, as decode makes.
    const auto& pix = static_cast<const SimBitmap&>(bitmap).pix;
    const std::string languages[] = {model_};
    auto text = extraction::tesseract_recognize(pix.get(), languages);
    if (!text) return fail("OCR recognize: " + text.error());
    return utf16_from_utf8(*text);
  }

 private:
  std::string model_;
};

// BCP-47's shape: subtags of 1 to 8 letters or digits joined by hyphens, the first of letters.
bool well_formed(const std::string& tag) {
  if (tag.empty()) return false;
  std::size_t start = 0;
  bool first = true;
  // The bound is `<=` so that a trailing hyphen is caught: for "en-" the second round starts at 3,
  // finds length 0 and fails. For "en" the start moves to 3, past the size of 2, and the loop
  // ends.
  while (start <= tag.size()) {
    std::size_t end = tag.find('-', start);
    if (end == std::string::npos) end = tag.size();
    const std::size_t len = end - start;
    if (len == 0 || len > 8) return false;
    for (std::size_t i = start; i < end; ++i) {
      // The character tests of <cctype> are undefined for negative values, which a plain char may
      // hold for non-ASCII bytes.
      const auto c = static_cast<unsigned char>(tag[i]);
      if (first ? !std::isalpha(c) : !std::isalnum(c)) return false;
    }
    first = false;
    start = end + 1;
  }
  return true;
}

// Asks Tesseract for its models once, when the default constructor runs. With neither model
// present the list is empty and no language is supported.
std::vector<std::string> installed_by_default() {
  const auto models = extraction::tesseract_languages();
  auto has = [&](const char* m) {
    return std::find(models.begin(), models.end(), m) != models.end();
  };
  std::vector<std::string> tags;
  if (has("eng")) tags.insert(tags.end(), {"en-US", "en-GB", "en"});
  if (has("por")) tags.insert(tags.end(), {"pt-BR", "pt-PT", "pt"});
  return tags;
}

}  // namespace

SimSystemOcr::SimSystemOcr() : SimSystemOcr(installed_by_default(), {"en-US"}) {}

SimSystemOcr::SimSystemOcr(std::vector<std::string> installed_tags,
                           std::vector<std::string> profile_tags)
    : installed_(std::move(installed_tags)), profile_(std::move(profile_tags)) {}

std::unique_ptr<SystemOcr::Scope> SimSystemOcr::enter_thread() {
  return std::make_unique<Scope>();
}

Result<std::shared_ptr<SystemOcr::Bitmap>> SimSystemOcr::decode(
    std::span<const std::uint8_t> image) {
  auto pix = extraction::decode_image(image);
  if (!pix) return fail("OCR decoder: " + pix.error() + " (0x88982F50)");
  return std::make_shared<SimBitmap>(std::move(*pix));
}

bool SimSystemOcr::convert_to_bgra8(std::shared_ptr<Bitmap>& bitmap) {
  auto& pix = static_cast<SimBitmap&>(*bitmap).pix;
  if (pixGetDepth(pix.get()) == 32) return true;
  // The conversion yields a new image, so the old one stays in the bitmap if it fails.
  PixHandle converted(pixConvertTo32(pix.get()));
  if (!converted) return false;
  pix = std::move(converted);
  return true;
}

Result<std::shared_ptr<SystemOcr::Language>> SimSystemOcr::make_language(const std::string& tag) {
  if (!well_formed(tag)) return fail("The parameter is incorrect. (0x80070057)");
  return std::make_shared<SimLanguage>(tag);
}

Result<bool> SimSystemOcr::is_language_supported(const Language& language) {
  const std::string tag = language.tag();
  // The whole tag must match an installed one, and a model must exist too: a test that installs
  // "fr-FR" still gets false.
  return std::find(installed_.begin(), installed_.end(), tag) != installed_.end() &&
         !model_of(tag).empty();
}

Result<std::shared_ptr<SystemOcr::Engine>> SimSystemOcr::engine_for(const Language& language) {
  auto supported = is_language_supported(language);
  // An unsupported language is a success holding a null engine, not an error, so callers must test
  // the pointer as well as the result.
  if (!supported || !*supported) return std::shared_ptr<Engine>();
  return std::make_shared<SimEngine>(model_of(language.tag()));
}

Result<std::shared_ptr<SystemOcr::Engine>> SimSystemOcr::engine_from_user_profile() {
  // The profile's order decides: with {"fr-FR", "en-US"} the first has no model, so the English
  // engine is returned. A null engine means that no tag fitted.
  for (const auto& tag : profile_) {
    SimLanguage language(tag);
    auto engine = engine_for(language);
    if (engine && *engine) return engine;
  }
  return std::shared_ptr<Engine>();
}

}  // namespace tarvex::platform::sim
