// The simulated system recogniser: images decoded by Leptonica and read by Tesseract, with the
// system's installed OCR languages and the user's profile languages as a test sets them.
#pragma once

#include <string>
#include <vector>

#include "platform/system_ocr.hpp"

namespace tarvex::platform::sim {

class SimSystemOcr final : public SystemOcr {
 public:
  // By default every tag whose Tesseract model is installed ("en-US", "en-GB", "en" for English;
  // "pt-BR", "pt-PT", "pt" for Portuguese), and a user who speaks American English.
  SimSystemOcr();
  SimSystemOcr(std::vector<std::string> installed_tags, std::vector<std::string> profile_tags);

  std::unique_ptr<Scope> enter_thread() override;
  Result<std::shared_ptr<Bitmap>> decode(std::span<const std::uint8_t> image) override;
  bool convert_to_bgra8(std::shared_ptr<Bitmap>& bitmap) override;
  Result<std::shared_ptr<Language>> make_language(const std::string& tag) override;
  Result<bool> is_language_supported(const Language& language) override;
  Result<std::shared_ptr<Engine>> engine_for(const Language& language) override;
  Result<std::shared_ptr<Engine>> engine_from_user_profile() override;

 private:
  std::vector<std::string> installed_;
  std::vector<std::string> profile_;
};

}  // namespace tarvex::platform::sim
