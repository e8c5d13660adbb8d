// Who may use the loopback host, judged from a request's head alone, before any body is read: one
// of each guarded header, our own Host, an Origin of ours, the browser's fetch metadata, and the
// per-launch token, in the "X-Tarvex-Token" header or as the path's first segments
// ("/t/<token>/..."); and the one-time launch addresses that lead a browser to the token.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/loopback_exchange.hpp"

namespace tarvex::framework {

struct AccessVerdict {
  enum class Kind {
    Refuse,  // `answer` says why
    Launch,  // a launch address's first use: `answer` is the page that moves on to the token
    Allow,   // `target` is the request's target after the token segments
  };
  Kind kind = Kind::Refuse;
  Answer answer;
  std::string target;
  bool header_token = false;  // the token came in the header (our shim's own fetches)
  // A used launch code came back, and the token was renewed: whoever else had it may hold
  // connections that must now be closed.
  bool renewed = false;
};

// Random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
// 16 to 256 characters of A-Z a-z 0-9 - _ . ~
bool valid_token_text(std::string_view token);

// Thread-safe. The token changes only when a used launch code comes back.
class AccessGate {
 public:
  AccessGate(std::uint16_t port, std::string token);

  AccessVerdict judge(const RequestHead& head);

  std::string token() const;
  bool token_matches(std::string_view candidate) const;
  const std::string& origin_ip() const { return origin_ip_; }      // "http://127.0.0.1:PORT"
  const std::string& origin_name() const { return origin_name_; }  // "http://localhost:PORT"
  bool allowed_origin(std::string_view origin) const;
  bool allowed_host(std::string_view host) const;

  // A new one-time code whose first use leads to `route` under the token; `on_taken` runs then.
  std::string add_launch(std::string route, std::function<void()> on_taken);

 private:
  enum class LaunchUse { First, Again, Unknown };
  LaunchUse take_launch(std::string_view code, std::string& route);
  AccessVerdict judge_launch(std::string_view target, bool is_get);

  struct Launch {
    std::string code;
    std::string route;
    std::function<void()> on_taken;
  };
  const std::uint16_t port_;
  const std::string origin_ip_;
  const std::string origin_name_;
  mutable std::mutex token_mu_;
  std::string token_;  // guarded by token_mu_
  std::mutex launch_mu_;
  std::vector<Launch> launches_;  // guarded by launch_mu_
  // Used codes: one coming back means someone else had it. Guarded by launch_mu_.
  std::vector<std::string> used_;
};

}  // namespace tarvex::framework
