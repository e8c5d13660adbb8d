// Tesseract and Leptonica, as the extraction layer and the simulated system recogniser use them.
#include "platform/extraction/tesseract_engine.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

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
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

const fs::path& model_folder() {
  static const fs::path folder = [] {
    std::vector<fs::path> candidates;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
      candidates.emplace_back(prefix);
      candidates.emplace_back(fs::path(prefix) / "tessdata");
    }
    for (const char* system : {"/usr/share/tesseract-ocr/5/tessdata",
                               "/usr/share/tesseract-ocr/4.00/tessdata", "/usr/share/tessdata"}) {
      candidates.emplace_back(system);
    }
    for (const auto& candidate : candidates) {
      std::error_code ec;
      if (fs::exists(candidate / "eng.traineddata", ec) ||
          fs::exists(candidate / "por.traineddata", ec)) {
        return candidate;
      }
    }
    return fs::path();
  }();
  return folder;
}

// The engine of this thread, started again only when the languages change.
struct ThreadEngine {
  std::string languages;
  std::unique_ptr<tesseract::TessBaseAPI> api;
  ~ThreadEngine() {
    if (api) api->End();
  }
};

// Pages are read in parallel by threads of our own, one engine each; Tesseract's OpenMP teams on
// top of those only oversubscribe the cores, and their spinning workers make a page many times
// slower on a busy machine. No team for this thread's regions (the setting is the thread's own).
void single_threaded_openmp() {
  thread_local const bool once = [] {
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
    return true;
  }();
  (void)once;
}

Result<tesseract::TessBaseAPI*> engine_for(const std::string& languages) {
  single_threaded_openmp();
  thread_local ThreadEngine engine;
  if (engine.api && engine.languages == languages) return engine.api.get();
  if (engine.api) engine.api->End();
  engine.api = std::make_unique<tesseract::TessBaseAPI>();
  engine.languages.clear();
  if (engine.api->Init(model_folder().c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
    engine.api.reset();
    return fail("tesseract: cannot load the models for " + languages);
  }
  // Its notes (estimated resolution, empty pages) would otherwise go to standard error.
  engine.api->SetVariable("debug_file", "/dev/null");
  engine.languages = languages;
  return engine.api.get();
}

}  // namespace

PixHandle& PixHandle::operator=(PixHandle&& other) noexcept {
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
    if (std::find(installed.begin(), installed.end(), code) == installed.end()) continue;
    if (std::find(chosen.begin(), chosen.end(), code) != chosen.end()) continue;
    chosen.push_back(code);
    if (!wanted.empty()) wanted += '+';
    wanted += code;
  }
  if (wanted.empty()) {
    std::string asked;
    for (const auto& code : languages) asked += (asked.empty() ? "" : ", ") + code;
    return fail("tesseract: no model installed for " + (asked.empty() ? "no language" : asked));
  }
  auto api = engine_for(wanted);
  if (!api) return fail(std::move(api.error()));
  (*api)->SetImage(image);
  if (pixGetXRes(image) < 70) (*api)->SetSourceResolution(300);
  std::unique_ptr<char[]> text((*api)->GetUTF8Text());
  (*api)->Clear();
  if (!text) return fail("tesseract: recognition failed");
  return std::string(text.get());
}

}  // namespace tarvex::platform::extraction
