// Document OCR: its folder and back-ends prepared at set-up, the vision-model server stopped at
// exit, and the OCR settings' commands.
#include "framework/module.hpp"
#include "document_ocr/commands.hpp"
#include "document_ocr/document_ocr.hpp"

namespace tarvex::document_ocr {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "document_ocr",
      .commands = commands(),
      .start = [](framework::AppHandle& app,
                  const framework::ModuleStart&) { return init_document_ocr(app); },
      .lines = {.failed_log = "Failed to initialize document OCR: "},
      .stop =
          [](const framework::AppHandle& app) {
            if (auto* ocr = app.try_state<GlmOcrState>()) stop_glm_ocr_server(*ocr);
          },
  };
  return declared;
}

}  // namespace tarvex::document_ocr
