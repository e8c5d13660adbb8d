// The OCR back-ends of document extraction: their registration with the extraction library and
// the shared record of the vision-model server.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.hpp"
#include "platform/document_extraction.hpp"
#include "platform/process.hpp"

namespace tarvex::document_ocr {

// The vision-model server of this process run. Made once by the registration, then shared.
struct GlmOcrState {
  std::filesystem::path ocr_root;  // "document-ocr" in the application data folder
  std::string api_key;             // this run's access key of the server; never stored or logged
  std::mutex start_lock;           // one server start at a time
  std::mutex server_mu;
  std::shared_ptr<platform::Child> server;  // guarded by server_mu
  std::atomic<std::uint64_t> active_runs{0};
  std::mutex kill_job_mu;
  std::shared_ptr<platform::KillOnCloseJob> kill_job;  // guarded by kill_job_mu; may be none
};

// The state once a registration made it, for the rest of the run; null before. Any thread.
std::shared_ptr<GlmOcrState> glm_ocr_state();

// The program's own back-ends, each absent until built.
struct OwnOcrBackends {
  std::shared_ptr<platform::OcrBackend> glm;
  std::shared_ptr<platform::OcrBackend> windows;
};
// The ones this build has.
OwnOcrBackends own_ocr_backends(const platform::Services& platform);

// Makes `ocr_root`, the vision-model state (the first registration's stays) and its kill-on-close
// job (none when `processes` is null or the system refuses), then registers the vision-model
// back-end and the operating system's, each unless the registry already lists it, so a second
// run registers nothing. Errors: "create document OCR directory: {e}", "register local GLM OCR
// backend: {e}" (the other is then not tried), "register Windows Media OCR backend: {e}".
Result<> register_ocr_backends(platform::OcrRegistry& registry,
                               const std::filesystem::path& ocr_root,
                               platform::Processes* processes, const OwnOcrBackends& backends);

// Registers the back-ends under the data folder's "document-ocr". Main thread at set-up.
// Errors: "app data directory: {e}", the platform lacking an extraction library, and those of
// register_ocr_backends.
Result<> init_document_ocr(const framework::AppHandle& app);

// Stops the vision-model server when one runs; safe to repeat. Any thread.
void stop_glm_ocr_server(GlmOcrState& state);

}  // namespace tarvex::document_ocr
