// The simulated desktop's page on the loopback host: the desktop live (monitors, taskbar, every
// window, the tray, the clipboard) and the user's keyboard and mouse on it. Only back-ends that
// simulate the desktop have it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/host_routes.hpp"

namespace tarvex::framework {

// Under this prefix: the page ("desktop/index.html" of the embedded pages, with the pages'
// other files beside it) and its calls: GET api/state, GET api/events (a stream that says
// {"changed": true} after every change), POST api/act (one action; answers the new state).
inline constexpr const char* kDesktopPrefix = "/sim/";

// The route, or nothing when the app's desktop is a real one.
std::optional<HostRoute> desktop_page_route(const AppHandle& app);

// The page's address on the host at `port` with the launch `token`.
std::string desktop_page_url(std::uint16_t port, const std::string& token);
// Its route on the host, without address or token ("/sim/desktop/index.html").
std::string desktop_page_route_path();

}  // namespace tarvex::framework
