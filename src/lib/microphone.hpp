// The microphone grant of the program's own pages: each web view's profile allows the microphone
// ahead of time for the origins our pages are served from, so dictation never prompts.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/webview_permissions.hpp"

namespace tarvex::lib {

// The origin the page host serves the program's own pages from, e.g. "http://127.0.0.1:41235".
// Set once the page host runs. Any thread.
void set_page_origin(const framework::AppHandle& app, std::string origin);

// The origins granted: the own pages' origin in its https form, then its http form. Nothing else:
// other local servers (development servers, any page on localhost) get no microphone.
std::vector<std::string> microphone_origins(const framework::AppHandle& app);

// Hands the grant to every web-view window; the per-window work runs later on the main thread.
// Error: "No webview windows found". Any thread but the main one (it does not wait for the work).
Result<> apply_microphone_permission(const framework::AppHandle& app);

// Inside one web view, on the main thread: allows the microphone for each origin; outcomes logged.
void allow_microphone_permission(framework::WebViewAccess& access,
                                 const std::vector<std::string>& origins, const std::string& label);

// One second from now, once: `apply_microphone_permission`, with its outcome logged.
void grant_microphone_at_startup(const framework::AppHandle& app);

}  // namespace tarvex::lib
