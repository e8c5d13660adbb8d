// The OCR setting commands: synchronous, inside the dispatch call; a run already under way keeps
// the values it read.
#include "document_ocr/commands.hpp"

#include <string>

#include "document_ocr/ocr_settings.hpp"

namespace tarvex::document_ocr {

namespace {

using framework::Request;
using framework::Runs;

Result<> set_document_ocr_quality(Request&, std::string quality) {
  return set_ocr_quality(quality);
}

Result<> set_document_ocr_locale(Request&, std::string locale) {
  return set_ocr_locale(locale);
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
