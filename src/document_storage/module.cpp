// The document store, opened at set-up.
#include "framework/module.hpp"
#include "document_storage/document_storage.hpp"

namespace tarvex::document_storage {

// Describes the store's start to the framework as one static record, built on the first call and
// returned by reference from then on. Its start callback ignores the ModuleStart argument and
// returns what initialize_document_storage gives for the app handle.
const framework::Module& module() {
  static const framework::Module declared{
      .name = "document_storage",
      .start = [](framework::AppHandle& app,
                  const framework::ModuleStart&) { return initialize_document_storage(app); },
      .lines = {.starting = "🔧 SETUP: Initializing document storage",
                .started = "🔧 SETUP: Document storage initialized successfully",
                .started_log = "Document storage initialized",
                .failed = "🔧 SETUP: Document storage initialization failed: ",
                .failed_log = "Failed to initialize document storage: "},
  };
  return declared;
}

}  // namespace tarvex::document_storage
