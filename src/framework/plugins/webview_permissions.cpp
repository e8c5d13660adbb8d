// Web view access for native code and the sim's recording permission profile.
#include "framework/plugins/webview_permissions.hpp"

#include <set>

namespace tarvex::framework {

// Without a default case, compilers can warn when a new kind has no name here; the return after
// the switch covers values outside the enum.
std::string_view permission_kind_name(WebViewPermissionKind kind) {
  switch (kind) {
    case WebViewPermissionKind::Microphone:
      return "microphone";
    case WebViewPermissionKind::Camera:
      return "camera";
    case WebViewPermissionKind::Geolocation:
      return "geolocation";
    case WebViewPermissionKind::Notifications:
      return "notifications";
    case WebViewPermissionKind::ClipboardRead:
      return "clipboard-read";
    case WebViewPermissionKind::OtherSensors:
      return "other-sensors";
  }
  return "unknown";
}

// Records the call whether it succeeds or not, under the same lock as the state change, so the
// list and the states agree. A failing origin is refused for every kind and keeps its earlier
// state.
Result<> RecordingWebViewPermissions::set_permission_state(WebViewPermissionKind kind,
                                                           const std::string& origin,
                                                           WebViewPermissionState state) {
  std::lock_guard lock(mu_);
  if (auto it = failing_.find(origin); it != failing_.end()) {
    calls_.push_back({kind, origin, state, false});
    return fail(it->second);
  }
  calls_.push_back({kind, origin, state, true});
  states_[{kind, origin}] = state;
  return {};
}

// A pair that was never set reads as Default, and looking it up adds nothing to the map.
WebViewPermissionState RecordingWebViewPermissions::permission_state(
    WebViewPermissionKind kind, const std::string& origin) const {
  std::lock_guard lock(mu_);
  auto it = states_.find({kind, origin});
  return it == states_.end() ? WebViewPermissionState::Default : it->second;
}

// Returns a copy made under the lock, so later calls do not change what the caller holds.
std::vector<RecordingWebViewPermissions::Call> RecordingWebViewPermissions::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Matches the exact origin text and affects later calls only; a second call for the same origin
// replaces the error.
void RecordingWebViewPermissions::fail_origin(std::string origin, std::string error) {
  std::lock_guard lock(mu_);
  failing_[std::move(origin)] = std::move(error);
}

namespace {

// Per app: the web view profiles by window label.
struct WebViewProfiles {
  // Guards the two containers below; each profile has its own mutex for its contents.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<RecordingWebViewPermissions>> profiles;
  std::set<std::string> unsupported;
};

// The lock shared by all apps makes "look, then add" one step, so two threads asking first cannot
// both register a set of profiles.
WebViewProfiles& profiles(const AppHandle& app) {
  static std::mutex add_mu;
  std::lock_guard lock(add_mu);
  if (auto* p = app.try_state<WebViewProfiles>()) return *p;
  app.manage(std::make_shared<WebViewProfiles>());
  return app.state<WebViewProfiles>();
}

}  // namespace

// The label is not checked against the app's windows, so a profile can be scripted before its
// window exists.
std::shared_ptr<RecordingWebViewPermissions> webview_permissions(const AppHandle& app,
                                                                 const std::string& label) {
  auto& p = profiles(app);
  std::lock_guard lock(p.mu);
  auto& slot = p.profiles[label];
  if (!slot) slot = std::make_shared<RecordingWebViewPermissions>();
  return slot;
}

void set_webview_permissions_unsupported(const AppHandle& app, const std::string& label,
                                         bool unsupported) {
  auto& p = profiles(app);
  std::lock_guard lock(p.mu);
  if (unsupported)
    p.unsupported.insert(label);
  else
    p.unsupported.erase(label);
}

Result<> with_webview(const AppHandle& app, const std::string& label,
                      std::function<void(WebViewAccess&)> job) {
  // Checked first, so an unknown label makes no profile.
  if (!app.window(label)) return fail("no window with label `" + label + "`");
  auto profile = webview_permissions(app, label);
  bool unsupported;
  {
    // The lock must end with this block: the job may run right below and call webview_permissions,
    // which takes the same mutex and would deadlock.
    auto& p = profiles(app);
    std::lock_guard lock(p.mu);
    unsupported = p.unsupported.count(label) > 0;
  }
  // The captured shared pointer keeps the profile alive until the job has run, since WebViewAccess
  // carries only a raw pointer. The `unsupported` flag is the one read at hand-over.
  auto run = [label, profile, unsupported, job = std::move(job)] {
    WebViewAccess access{label, unsupported ? nullptr : profile.get()};
    job(access);
  };
  // On the main thread the job has finished when this function returns; from elsewhere it is only
  // queued.
  if (app.on_main_thread())
    run();
  else
    app.post(std::move(run));
  return {};
}

}  // namespace tarvex::framework
