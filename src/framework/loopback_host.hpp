// The loopback HTTP host: serves each window's page to a real browser on 127.0.0.1 and carries
// invoke and events for it. Every request needs the per-launch token, in the "X-Tarvex-Token"
// header or as the path's first segments ("/t/<token>/..."); Host and Origin are checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/host_routes.hpp"

namespace tarvex::framework {

struct LoopbackOptions {
  std::uint16_t port = 0;                  // 0: a free port
  std::size_t max_body_bytes = 64u << 20;  // larger bodies get 413
  std::string token;                       // empty: a fresh random token
  std::vector<HostRoute> routes;           // tried before the window routes, first match wins
  // From waiting for a request (a new connection, or an idle kept-alive one) until its headers
  // are in; past it the connection is closed.
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds body_timeout{60000};  // reading a body that the token let in
  // Open connections at most; when full, the oldest that never carried the token is closed.
  std::size_t max_connections = 512;
  // Called with the new token when a used launch code came back (someone else saw it): every
  // connection is closed then, and only the new token opens anything. On a host thread.
  std::function<void(const std::string& token)> on_token_renewed;
};

class LoopbackHost {
 public:
  static Result<std::unique_ptr<LoopbackHost>> start(AppHandle app, LoopbackOptions options = {});
  virtual ~LoopbackHost() = default;
  virtual std::uint16_t port() const = 0;
  virtual std::string token() const = 0;
  // The address of the window's page with the token, e.g.
  // "http://127.0.0.1:PORT/t/<token>/w/main/index.html".
  virtual std::string window_url(const std::string& label) const = 0;
  // A one-time address without the token, for a browser: its first GET answers a page that goes
  // on to `route` ("/sim/desktop/index.html") under the token, and `on_taken` runs; after that it
  // is refused, and a second use renews the token. It belongs in a file only the user can read,
  // never on a command line.
  virtual std::string launch_url(const std::string& route, std::function<void()> on_taken = {}) = 0;
  virtual void stop() = 0;
};

}  // namespace tarvex::framework
