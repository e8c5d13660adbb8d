// Tesseract's engines, a module of the program (tesseract_engine.hpp): one engine per thread and
// language set, kept for the thread's life, since loading the models takes longer than reading a
// page.
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/extraction/tesseract_engine.hpp"

namespace tarvex::platform::extraction {
namespace {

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

Result<tesseract::TessBaseAPI*> engine_for(const std::string& languages,
                                           const std::filesystem::path& models,
                                           void (*stop_first)()) {
  single_threaded_openmp();
  thread_local ThreadEngine engine;
  if (engine.api && engine.languages == languages) return engine.api.get();
  if (engine.api) engine.api->End();
  engine.api = std::make_unique<tesseract::TessBaseAPI>();
  engine.languages.clear();
  if (engine.api->Init(models.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
    engine.api.reset();
    return fail("tesseract: cannot load the models for " + languages);
  }
  // Its notes (estimated resolution, empty pages) would otherwise go to standard error.
  engine.api->SetVariable("debug_file", "/dev/null");
  engine.languages = languages;
  // The models the engines share live in Tesseract's own cache, made at the first load and gone
  // at exit before anything made earlier, the pool among them: the pool's engines must end first.
  static const bool stops_first = (std::atexit(stop_first), true);
  (void)stops_first;
  return engine.api.get();
}

const char* version() {
  return tesseract::TessBaseAPI::Version();
}

Result<std::string> recognize(Pix* image, const std::string& languages,
                              const std::filesystem::path& models, void (*stop_first)()) {
  auto api = engine_for(languages, models, stop_first);
  if (!api) return fail(std::move(api.error()));
  (*api)->SetImage(image);
  if (pixGetXRes(image) < 70) (*api)->SetSourceResolution(300);
  std::unique_ptr<char[]> text((*api)->GetUTF8Text());
  (*api)->Clear();
  if (!text) return fail("tesseract: recognition failed");
  return std::string(text.get());
}

}  // namespace
}  // namespace tarvex::platform::extraction

// The one name the module shows; the rest is hidden, so nothing here binds to the program's own.
extern "C" __attribute__((visibility("default")))
const tarvex::platform::extraction::TesseractEngine*
tarvex_tesseract_engine() {
  using namespace tarvex::platform::extraction;
  static const TesseractEngine engine{version, recognize};
  return &engine;
}
