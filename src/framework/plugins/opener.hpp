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
#include "framework/plugins/weak_app.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::framework {

// The system's handler. Called on the calling thread; returns once the handler was started.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual Result<> open_url(const std::string& url) = 0;
  virtual Result<> open_path(const std::filesystem::path& path) = 0;
  // Shows the item selected in its folder (the folder itself where the system cannot select).
  virtual Result<> reveal(const std::filesystem::path& path) = 0;
};

// The sim back-end: records every call; can be told to fail.
class RecordingOpener final : public SystemOpener {
 public:
  struct Call {
    std::string kind;  // "url", "path" or "reveal"
    std::string target;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls() const;
  void fail_with(std::optional<std::string> error);  // every later call fails with it

  Result<> open_url(const std::string& url) override;
  Result<> open_path(const std::filesystem::path& path) override;
  Result<> reveal(const std::filesystem::path& path) override;

 private:
  Result<> record(std::string kind, std::string target);
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::optional<std::string> error_;
};

// A Linux desktop: hands the target to `xdg-open` (no shell; the target is one argument).
// Refuses regular files with an execute bit, which a desktop might run.
class XdgOpener final : public SystemOpener {
 public:
  explicit XdgOpener(std::filesystem::path program = "xdg-open") : program_(std::move(program)) {}
  Result<> open_url(const std::string& url) override;
  Result<> open_path(const std::filesystem::path& path) override;
  Result<> reveal(const std::filesystem::path& path) override;

 private:
  Result<> run(const std::string& target);
  std::filesystem::path program_;
};

// Whether the file name ends in an extension that runs code when opened (".exe", ".bat", ".ps1",
// ".sh", ".desktop", ...), compared without case.
bool is_executable_or_script(const std::filesystem::path& path);

struct OpenerOptions {
  std::shared_ptr<SystemOpener> system;  // null: a RecordingOpener
  platform::EnvLookup env;               // for the folder variables; empty: the process's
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
  platform::EnvLookup env_;
  WeakApp app_;
  mutable std::mutex mu_;
  std::function<std::vector<std::filesystem::path>()> document_sources_;
};

}  // namespace tarvex::framework
