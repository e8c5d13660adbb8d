// A window's web view as native code reaches it: its profile's permission states (set ahead so the
// runtime never prompts) and the hand-over of work to the main thread. The sim records every call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

enum class WebViewPermissionKind {
  Microphone,
  Camera,
  Geolocation,
  Notifications,
  ClipboardRead,
  OtherSensors
};
enum class WebViewPermissionState { Default, Allow, Deny };

std::string_view permission_kind_name(WebViewPermissionKind kind);  // "microphone", ...

// The profile permission hook. Main thread only.
class WebViewPermissions {
 public:
  virtual ~WebViewPermissions() = default;
  // Error: the runtime refused this origin or kind.
  virtual Result<> set_permission_state(WebViewPermissionKind kind, const std::string& origin,
                                        WebViewPermissionState state) = 0;
  virtual WebViewPermissionState permission_state(WebViewPermissionKind kind,
                                                  const std::string& origin) const = 0;
};

// The sim's web view profile: keeps the states and the calls in order; origins can be made to
// fail.
class RecordingWebViewPermissions final : public WebViewPermissions {
 public:
  struct Call {
    WebViewPermissionKind kind;
    std::string origin;
    WebViewPermissionState state;
    bool ok;
  };
  Result<> set_permission_state(WebViewPermissionKind kind, const std::string& origin,
                                WebViewPermissionState state) override;
  WebViewPermissionState permission_state(WebViewPermissionKind kind,
                                          const std::string& origin) const override;
  std::vector<Call> calls() const;
  void fail_origin(std::string origin, std::string error);

 private:
  mutable std::mutex mu_;
  std::map<std::pair<WebViewPermissionKind, std::string>, WebViewPermissionState> states_;
  std::map<std::string, std::string> failing_;
  std::vector<Call> calls_;
};

// What a job handed to a window's web view gets.
struct WebViewAccess {
  std::string label;
  // Null where the runtime offers no profile permission interface.
  WebViewPermissions* permissions = nullptr;
};

// Hands `job` to the web view of window `label`; it runs later on the main thread (at once when
// called there). Error: no window with that label (the job never runs).
Result<> with_webview(const AppHandle& app, const std::string& label,
                      std::function<void(WebViewAccess&)> job);

// The sim profile of a window's web view, made on first use (tests read and script it).
std::shared_ptr<RecordingWebViewPermissions> webview_permissions(const AppHandle& app,
                                                                 const std::string& label);
// Makes the window's web view lack the permission interface (a runtime without it).
void set_webview_permissions_unsupported(const AppHandle& app, const std::string& label,
                                         bool unsupported);

}  // namespace tarvex::framework
