// The microphone grant of the program's own pages.
#include "lib/microphone.hpp"

#include <chrono>
#include <mutex>

#include "lib/logs.hpp"

namespace tarvex::lib {

namespace {

// The application finds managed state by its type, so the origin gets a type of its own instead of
// being stored as a plain string.
struct PageOrigin {
  std::mutex mu;
  std::string origin;  // guarded by mu
};

// Finds the state or adds it. The static mutex makes the look-up and the add one step; without it
// two threads could both find nothing and both add a state. It is released on return, so the
// origin itself still needs the state's own `mu`.
PageOrigin& page_origin_state(const framework::AppHandle& app) {
  static std::mutex add_mu;
  std::lock_guard lock(add_mu);
  if (auto* p = app.try_state<PageOrigin>()) return *p;
  app.manage(std::make_shared<PageOrigin>());
  return app.state<PageOrigin>();
}

}  // namespace

void set_page_origin(const framework::AppHandle& app, std::string origin) {
  auto& state = page_origin_state(app);
  std::lock_guard lock(state.mu);
  state.origin = std::move(origin);
}

std::vector<std::string> microphone_origins(const framework::AppHandle& app) {
  std::string origin;
  if (auto* state = app.try_state<PageOrigin>()) {
    std::lock_guard lock(state->mu);
    origin = state->origin;
  }
  // Covers both a state never added and an origin set to empty text; going on would produce the
  // bare schemes as origins.
  if (origin.empty()) return {};
  std::string host = origin;
  // Only a scheme at the very start is cut, and at most one. Text without either scheme is taken
  // whole as the host, and a port stays part of it.
  for (const char* scheme : {"https://", "http://"}) {
    if (host.rfind(scheme, 0) == 0) {
      host.erase(0, std::char_traits<char>::length(scheme));
      break;
    }
  }
  return {"https://" + host, "http://" + host};
}

// Success means the work was handed out, not that a grant took effect: only the lack of windows is
// returned as an error, while failures in single windows are logged and the loop goes on.
Result<> apply_microphone_permission(const framework::AppHandle& app) {
  framework::log_info(kRootTarget,
                      "🎤 PERMISSION: Attempting to auto-grant microphone permission...");
  const auto windows = app.windows();
  if (windows.empty()) {
    framework::log_error(kRootTarget, "🎤 PERMISSION: No webview windows found");
    return fail("No webview windows found");
  }
  const std::vector<std::string> origins = microphone_origins(app);
  for (const auto& window : windows) {
    const std::string label = window.label();
    framework::log_info(kRootTarget,
                        "🎤 PERMISSION: Applying microphone permission for window: " + label);
    // The origins and label are captured by value because the callback can run after this function
    // has returned.
    auto handed =
        framework::with_webview(app, label, [origins, label](framework::WebViewAccess& access) {
          allow_microphone_permission(access, origins, label);
        });
    if (!handed) {
      framework::log_error(
          kRootTarget, "🎤 PERMISSION: ❌ with_webview failed for " + label + ": " + handed.error());
    }
  }
  return {};
}

void allow_microphone_permission(framework::WebViewAccess& access,
                                 const std::vector<std::string>& origins,
                                 const std::string& label) {
  if (!access.permissions) {
    // A runtime without the profile's permission interface: the pages will ask the user instead.
    framework::log_error(kRootTarget,
                         "🎤 PERMISSION: ❌ Profile permissions unavailable in window " + label);
    return;
  }
  if (origins.empty()) {
    framework::log_error(
        kRootTarget,
        "🎤 PERMISSION: ❌ The origin of the program's pages is not known in window " + label);
    return;
  }
  // Each origin is tried on its own, so a refused https form does not keep the http form from
  // being allowed.
  for (const auto& origin : origins) {
    auto set =
        access.permissions->set_permission_state(framework::WebViewPermissionKind::Microphone,
                                                 origin, framework::WebViewPermissionState::Allow);
    if (set) {
      framework::log_info(kRootTarget,
                          "🎤 PERMISSION: ✅ Allowed mic for " + origin + " in window " + label);
    } else {
      framework::log_error(kRootTarget, "🎤 PERMISSION: ❌ Failed to allow mic for " + origin +
                                            " in window " + label + ": " + set.error());
    }
  }
}

void grant_microphone_at_startup(const framework::AppHandle& app) {
  // The runtime belongs to the application: the timer keeps it only weakly.
  const framework::WeakApp weak(app);
  app.runtime().after(std::chrono::seconds(1), [weak] {
    // Inside the timer `app` is the locked handle, hiding the parameter. It is null once the
    // application is gone, and then nothing is done or logged.
    auto app = weak.lock();
    if (!app) return;
    if (auto applied = apply_microphone_permission(*app); applied) {
      framework::log_info(kRootTarget, "Microphone permission auto-grant completed");
    } else {
      framework::log_error(kRootTarget,
                           "Failed to auto-grant microphone permission: " + applied.error());
    }
  });
}

}  // namespace tarvex::lib
