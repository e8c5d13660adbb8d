// The loopback host's access checks and its one-time launch addresses.
#include "framework/loopback_access.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/text.hpp"
#include "framework/host_routes.hpp"

namespace tarvex::framework {
namespace {

using base::iequals;
using base::trim;

constexpr std::string_view kTokenHeader = "X-Tarvex-Token";

bool same_code(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

AccessVerdict refused(int status, std::string text) {
  AccessVerdict v;
  v.answer = text_answer(status, std::move(text));
  return v;
}

// What a launch address answers: a page that goes on to `target` (a path of ours) at once. As it
// is our own page that moves on, the browser makes that request same-origin.
std::string launch_forward_page(const std::string& target) {
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         target + "\"><title>Tarvex</title>";
}

}  // namespace

std::string random_hex(std::size_t bytes_wanted) {
  std::vector<unsigned char> bytes(bytes_wanted);
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

bool valid_token_text(std::string_view token) {
  if (token.size() < 16 || token.size() > 256) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_' || c == '.' || c == '~';
  });
}

AccessGate::AccessGate(std::uint16_t port, std::string token)
    : port_(port),
      origin_ip_("http://127.0.0.1:" + std::to_string(port)),
      origin_name_("http://localhost:" + std::to_string(port)),
      token_(std::move(token)) {}

std::string AccessGate::token() const {
  std::lock_guard lock(token_mu_);
  return token_;
}

bool AccessGate::token_matches(std::string_view candidate) const {
  std::lock_guard lock(token_mu_);
  return same_code(candidate, token_);
}

bool AccessGate::allowed_origin(std::string_view origin) const {
  return iequals(origin, origin_ip_) || iequals(origin, origin_name_);
}

bool AccessGate::allowed_host(std::string_view host) const {
  const auto port_text = ":" + std::to_string(port_);
  return iequals(host, "127.0.0.1" + port_text) || iequals(host, "localhost" + port_text);
}

std::string AccessGate::add_launch(std::string route, std::function<void()> on_taken) {
  std::string code = random_hex(32);
  std::lock_guard lock(launch_mu_);
  launches_.push_back({code, std::move(route), std::move(on_taken)});
  return code;
}

AccessGate::LaunchUse AccessGate::take_launch(std::string_view code, std::string& route) {
  std::function<void()> taken;
  {
    std::lock_guard lock(launch_mu_);
    for (const auto& seen : used_)
      if (same_code(seen, code)) return LaunchUse::Again;
    auto it = std::find_if(launches_.begin(), launches_.end(),
                           [&](const Launch& l) { return same_code(l.code, code); });
    if (it == launches_.end()) return LaunchUse::Unknown;
    route = std::move(it->route);
    taken = std::move(it->on_taken);
    used_.push_back(std::move(it->code));
    launches_.erase(it);
  }
  if (taken) taken();
  return LaunchUse::First;
}

// A launch address is opened from a local file the program wrote (so the browser's command line
// shows only that file's path): the browser calls it cross-site. A code that comes back was seen
// by someone else, who may have got in first: the token is renewed, which shuts them out.
AccessVerdict AccessGate::judge_launch(std::string_view target, bool is_get) {
  if (!is_get) return refused(405, "Method not allowed: use GET");
  auto code = target.substr(kLaunchPathPrefix.size());
  code = code.substr(0, code.find_first_of("/?#"));
  std::string route;
  const auto use = take_launch(code, route);
  if (use != LaunchUse::First) {
    auto v = refused(403,
                     "Forbidden: this launch address was used already; open the desktop address "
                     "the program printed");
    if (use == LaunchUse::Again) {
      std::lock_guard lock(token_mu_);
      token_ = random_hex(32);
      v.renewed = true;
    }
    return v;
  }
  AccessVerdict v;
  v.kind = AccessVerdict::Kind::Launch;
  v.answer.content_type = "text/html; charset=utf-8";
  v.answer.headers = {{"Content-Security-Policy", "default-src 'none'"},
                      {"Referrer-Policy", "no-referrer"}};
  v.answer.body = launch_forward_page(token_path(token()) + route);
  return v;
}

AccessVerdict AccessGate::judge(const RequestHead& head) {
  auto field = [&](std::string_view name) { return trim(head.field(name).value_or("")); };
  // One of each: a second copy would let a check read one value and a later reader another.
  for (auto name :
       {std::string_view("Host"), std::string_view("Origin"), std::string_view("Sec-Fetch-Site"),
        kTokenHeader, std::string_view("Transfer-Encoding")}) {
    if (head.count(name) > 1)
      return refused(400, "Bad request: more than one " + std::string(name) + " header");
  }
  if (auto te = head.field("Transfer-Encoding"); te && !iequals(trim(*te), "chunked"))
    return refused(400, "Bad request: unsupported Transfer-Encoding");
  if (!allowed_host(field("Host"))) return refused(403, "Forbidden: unexpected Host header");
  const auto origin = head.field("Origin");
  if (origin && !allowed_origin(trim(*origin))) return refused(403, "Forbidden: foreign Origin");

  const bool is_get = head.method() == "GET";
  std::string_view target = head.target();
  if (target.starts_with(kLaunchPathPrefix)) return judge_launch(target, is_get);

  // Browsers say where a request comes from: only our own pages and typed addresses pass.
  if (auto site = head.field("Sec-Fetch-Site")) {
    if (!iequals(trim(*site), "same-origin") && !iequals(trim(*site), "none"))
      return refused(403, "Forbidden: cross-site request");
  }

  // Token: the header (our shim's fetches) or the first segments of the path
  // ("/t/<token>/..."), which the pages' relative addresses carry to every sub-resource and the
  // event stream. No cookie: cookies ignore the port, so every local server would get it.
  AccessVerdict v;
  bool token_ok = false;
  if (auto given = head.field(kTokenHeader))
    v.header_token = token_ok = token_matches(trim(*given));
  if (target.starts_with(kTokenPathPrefix)) {
    auto rest = target.substr(kTokenPathPrefix.size());
    auto end = rest.find_first_of("/?");
    if (!token_ok) token_ok = token_matches(rest.substr(0, end));
    target = end == std::string_view::npos || rest[end] != '/' ? std::string_view("/")
                                                               : rest.substr(end);
  }
  if (!token_ok) return refused(403, "Forbidden: missing or wrong token");
  if (!is_get && !origin && !v.header_token) {
    return refused(
        403, "Forbidden: a request that changes something needs an Origin or the token header");
  }
  v.kind = AccessVerdict::Kind::Allow;
  v.target.assign(target);
  return v;
}

}  // namespace tarvex::framework
