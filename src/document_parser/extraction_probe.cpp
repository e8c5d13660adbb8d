// A developer's look at one file's extraction: the library's answer and the record assembled
// from it, as JSON on standard output.
//   tarvex_extraction_probe FILE [--no-ocr] [--quality fast|medium|slow] [--locale en|pt-BR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "document_ocr/document_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_parser/chunking.hpp"
#include "document_parser/extraction_config.hpp"
#include "platform/backend.hpp"
#include "platform/document_extraction.hpp"

using namespace tarvex;

namespace {

// Control runs straight through main: the arguments become settings, the settings and the
// library's OCR registry become a chain and a configuration, and one library call gives the
// answer. The result is gathered in a single JSON object and printed at the end, or earlier with
// an error when the extraction fails. Bad arguments end with exit code 2, a missing library or a
// failed extraction with 1, and success with 0. The library is called in this process, without a
// worker or its limits.
int usage() {
  std::fprintf(stderr,
               "usage: tarvex_extraction_probe FILE [--no-ocr] [--quality fast|medium|slow] "
               "[--locale en|pt-BR]\n");
  return 2;
}

// Values the library didn't give are left out instead of written as null, so a missing "pages" key
// differs from an empty list.
OrderedJson document_json(const platform::ExtractedDocument& doc) {
  OrderedJson out = OrderedJson::object();
  out["content"] = doc.content;
  out["mime_type"] = doc.mime_type;
  if (doc.page_count) out["page_count"] = *doc.page_count;
  if (doc.pages) {
    OrderedJson pages = OrderedJson::array();
    for (const auto& page : *doc.pages)
      pages.push_back({{"page_number", page.page_number}, {"text", page.text}});
    out["pages"] = std::move(pages);
  }
  OrderedJson images = OrderedJson::array();
  for (const auto& image : doc.images) {
    // An image of unknown size still adds an empty object, so positions in the list match the
    // library's own image order.
    OrderedJson one = OrderedJson::object();
    if (image.width) one["width"] = *image.width;
    if (image.height) one["height"] = *image.height;
    images.push_back(std::move(one));
  }
  out["images"] = std::move(images);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path path = argv[1];
  bool allow_ocr = true;
  document_ocr::OcrSettings settings;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // A fresh result counts as success, so "--no-ocr", which sets nothing, passes the check below.
    Result<> set;
    if (arg == "--no-ocr") {
      allow_ocr = false;
    } else if (arg == "--quality" && i + 1 < argc) {
      // The value is taken by moving the index on. When "--quality" is the last argument the
      // condition above fails and the usage text is shown.
      set = settings.set_quality(argv[++i]);
    } else if (arg == "--locale" && i + 1 < argc) {
      set = settings.set_locale(argv[++i]);
    } else {
      return usage();
    }
    if (!set) {
      std::fprintf(stderr, "%s\n", set.error().c_str());
      return 2;
    }
  }
  const auto services = platform::make_services();
  auto library = services.document_extraction();
  if (!library) {
    std::fprintf(stderr, "this build has no document extraction library\n");
    return 1;
  }
  const auto own = document_ocr::own_ocr_backends(services, nullptr);
  // Registration has to come before the chain is worked out from the same registry below. Its
  // result is dropped, so a refusal doesn't stop the probe.
  if (own.windows) (void)library->ocr_registry().register_backend(own.windows);

  const auto quality = settings.current().quality;
  const auto chain = document_ocr::ocr_backend_chain(quality, library->ocr_registry());
  const auto languages = document_ocr::ocr_language_codes(settings.current().locale);
  std::string ext = path.extension().string();
  const bool is_pdf = ext == ".pdf" || ext == ".PDF";
  const auto config = document_parser::build_extraction_config(allow_ocr, is_pdf, chain, languages);
  auto answer = library->extract_file(path, config);
  OrderedJson out = OrderedJson::object();
  out["file"] = path.string();
  out["engine"] = allow_ocr ? chain.first : library->short_name();
  out["ocr"] = allow_ocr;
  out["quality"] = std::string(document_ocr::quality_name(quality));
  out["languages"] = languages;
  // The settings are already in the object, so a failed run still shows the engine, quality and
  // languages it used.
  if (!answer) {
    out["error"] = answer.error();
    std::printf("%s\n", out.dump(2).c_str());
    return 1;
  }
  OrderedJson warnings = OrderedJson::array();
  for (const auto& w : answer->warnings) warnings.push_back(w.message);
  out["warnings"] = std::move(warnings);
  OrderedJson documents = OrderedJson::array();
  for (const auto& doc : answer->documents) documents.push_back(document_json(doc));
  out["documents"] = std::move(documents);
  // Only the first document becomes a record, though all of them are listed above; with none, the
  // "parsed_file" key is absent.
  if (!answer->documents.empty()) {
    const auto& doc = answer->documents.front();
    document_types::ExtractionOutput output{.full_text = doc.content};
    if (doc.pages) {
      // Creates the list even when there are no pages to copy, which keeps "no pages given" apart
      // from "an empty list of pages".
      output.pages.emplace();
      for (const auto& page : *doc.pages) output.pages->push_back({page.text, page.page_number});
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest possible value, so 0 is passed instead.
    const auto file = document_parser::assemble_parsed_file("probe", path.string(),
                                                            std::move(output), ec ? 0 : size, 0);
    out["parsed_file"] = document_types::to_metadata_json(file);
  }
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}
