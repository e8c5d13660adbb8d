// The operating system's recogniser as an OCR back-end. The extraction library calls it from its
// extraction thread, which only waits for it, so it works in place rather than on another pool.
#include "windows_media_ocr/windows_media_ocr.hpp"

#include "base/text.hpp"
#include "platform/utf16.hpp"

namespace tarvex::windows_media_ocr {

namespace {

using platform::OcrExtraction;

// Without white space (Unicode's) at both ends.
std::string trim_white_space(std::string_view text) {
  // Starting begin past the end and end at zero makes text without a visible character return an
  // empty string. For "  ab " they finish at 2 and 4, so the result is substr(2, 2).
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    // next_code_point moves i on, so the first byte's offset is kept beforehand; both cuts then
    // fall between whole characters.
    const std::size_t at = i;
    if (!base::is_white_space(base::next_code_point(text, i))) {
      begin = std::min(begin, at);
      end = i;
    }
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}
using platform::SystemOcr;

class WindowsOcrBackend final : public platform::OcrBackend {
 public:
  explicit WindowsOcrBackend(std::shared_ptr<SystemOcr> system) : system_(std::move(system)) {}
  std::string name() const override { return std::string(kBackendName); }
  std::string version() const override { return "1.8.8"; }
  Result<> initialize() override { return {}; }
  Result<> shutdown() override { return {}; }
  bool produces_markdown() const override { return false; }
  Result<OcrExtraction> process_image(std::span<const std::uint8_t> image,
                                      const platform::OcrConfig& config) override {
    auto text = windows_ocr_recognize(*system_, image, config.language);
    if (!text) return fail(std::move(text.error()));
    return OcrExtraction{.content = std::move(*text), .mime_type = "text/plain"};
  }

 private:
  std::shared_ptr<SystemOcr> system_;
};

}  // namespace

std::vector<std::string> candidate_language_tags(const std::string& code) {
  if (code == "pt" || code == "pt-BR" || code == "pt-br" || code == "por") {
    return {"pt-BR", "pt-PT", "pt"};
  }
  if (code == "en" || code == "en-US" || code == "en-us" || code == "eng") {
    return {"en-US", "en-GB", "en"};
  }
  // Any other code, such as "deu", adds no candidates, so pick_ocr_language passes over it without
  // asking the system anything.
  return {};
}

Result<std::shared_ptr<SystemOcr::Engine>> pick_ocr_language(SystemOcr& system,
                                                             std::span<const std::string> codes) {
  for (const auto& code : codes) {
    for (const auto& tag : candidate_language_tags(code)) {
      auto language = system.make_language(tag);
      if (!language) return fail("OCR language " + tag + ": " + language.error());
      auto supported = system.is_language_supported(**language);
      // A failed support query counts as "not supported", and a failed or null engine below also
      // moves on to the next tag; only a tag that cannot be built ends the choice.
      if (!supported || !*supported) continue;
      auto engine = system.engine_for(**language);
      if (engine && *engine) return engine;
    }
  }
  // Reached with no codes or when each candidate fell through, so the engine may read a language
  // that was not asked for.
  auto engine = system.engine_from_user_profile();
  if (!engine) return fail("Windows OCR unavailable: " + engine.error());
  // Success may still carry a null engine; refusing it here lets windows_ocr_recognize dereference
  // the engine unchecked.
  if (!*engine) return fail("Windows OCR unavailable: no recogniser for the user's languages");
  return engine;
}

Result<std::string> windows_ocr_recognize(SystemOcr& system, std::span<const std::uint8_t> image,
                                          std::span<const std::string> codes) {
  // Declared first, so it is destroyed last, after the engine and the bitmap made under it.
  auto scope = system.enter_thread();
  auto bitmap = system.decode(image);
  if (!bitmap) return fail(std::move(bitmap.error()));
  // A bitmap the system cannot convert is read in its decoded format.
  (void)system.convert_to_bgra8(*bitmap);
  // Chosen after decoding, so an unreadable image reports the decoder's error even when no engine
  // exists.
  auto engine = pick_ocr_language(system, codes);
  if (!engine) return fail(std::move(engine.error()));
  auto text = (*engine)->recognize(**bitmap);
  if (!text) return fail(std::move(text.error()));
  // Trimming works on UTF-8, so the conversion comes first.
  return trim_white_space(platform::utf8_from_utf16(*text));
}

std::shared_ptr<platform::OcrBackend> make_windows_ocr_backend(std::shared_ptr<SystemOcr> system) {
  return std::make_shared<WindowsOcrBackend>(std::move(system));
}

}  // namespace tarvex::windows_media_ocr
