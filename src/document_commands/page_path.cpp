// The confinement of page paths.
#include "document_commands/page_path.hpp"

#include <optional>
#include <vector>

#include "document_storage/document_storage.hpp"
#include "document_watcher/scan.hpp"
#include "framework/plugins/dialog.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::document_commands {

namespace fs = std::filesystem;

namespace {

// `path` is `root` or lies below it, by whole components (both resolved).
bool lies_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// The folders whose contents are the program's own: its data folders and the workspace it
// shares with the agent server.
std::vector<fs::path> owned_roots(const framework::AppHandle& app) {
  std::vector<fs::path> roots;
  const auto folders = app.platform().folders();
  if (!folders) return roots;
  const std::string& identifier = app.context().identifier;
  for (auto folder : {folders->app_data_dir(identifier), folders->app_local_data_dir(identifier)})
    if (folder) roots.push_back(*folder);
  if (auto documents = folders->documents_dir()) roots.push_back(*documents / "Tarvex");
  return roots;
}

}  // namespace

Result<fs::path> confine_page_path(const framework::AppHandle& app, std::string_view given) {
  if (given.empty() || given.find('\0') != std::string_view::npos)
    return fail("the path is empty or not a path");
  const fs::path path{std::string(given)};
  if (!path.is_absolute()) return fail("the path must be absolute: " + std::string(given));
  const auto resolved = framework::resolve_user_path(path);
  if (!resolved) return fail("the path cannot be resolved: " + std::string(given));
  if (document_watcher::is_denied_path(resolved->string()))
    return fail("the path is denied by ingest policy: " + resolved->string());
  if (framework::was_picked_in_dialog(app, *resolved)) return *resolved;
  if (auto* store = document_storage::document_storage(app)) {
    // A source's folder as it was resolved when registered: resolved again, a folder swapped
    // for a link since would carry the source's grant to wherever the link leads.
    for (const auto& source : store->list_document_sources()) {
      const fs::path root = fs::path(source.path).lexically_normal();
      if (root.is_absolute() && lies_within(root, *resolved)) return *resolved;
    }
  }
  for (const auto& folder : owned_roots(app)) {
    const auto root = framework::resolve_user_path(folder);
    if (root && lies_within(*root, *resolved)) return *resolved;
  }
  return fail("the path was not picked by the user and lies in no document source: " +
              resolved->string());
}

}  // namespace tarvex::document_commands
