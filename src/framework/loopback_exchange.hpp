// The two shapes the loopback host's parts share: what they read of a request's head, and the
// answer a part gives for the connection to write. Neither knows the HTTP library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

// The path segments before the token ("/t/<token>/...") and before a one-time launch code.
inline constexpr std::string_view kTokenPathPrefix = "/t/";
inline constexpr std::string_view kLaunchPathPrefix = "/launch/";

// JSON as the pages get it: invalid UTF-8 replaced rather than refused.
inline std::string dump_page_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A request's method, target and header fields. The connection implements it over its parser;
// tests fill a table. Header names are matched without regard to case.
class RequestHead {
 public:
  virtual ~RequestHead() = default;
  virtual std::string_view method() const = 0;  // "GET", "POST", ...
  virtual std::string_view target() const = 0;  // as requested
  virtual std::size_t count(std::string_view name) const = 0;
  // The first value, as sent.
  virtual std::optional<std::string_view> field(std::string_view name) const = 0;
  // Every field in order.
  virtual void each(const std::function<void(std::string_view, std::string_view)>& f) const = 0;
};

// One answer. The connection adds its own headers (server, no-store, nosniff, referrer policy),
// the length, and keep-alive as the request asked unless `close` is set.
struct Answer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A scheme's answer may come as its own bytes then shared ones, or piece by piece.
  std::vector<std::uint8_t> own;
  std::optional<SharedBytes> shared;
  std::optional<BodySource> source;
  bool close = false;
};

inline Answer text_answer(int status, std::string text) {
  Answer a;
  a.status = status;
  a.body = std::move(text);
  return a;
}

}  // namespace tarvex::framework
