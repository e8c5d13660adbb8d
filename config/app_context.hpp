// The application context compiled into the program: identity, the window `main`, the
// file-asset scope, the updater section, the package description and the default window icon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "framework/app.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::config {

struct WindowDefinition {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Tarvex";
  double width = 80;
  double height = 80;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool transparent = true;
  bool decorations = false;
  bool resizable = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool shadow = false;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool use_https_scheme = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file (comment line and key line)
};

struct SecuritySettings {
  std::string csp;  // sent with every page as its Content-Security-Policy
  bool with_global_object = false;
};

struct PackagingSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::vector<std::string> asset_scope;  // patterns with $TEMP, $APPDATA, $APPLOCALDATA
  SecuritySettings security;
  PackagingSettings packaging;
  UpdaterSettings updater;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  std::string text() const;
};

struct PackageDescription {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string authors;
  std::string short_name;
};

struct AppContext {
  AppConfiguration configuration;
  PackageDescription package;
  framework::Icon default_icon;
  std::shared_ptr<const framework::PermissionTable> permissions;
  AssetTable assets;
  // The scope's patterns with their folders put in; a pattern whose folder cannot be found
  // is left out, so it serves nothing.
  std::vector<std::string> expanded_scope;

  // What the framework builds the application from; its asset source serves `assets` and
  // reports entry-page fallbacks to `debug_log`.
  framework::Context framework_context(
      std::function<void(const std::string&)> debug_log = {}) const;
};

// The folders that the scope's variables stand for.
struct ScopeFolders {
  std::optional<std::filesystem::path> temp;            // $TEMP
  std::optional<std::filesystem::path> app_data;        // $APPDATA
  std::optional<std::filesystem::path> app_local_data;  // $APPLOCALDATA
};
// $TEMP is the program's own folder in the system's temporary folder, never the whole of it; it
// is made private here, and left out when another user could have put files in it.
ScopeFolders scope_folders(std::string_view identifier,
                           const platform::EnvLookup& env = platform::process_env());
std::vector<std::string> expand_scope(const std::vector<std::string>& patterns,
                                      const ScopeFolders& folders);

// The compiled-in configuration alone (no folders resolved, no table).
AppConfiguration app_configuration();
PackageDescription package_description();
// 32 x 32 RGBA: a silver triangle outline, point up, on a dark navy rounded square.
framework::Icon default_window_icon();

// Plain data from constants, with the compiled-in permission table; no failure of its own.
// Reads the environment only to place the scope's folders.
AppContext generate_app_context(AssetTable assets);
// The same with the permission table and the environment given (tests).
AppContext generate_app_context(AssetTable assets,
                                std::shared_ptr<const framework::PermissionTable> permissions,
                                const platform::EnvLookup& env);

}  // namespace tarvex::config
