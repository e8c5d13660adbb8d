// The watcher of the registered document sources, started only over an opened store.
#include "framework/module.hpp"
#include "document_watcher/document_watcher.hpp"
#include "framework/log.hpp"

namespace tarvex::document_watcher {

namespace {

// Without sources the watcher waits idle for the first one; the log says which it is.
Result<> start(framework::AppHandle& app, const framework::ModuleStart& context) {
  if (auto started = init_document_watcher(app); !started) return started;
  if (document_watcher_running(app)) {
    framework::log_info("tarvex_lib", "Document watcher initialized and started");
    context.startup_line("🔧 SETUP: Document watcher initialized successfully");
  } else {
    framework::log_info("tarvex_lib", "Document watcher initialized; no document sources to watch");
    context.startup_line("🔧 SETUP: Document watcher initialized, idle until a source is added");
  }
  return {};
}

}  // namespace

const framework::Module& module() {
  static const framework::Module declared{
      .name = "document_watcher",
      .needs = {"document_storage"},
      .start = start,
      .lines = {.starting = "🔧 SETUP: Initializing document watcher",
                .failed = "🔧 SETUP: Document watcher initialization failed: ",
                .failed_log = "Failed to initialize document watcher: "},
      .reset_name = "document watcher",
      .reset = forget_watched_sources,
  };
  return declared;
}

}  // namespace tarvex::document_watcher
