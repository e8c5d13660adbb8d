// The compiled-in permission table: the plugins' default sets and the one grant of our five
// windows.
#include "config/permissions.hpp"

#include "framework/app.hpp"

namespace tarvex::config {

namespace {

// The opener's path scope holds only what our pages open: meeting folders, the document store,
// folders registered as document sources, and paths the user picked in a dialog during this run.
// "$APPDATA" and "$APPLOCALDATA" are the program's own data folders.
constexpr std::string_view kDescription = R"json({
  "manifests": {
    "core": {"default": ["core:path:default", "core:event:default", "core:window:default",
                         "core:webview:default", "core:app:default", "core:image:default",
                         "core:resources:default", "core:menu:default", "core:tray:default"]},
    "core:app": {"default": ["allow-version", "allow-name", "allow-framework-version",
                             "allow-identifier", "allow-bundle-type", "allow-register-listener",
                             "allow-remove-listener"]},
    "core:event": {"default": ["allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"]},
    "core:image": {"default": ["allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                               "allow-size"]},
    "core:menu": {"default": ["allow-new", "allow-append", "allow-prepend", "allow-insert",
                              "allow-remove", "allow-remove-at", "allow-items", "allow-get",
                              "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                              "allow-set-as-window-menu", "allow-text", "allow-set-text",
                              "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
                              "allow-set-as-windows-menu-for-nsapp",
                              "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
                              "allow-set-checked", "allow-set-icon"]},
    "core:path": {"default": ["allow-resolve-directory", "allow-resolve", "allow-normalize",
                              "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                              "allow-is-absolute"]},
    "core:resources": {"default": ["allow-close"]},
    "core:tray": {"default": ["allow-new", "allow-get-by-id", "allow-remove-by-id",
                              "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
                              "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                              "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"]},
    "core:webview": {"default": ["allow-get-all-webviews", "allow-webview-position",
                                 "allow-webview-size", "allow-internal-toggle-devtools"]},
    "core:window": {"default": ["allow-get-all-windows", "allow-scale-factor",
                                "allow-inner-position", "allow-outer-position", "allow-inner-size",
                                "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
                                "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
                                "allow-is-resizable", "allow-is-maximizable",
                                "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
                                "allow-is-enabled", "allow-title", "allow-current-monitor",
                                "allow-primary-monitor", "allow-monitor-from-point",
                                "allow-available-monitors", "allow-cursor-position",
                                "allow-theme", "allow-is-always-on-top",
                                "allow-internal-toggle-maximize"]},
    "autostart": {"default": ["allow-enable", "allow-disable", "allow-is-enabled"]},
    "dialog": {"default": ["allow-ask", "allow-confirm", "allow-message", "allow-save",
                           "allow-open"]},
    "log": {"default": ["allow-log"]},
    "opener": {"default": ["allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"],
               "scopes": {"allow-default-urls": {"allow": [{"url": "mailto:*"}, {"url": "tel:*"},
                                                           {"url": "http://*"},
                                                           {"url": "https://*"}]}}},
    "shell": {"default": ["allow-open"]},
    "updater": {"default": ["allow-check", "allow-download", "allow-install",
                            "allow-download-and-install"]}
  },
  "capabilities": [{
    "local": true,
    "windows": ["context_notification", "main", "notification", "region_capture", "unified"],
    "permissions": [
      "core:default",
      "core:window:allow-show", "core:window:allow-hide", "core:window:allow-set-focus",
      "core:window:allow-start-dragging",
      "core:window:allow-set-ignore-cursor-events",
      "autostart:default", "dialog:default", "log:default", "opener:default", "updater:default",
      "shell:allow-open",
      "autostart:allow-enable", "autostart:allow-disable", "autostart:allow-is-enabled",
      "dialog:allow-open", "dialog:allow-save",
      "updater:allow-check", "updater:allow-download-and-install",
      {"identifier": "opener:allow-open-path",
       "allow": [{"path": "$APPDATA/meetings/**"}, {"path": "$APPLOCALDATA/meetings/**"},
                 {"path": "$APPDATA/documents/**"}, {"path": "$DOCUMENT/Tarvex"},
                 {"documentSources": true},
                 {"dialog": true}]},
      {"identifier": "shell:allow-spawn",
       "allow": [{"name": "mastra-sidecar", "sidecar": true},
                 {"name": "bin/mastra-sidecar", "sidecar": true}]}
    ]
  }]
})json";

}  // namespace

// Gives out the same text that permission_table() parses, so the two cannot drift apart. The view
// points at a constant, stays valid for the whole run and needs no copy. The text is returned as
// written: placeholders such as "$APPDATA" are still unexpanded in it.
std::string_view permission_description() {
  return kDescription;
}

// Each call parses the text and builds a new table, so a caller that wants one shared table should
// keep the pointer. The result is never null, since both ways to fail end in framework::fatal, and
// the table is const, so its holders can share it without one changing it for another.
std::shared_ptr<const framework::PermissionTable> permission_table() {
  // The nullptr means no parser callback, and false turns exceptions off: a syntax error gives a
  // discarded value, which the next line tests, instead of a throw.
  auto parsed = Json::parse(kDescription, nullptr, false);
  // Only the JSON syntax is settled here; whether the content makes sense is left to
  // build_permission_table. The text is fixed at build time, so a failure comes from an edit to it
  // and not from anything the user did.
  if (parsed.is_discarded()) framework::fatal("the compiled-in permission table is not JSON");
  // The text refers to itself by name, so a renamed set must be renamed wherever it is listed: the
  // capability names "core:default", whose list names "core:event:default", whose list holds
  // "allow-listen". Some permissions are reachable twice, such as the updater's "allow-check",
  // which is in the updater's default set and also listed on its own, so withdrawing it means
  // editing both places. The shell's default set is not listed in the capability, which names
  // "shell:allow-open" directly, so an addition to that set alone adds nothing to the grant.
  auto table = framework::build_permission_table(parsed);
  // The builder's own message is passed on, as it is the only hint at which entry is at fault. The
  // next line dereferences `table` without another check, so it relies on fatal not returning.
  if (!table) framework::fatal("the compiled-in permission table is broken: " + table.error());
  // The table is moved out of the result, so its contents need not be copied, and the parsed JSON
  // is dropped when the function returns.
  return std::make_shared<const framework::PermissionTable>(std::move(*table));
}

}  // namespace tarvex::config
