// The OCR setting commands: synchronous, inside the dispatch call; a run already under way keeps
// the values it read.
#include "document_ocr/commands.hpp"

#include <string>

#include "document_ocr/ocr_settings.hpp"
#include "framework/app.hpp"

namespace tarvex::document_ocr {

namespace {

using framework::Request;
using framework::Runs;

Result<> set_document_ocr_quality(Request& request, std::string quality) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return (*app)->ensure_state<OcrSettings>().set_quality(quality);
}

Result<> set_document_ocr_locale(Request& request, std::string locale) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return (*app)->ensure_state<OcrSettings>().set_locale(locale);
}

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&set_document_ocr_locale> ("set_document_ocr_locale",  Runs::Inside, {"locale"}),
    framework::command<&set_document_ocr_quality>("set_document_ocr_quality", Runs::Inside, {"quality"}),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::document_ocr
