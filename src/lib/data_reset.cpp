// The full data reset's native half.
#include "lib/data_reset.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "document_storage/document_storage.hpp"
#include "lib/logs.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::lib {

namespace fs = std::filesystem;

namespace {

// Clears stored data in a fixed order: resolve the data folder, reset the document store, run the
// registered holders, then walk a table of folders, deleting each and making some again. Only a
// failure to resolve the folder is returned; later ones are logged and the walk goes on. The
// holders are kept as application state behind a mutex that both registration and the reset take.
struct DataResetHolders {
  std::mutex mu;
  std::vector<std::pair<std::string, InMemoryReset>> holders;  // guarded by mu
};

// One row of the folder walk. The failure texts end in a colon and a space because the system's
// message is appended to them. `recreate_failure` may be null only where `recreate` is false, as
// it is not read then.
struct FolderStep {
  const char* name;
  const char* failure;
  const char* success;
  bool recreate;
  const char* recreate_failure;
  const char* recreate_success;  // null: no line
};

constexpr FolderStep kFolders[] = {
    {"webview", "🗑️ DATA_RESET: Failed to clear WebView data: ",
     "🗑️ DATA_RESET: Successfully cleared WebView data", false, nullptr, nullptr},
    {"documents", "🗑️ DATA_RESET: Failed to clear Documents storage: ",
     "🗑️ DATA_RESET: Successfully cleared Documents storage", true,
     "🗑️ DATA_RESET: Failed to re-create Documents directory: ",
     "🗑️ DATA_RESET: Re-created Documents directory"},
    {"recordings", "🗑️ DATA_RESET: Failed to clear Recordings storage: ",
     "🗑️ DATA_RESET: Successfully cleared Recordings storage", false, nullptr, nullptr},
    {"meetings", "🗑️ DATA_RESET: Failed to clear Meetings storage: ",
     "🗑️ DATA_RESET: Successfully cleared Meetings storage", true,
     "🗑️ DATA_RESET: Failed to re-create Meetings directory: ", nullptr},
};

}  // namespace

void on_data_reset(const framework::AppHandle& app, std::string what, InMemoryReset reset) {
  auto& h = app.ensure_state<DataResetHolders>();
  std::lock_guard lock(h.mu);
  // Appended without a look for duplicates: two holders with the same `what` both run, in order of
  // registration.
  h.holders.emplace_back(std::move(what), std::move(reset));
}

Result<> clear_webview_data(const framework::AppHandle& app) {
  framework::log_info(kRootTarget, "🗑️ DATA_RESET: Starting complete application data reset");
  auto data_dir = app.platform().folders()->app_data_dir(app.context().identifier);
  if (!data_dir) return fail(data_dir.error());

  if (auto* storage = document_storage::document_storage(app)) {
    if (auto reset = document_storage::reset_document_storage(*storage); !reset) {
      framework::log_error(
          kRootTarget,
          "📄 DATA_RESET: Failed to reset in-memory document storage: " + reset.error());
    } else {
      framework::log_info(kRootTarget,
                          "📄 DATA_RESET: Successfully reset in-memory document storage");
    }
  }
  // What other components keep of these folders in memory goes first: cleared after the files,
  // a save in between would write the old data straight back.
  std::vector<std::pair<std::string, InMemoryReset>> registered;
  // The list is copied so that the holders run with the mutex released. A holder may then call
  // `on_data_reset` without a deadlock; what it adds is not in this copy and waits for the next
  // reset.
  if (auto* h = app.try_state<DataResetHolders>()) {
    std::lock_guard lock(h->mu);
    registered = h->holders;
  }
  for (const auto& [what, reset] : registered) {
    if (auto r = reset(app); !r) {
      framework::log_error(
          kRootTarget, "🗑️ DATA_RESET: Failed to reset in-memory " + what + ": " + r.error());
    }
  }

  for (const FolderStep& step : kFolders) {
    const fs::path path = *data_dir / step.name;
    std::error_code ec;
    // A link is removed itself, never what it points to.
    const bool present = fs::exists(fs::symlink_status(path, ec));
    if (present) {
      fs::remove_all(path, ec);
      if (ec) {
        framework::log_error(kRootTarget, step.failure + ec.message());
      } else {
        framework::log_info(kRootTarget, step.success);
      }
    }
    // Done whether the folder was absent, deleted or could not be deleted. An existing folder is
    // no error for `create_directories`, and missing parents are made too, so a first reset also
    // creates the data folder.
    if (step.recreate) {
      std::error_code made;
      fs::create_directories(path, made);
      if (made) {
        framework::log_error(kRootTarget, step.recreate_failure + made.message());
      } else if (step.recreate_success) {
        framework::log_info(kRootTarget, step.recreate_success);
      }
    }
  }
  framework::log_info(kRootTarget, "🗑️ DATA_RESET: Data reset sequence completed");
  return {};
}

}  // namespace tarvex::lib
