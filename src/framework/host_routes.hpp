// Extra routes on the loopback host, for pages that are not windows of the program (the
// simulated desktop). They pass the same token, Host and Origin checks as every request.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/ipc.hpp"

namespace tarvex::framework {

// The path segments that carry the token in the pages' addresses; everything after them is the
// route ("/t/<token>/w/main/index.html" is "/w/main/index.html").
inline std::string token_path(const std::string& token) {
  return "/t/" + token;
}

struct HostRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // as requested, not decoded, without the query; starts with the prefix
  std::string query;   // after "?", not decoded
  Headers headers;
  std::string body;
};

// Pushes one chunk of an event stream ("data: ...\n\n"). Thread-safe, never blocks; does nothing
// once the stream has closed.
using StreamPush = std::function<void(std::string chunk)>;

struct HostResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the answer is an event stream: the host sends its head, then calls this once with
  // the stream's push; the function it returns runs once when the stream closes.
  std::function<std::function<void()>(StreamPush push)> stream;
};

// Requests whose path starts with `prefix` go to `handle`, on a thread of the host; it must not
// block for long.
struct HostRoute {
  std::string prefix;
  std::function<HostResponse(const HostRequest&)> handle;
};

}  // namespace tarvex::framework
