// Watching the registered document sources for changes.
#include "document_watcher/document_watcher.hpp"

namespace tarvex::document_watcher {

Result<> init_document_watcher(const framework::AppHandle& app) {
  (void)app;
  return {};
}

Result<> forget_watched_sources(const framework::AppHandle& app) {
  (void)app;
  return {};
}

}  // namespace tarvex::document_watcher
