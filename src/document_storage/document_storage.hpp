// The process-wide document store: registered sources and indexed files.
#pragma once

#include "framework/app.hpp"

namespace tarvex::document_storage {

// Holds nothing yet: documents join with their subsystem.
class DocumentStorage {};

// Loads the store from the data folder's `documents` and installs it. Main thread at set-up.
// Does nothing yet, and installs no store.
Result<> initialize_document_storage(const framework::AppHandle& app);

// The store when set-up installed it; never creates it. Any thread.
DocumentStorage* document_storage();

// Empties both lists in memory (the data reset deletes the files). Never fails. Does nothing yet.
Result<> reset_document_storage(DocumentStorage& storage);

}  // namespace tarvex::document_storage
