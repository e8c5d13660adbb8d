// Registration of the OCR back-ends and the vision-model server's record.
#include "document_ocr/document_ocr.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "document_ocr/glm_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "framework/log.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_ocr.hpp"
#include "windows_media_ocr/windows_media_ocr.hpp"

namespace tarvex::document_ocr {

namespace {

// A registry that cannot give its names counts as not listing the back-end; register_ocr_backends
// then tries to register it, and a refusal comes back as that call's error.
bool listed(const platform::OcrRegistry& registry, std::string_view name) {
  auto names = registry.names();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

// Null stands both for no process service and for a refused job. The state is made either way, and
// the server is then spawned with no job.
std::shared_ptr<platform::KillOnCloseJob> make_kill_job(platform::Processes* processes) {
  if (!processes) return nullptr;
  auto job = processes->create_kill_on_close_job();
  return job ? *job : nullptr;
}

}  // namespace

OwnOcrBackends own_ocr_backends(const platform::Services& platform,
                                std::shared_ptr<GlmOcrState> glm) {
  OwnOcrBackends own;
  own.glm = make_glm_ocr_backend(std::move(glm));
  // Without a system recogniser, windows stays null and register_ocr_backends skips it without an
  // error.
  if (auto system = platform.system_ocr()) {
    own.windows = windows_media_ocr::make_windows_ocr_backend(std::move(system));
  }
  return own;
}

Result<std::shared_ptr<GlmOcrState>> make_glm_ocr_state(const std::filesystem::path& ocr_root,
                                                        platform::Processes* processes,
                                                        GlmOcrOptions options) {
  std::error_code ec;
  std::filesystem::create_directories(ocr_root, ec);
  if (ec) return fail("create document OCR directory: " + ec.message());
  auto state = std::make_shared<GlmOcrState>();
  state->ocr_root = ocr_root;
  state->api_key = base::uuid_v4();
  state->kill_job = make_kill_job(processes);
  state->options = std::move(options);
  return state;
}

Result<> register_ocr_backends(platform::OcrRegistry& registry, const OwnOcrBackends& backends) {
  // Each back-end is checked on its own, so a registry that already lists one of them still gets
  // the other.
  if (backends.glm && !listed(registry, kGlmOcrBackendName)) {
    if (auto done = registry.register_backend(backends.glm); !done)
      return fail("register local GLM OCR backend: " + done.error());
  }
  if (backends.windows && !listed(registry, kWindowsOcrBackendName)) {
    if (auto done = registry.register_backend(backends.windows); !done)
      return fail("register Windows Media OCR backend: " + done.error());
    framework::log_info("tarvex_lib::windows_media_ocr",
                        "[document-ocr] registered Windows.Media.Ocr backend (" +
                            std::string(kWindowsOcrBackendName) + ")");
  }
  return {};
}

Result<> init_document_ocr(const framework::AppHandle& app) {
  // The managed state is the mark of a finished set-up. It is handed to the app as the last step,
  // so a call that failed earlier leaves no mark and does not turn a later call into a no-op.
  if (app.try_state<GlmOcrState>()) return {};
  const auto& platform = app.platform();
  auto folders = platform.folders();
  if (!folders) return fail("app data directory: the platform has no known folders");
  auto data = folders->app_data_dir(app.context().identifier);
  if (!data) return fail("app data directory: " + data.error());
  auto library = platform.document_extraction();
  if (!library) return fail("document extraction library: not available on this platform");
  // The back-end registered below and the app share this one record, so a server started by
  // recognition is the same one that stop_glm_ocr_server finds through the app's state.
  auto state = make_glm_ocr_state(*data / "document-ocr", platform.processes().get());
  if (!state) return fail(std::move(state.error()));
  if (auto registered =
          register_ocr_backends(library->ocr_registry(), own_ocr_backends(platform, *state));
      !registered) {
    return registered;
  }
  app.manage(std::move(*state));
  return {};
}

}  // namespace tarvex::document_ocr
