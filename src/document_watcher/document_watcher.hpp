// Watching the registered document sources for changes.
#pragma once

#include "framework/app.hpp"

namespace tarvex::document_watcher {

// Starts watching the registered sources. Main thread at set-up. Does nothing yet: watching
// joins with the document subsystem.
Result<> init_document_watcher(const framework::AppHandle& app);

// Drops the watched sources held in memory, so that after the data reset emptied the document
// store no watch event brings the old sources back. Any thread. Does nothing yet.
Result<> forget_watched_sources(const framework::AppHandle& app);

}  // namespace tarvex::document_watcher
