// OCR back-ends of document extraction and the vision-model server's record.
#include "document_ocr/document_ocr.hpp"

namespace tarvex::document_ocr {

Result<> init_document_ocr(const framework::AppHandle& app) {
  (void)app;
  return {};
}

GlmOcrServerState* glm_ocr_server_state() {
  return nullptr;
}

void stop_glm_ocr_server(GlmOcrServerState& state) {
  (void)state;
}

}  // namespace tarvex::document_ocr
