// OCR back-ends of document extraction and the vision-model server's record.
#pragma once

#include "framework/app.hpp"

namespace tarvex::document_ocr {

// The process-wide record of the vision-model server; created at most once, at set-up.
class GlmOcrServerState {};

// Registers the OCR back-ends under the data folder's `document-ocr`. Main thread at set-up.
// Does nothing yet: extraction joins with its subsystem, and the record stays absent.
Result<> init_document_ocr(const framework::AppHandle& app);

// The record when set-up created it; never creates it. Any thread.
GlmOcrServerState* glm_ocr_server_state();

// Stops the vision-model server when one runs; safe to repeat. Does nothing yet.
void stop_glm_ocr_server(GlmOcrServerState& state);

}  // namespace tarvex::document_ocr
