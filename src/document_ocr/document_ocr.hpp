// The OCR back-ends of document extraction: their registration with the extraction library and
// the shared record of the vision-model server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "framework/app.hpp"
#include "platform/document_extraction.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace tarvex::document_ocr {

// The usual port; while another program holds it, the server takes a free one.
inline constexpr std::uint16_t kGlmOcrPort = 17608;
// The server reads its key from this variable of its environment.
inline constexpr std::string_view kGlmKeyVariable = "LLAMA_API_KEY";

// Where the vision-model runtime and model files come from, and the SHA-256 each must have (file
// name at the source -> lower-case hex). A file without a digest is never downloaded.
struct GlmOcrSources {
  std::string runtime_url;    // the runtime archive
  std::string model_url;      // the language model
  std::string projector_url;  // the image projector
  std::map<std::string, std::string> sha256;
  Duration connect_timeout = std::chrono::seconds(15);
  Duration stall_timeout = std::chrono::seconds(30);  // no byte for this long ends a download
  std::uint64_t model_min_bytes = 500'000'000;
  std::uint64_t projector_min_bytes = 400'000'000;
};

// What a run of the vision-model server depends on. The defaults are the program's; tests put in
// their own port, durations, memory readings, folders and sources.
struct GlmOcrOptions {
  std::uint16_t port = kGlmOcrPort;  // preferred; 0: always a free one
  Duration ready_timeout = std::chrono::seconds(90);
  Duration probe_pause = std::chrono::milliseconds(150);
  Duration probe_timeout = std::chrono::seconds(1);
  // A model that hangs must not hang the extraction: one page never takes this long.
  Duration request_timeout = std::chrono::minutes(10);
  std::shared_ptr<platform::Processes> processes;  // null: this system's
  std::shared_ptr<TimeSource> time;                // null: real time
  platform::EnvLookup env;                         // empty: the process environment
  std::function<std::uint64_t()> total_memory;     // empty: the system's physical memory
  // Bytes of the largest graphics device; empty: probe_device_memory with the found server.
  std::function<std::uint64_t(const std::filesystem::path& server)> device_memory;
  std::optional<GlmOcrSources> sources;  // none: read from the sources file at each start
};

// A lock whose waiters get it in the order they asked for it: a start that waits behind another
// must not be overtaken again and again by later calls. Meets BasicLockable.
class ArrivalOrderLock {
 public:
  void lock() {
    std::unique_lock guard(mu_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mu_);
      ++serving_;
    }
    turn_.notify_all();
  }
  // The holder and the waiters together.
  std::uint64_t queued() const {
    std::lock_guard guard(mu_);
    return next_ticket_ - serving_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // guarded by mu_
  std::uint64_t serving_ = 0;      // guarded by mu_
};

// The vision-model server of an app (managed state) or of a worker. Made once, then shared.
struct GlmOcrState {
  std::filesystem::path ocr_root;  // "document-ocr" in the application data folder
  std::string api_key;             // this run's access key of the server; never stored or logged
  ArrivalOrderLock start_lock;     // one server start at a time, never held while recognising
  std::mutex server_mu;
  std::shared_ptr<platform::Child> server;  // guarded by server_mu
  std::uint16_t port = 0;                   // guarded by server_mu; the server's, once started
  std::atomic<std::uint64_t> active_runs{0};
  std::mutex kill_job_mu;
  std::shared_ptr<platform::KillOnCloseJob> kill_job;  // guarded by kill_job_mu; may be none
  GlmOcrOptions options;                               // set before the state is shared
};

// Makes `ocr_root` and a vision-model state for it with a new access key and its kill-on-close
// job (none when `processes` is null or the system refuses). Error: "create document OCR
// directory: {e}".
Result<std::shared_ptr<GlmOcrState>> make_glm_ocr_state(const std::filesystem::path& ocr_root,
                                                        platform::Processes* processes,
                                                        GlmOcrOptions options = {});

// The program's own back-ends, each absent until built.
struct OwnOcrBackends {
  std::shared_ptr<platform::OcrBackend> glm;
  std::shared_ptr<platform::OcrBackend> windows;
};
// The ones this build has; the vision-model one serves `glm`.
OwnOcrBackends own_ocr_backends(const platform::Services& platform,
                                std::shared_ptr<GlmOcrState> glm);

// Registers the vision-model back-end and the operating system's, each unless the registry
// already lists it, so a second run registers nothing. Errors: "register local GLM OCR backend:
// {e}" (the other is then not tried), "register Windows Media OCR backend: {e}".
Result<> register_ocr_backends(platform::OcrRegistry& registry, const OwnOcrBackends& backends);

// Registers the back-ends under the data folder's "document-ocr" and manages their vision-model
// state. Main thread at set-up; a second call on one app does nothing. Errors: "app data
// directory: {e}", the platform lacking an extraction library, and those of make_glm_ocr_state
// and register_ocr_backends.
Result<> init_document_ocr(const framework::AppHandle& app);

// Stops the vision-model server when one runs; safe to repeat. Any thread.
void stop_glm_ocr_server(GlmOcrState& state);

}  // namespace tarvex::document_ocr
