// Tesseract and Leptonica, as the extraction layer and the simulated system recogniser use them.
#include "platform/extraction/tesseract_engine.hpp"

#include "platform/extraction/ocr_pool.hpp"
#include "platform/program_module.hpp"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarvex::platform::extraction {

namespace {

namespace fs = std::filesystem;

// Leptonica reports every refused image on standard error; our callers report it themselves.
void quiet_leptonica() {
  static std::once_flag once;
  // The severity is one setting for the whole process, so once is enough, and `call_once` covers
  // threads that arrive together.
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Chosen at the first call and kept for the process: a later change to TESSDATA_PREFIX or a folder
// installed afterwards goes unnoticed.
const fs::path& model_folder() {
  static const fs::path folder = [] {
    std::vector<fs::path> candidates;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
      // The variable may name the folder of models itself or its parent, so both are tried, ahead
      // of the system's.
      candidates.emplace_back(prefix);
      candidates.emplace_back(fs::path(prefix) / "tessdata");
    }
    for (const char* system : {"/usr/share/tesseract-ocr/5/tessdata",
                               "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"}) {
      candidates.emplace_back(system);
    }
    for (const auto& candidate : candidates) {
      std::error_code ec;
      // A folder counts only if it holds the English or Portuguese model; one with other languages
      // alone is passed over.
      if (fs::exists(candidate / "eng.traineddata", ec) ||
          fs::exists(candidate / "por.traineddata", ec)) {
        return candidate;
      }
    }
    return fs::path();
  }();
  return folder;
}

// Loaded at the first page to read; a module that is missing fails that page, with its reason.
Result<const TesseractEngine*> tesseract_engine() {
  // A failure is kept as well as a success, so a module that did not load is not tried again.
  static const Result<const TesseractEngine*> engine = [] {
    auto table = program_module_table<TesseractEngine>(kTesseractModule, kTesseractEntry);
    return table ? table : fail("tesseract: " + table.error());
  }();
  return engine;
}

}  // namespace

PixHandle& PixHandle::operator=(PixHandle&& other) noexcept {
  // Without this test, moving a handle onto itself would destroy the image it holds.
  if (this != &other) {
    if (pix_) pixDestroy(&pix_);
    pix_ = other.release();
  }
  return *this;
}

PixHandle::~PixHandle() {
  if (pix_) pixDestroy(&pix_);
}

std::vector<std::string> tesseract_languages() {
  std::vector<std::string> out;
  std::error_code ec;
  if (model_folder().empty()) return out;
  for (const auto& entry : fs::directory_iterator(model_folder(), ec)) {
    if (entry.path().extension() == ".traineddata") out.push_back(entry.path().stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<ImageSize> image_size(std::span<const std::uint8_t> bytes) {
  quiet_leptonica();
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  // The sizes come back signed, so they are checked before the cast, which would turn -1 into
  // 4294967295.
  if (bytes.empty() ||
      pixReadHeaderMem(bytes.data(), bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 ||
      w <= 0 || h <= 0) {
    return fail("not an image that can be decoded");
  }
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<PixHandle> decode_image(std::span<const std::uint8_t> bytes) {
  auto size = image_size(bytes);
  if (!size) return fail(std::move(size.error()));
  // Multiplied in 64 bits: 65536x65536 would wrap to 0 in 32 and pass. Exactly 10000x10000 is
  // still accepted.
  if (std::uint64_t{size->width} * size->height > kMaxImagePixels) {
    return fail("image too large: " + std::to_string(size->width) + "x" +
                std::to_string(size->height) + " pixels");
  }
  PixHandle pix(pixReadMem(bytes.data(), bytes.size()));
  if (!pix) return fail("not an image that can be decoded");
  return pix;
}

Result<std::string> tesseract_recognize(Pix* image, std::span<const std::string> languages) {
  const auto installed = tesseract_languages();
  std::vector<std::string_view> chosen;
  std::string wanted;
  for (const auto& code : languages) {
    // Models not installed and repeats are dropped, the caller's order kept: por, xyz, eng, por
    // with eng and por installed gives "por+eng".
    if (std::find(installed.begin(), installed.end(), code) == installed.end()) continue;
    if (std::find(chosen.begin(), chosen.end(), code) != chosen.end()) continue;
    chosen.push_back(code);
    if (!wanted.empty()) wanted += '+';
    wanted += code;
  }
  // Decided before the engine is asked for, so a request that cannot be met does not load the
  // module.
  if (wanted.empty()) {
    std::string asked;
    for (const auto& code : languages) asked += (asked.empty() ? "" : ", ") + code;
    return fail("tesseract: no model installed for " + (asked.empty() ? "no language" : asked));
  }
  auto engine = tesseract_engine();
  if (!engine) return fail(std::move(engine.error()));
  // The thread's engine is kept by this exact string, so "eng+por" after "por+eng" loads the
  // models again.
  return (*engine)->recognize(image, wanted, model_folder(), stop_recognition_threads);
}

std::string tesseract_version() {
  auto engine = tesseract_engine();
  // Asking for the version loads the module if nothing has yet.
  return engine ? (*engine)->version() : "unavailable";
}

}  // namespace tarvex::platform::extraction
