// The operating system's own text recogniser (Windows.Media.Ocr): a bitmap decoded from image
// bytes, language objects built from BCP-47 tags, and an engine per language or from the user's
// profile languages. Each call makes its objects afresh; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace tarvex::platform {

class SystemOcr {
 public:
  // What the system decoded, in its own pixel format.
  class Bitmap {
   public:
    virtual ~Bitmap() = default;
  };
  class Language {
   public:
    virtual ~Language() = default;
    virtual std::string tag() const = 0;
  };
  class Engine {
   public:
    virtual ~Engine() = default;
    // Steps 17-19 of a recognition: errors begin "OCR recognize: ", "OCR recognize wait: " or
    // "OCR text: ". The whole text as the system gives it.
    virtual Result<std::u16string> recognize(const Bitmap& bitmap) = 0;
  };

  virtual ~SystemOcr() = default;

  // Entered for the calling thread for the length of one recognition (the COM apartment on
  // Windows); left when the scope ends, and only when entering succeeded.
  class Scope {
   public:
    virtual ~Scope() = default;
  };
  virtual std::unique_ptr<Scope> enter_thread() = 0;

  // The bytes through the system's stream and bitmap decoder, in any container it reads. Errors
  // name the step: "OCR stream: ", "OCR writer: ", "OCR write bytes: ", "OCR store: ", "OCR store
  // wait: ", "OCR flush: ", "OCR flush wait: ", "OCR detach stream: ", "OCR seek: ", "OCR decoder:
  // ", "OCR decoder wait: ", "OCR bitmap: " or "OCR bitmap wait: ", then the system's description.
  virtual Result<std::shared_ptr<Bitmap>> decode(std::span<const std::uint8_t> image) = 0;
  // To BGRA8; false (the bitmap unchanged) when the system cannot convert it.
  virtual bool convert_to_bgra8(std::shared_ptr<Bitmap>& bitmap) = 0;

  // Errors: the system's description of why the tag is refused.
  virtual Result<std::shared_ptr<Language>> make_language(const std::string& tag) = 0;
  virtual Result<bool> is_language_supported(const Language& language) = 0;
  // None when the system has no engine for it.
  virtual Result<std::shared_ptr<Engine>> engine_for(const Language& language) = 0;
  virtual Result<std::shared_ptr<Engine>> engine_from_user_profile() = 0;
};

}  // namespace tarvex::platform
