// The process-wide document store: registered sources and indexed files.
#include "document_storage/document_storage.hpp"

namespace tarvex::document_storage {

Result<> initialize_document_storage(const framework::AppHandle& app) {
  (void)app;
  return {};
}

DocumentStorage* document_storage() {
  return nullptr;
}

Result<> reset_document_storage(DocumentStorage& storage) {
  (void)storage;
  return {};
}

}  // namespace tarvex::document_storage
