// Opening links and paths with the system's default handler, within the scopes the permission
// table gives: links by URL pattern, paths by folder, never an executable or a script.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/permissions.hpp"
#include "platform/known_folders.hpp"
#include "platform/opener.hpp"

namespace tarvex::framework {

using SystemOpener = platform::Opener;

// Whether the file name ends in an extension that runs code when opened (".exe", ".bat", ".ps1",
// ".sh", ".desktop", ...), compared without case.
bool is_executable_or_script(const std::filesystem::path& path);

struct OpenerOptions {
  std::shared_ptr<SystemOpener> system;  // null: the platform services' opener
  platform::EnvLookup env;               // for the folder variables; empty: the services' folders
};

// The plugin "opener": open_url {url}, open_path {path}, reveal_item_in_dir {path} (within the
// caller's open_path scope).
// Path scope entries it reads: {"path": glob} with $APPDATA, $APPLOCALDATA, $TEMP, $DOCUMENT,
// $RESOURCE expanded; {"dialog": true}: paths picked in a dialog this run; {"documentSources":
// true}: the folders the document store registered (see set_document_source_folders).
// URL scope entries: {"url": glob}.
class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options = {});
  std::string name() const override { return "opener"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;

  // Native checks and calls, with an explicit scope.
  Result<> open_url(const std::string& url, const GrantScope& scope);
  Result<> open_path(const std::string& path, const GrantScope& scope);
  Result<> reveal(const std::string& path, const GrantScope& scope);
  // The canonical path when `path` may be opened under `scope`, else the refusal text.
  Result<std::filesystem::path> check_path(const std::string& path, const GrantScope& scope) const;
  Result<> check_url(const std::string& url, const GrantScope& scope) const;

  // Who answers for {"documentSources": true}; called on the calling thread of each check.
  void set_document_source_folders(std::function<std::vector<std::filesystem::path>()> provider);

  SystemOpener& system() const { return *system_; }

 private:
  std::optional<std::string> expand(const std::string& pattern) const;
  bool path_matches(const ScopeValue& entry, const std::filesystem::path& path) const;
  std::shared_ptr<SystemOpener> system_;
  std::shared_ptr<const platform::Folders> folders_;
  WeakApp app_;
  mutable std::mutex mu_;
  std::function<std::vector<std::filesystem::path>()> document_sources_;
};

}  // namespace tarvex::framework
