// The program's one HTTP client: a GET or a multipart POST whose body is handed over
// piece by piece, with connect, total and stall deadlines on the injectable time source.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace tarvex::framework {

// One part of a multipart form, sent in the order given.
struct HttpPart {
  std::string name;
  std::string value;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct HttpFetch {
  std::string url;
  std::vector<std::string> headers;
  bool insecure_ok = false;    // plain http allowed, for the request and its redirects
  bool fail_on_error = false;  // status 400 and above is an error before any body arrives
  Duration connect{};          // zero: the client's own default
  Duration total{};            // zero: unbounded
  Duration stall{};            // zero: unbounded
  // Not empty: a POST of multipart/form-data with these parts; else a GET.
  std::vector<HttpPart> multipart;
  // Set (and no parts): a POST of these bytes; give their Content-Type in `headers`.
  std::optional<std::string> body;
  // Before the first piece of the body: status and announced length.
  std::function<Result<>(long status, std::optional<std::uint64_t> length)> on_start;
  std::function<Result<>(std::string_view piece)> on_data;
  // When set, receives the final answer's reason phrase ("Not Found").
  std::string* reason = nullptr;
  // When set, asked before each request goes out, the first and every redirect's, with its address
  // and the IP address connected to; an error ends the transfer with that error.
  std::function<Result<>(std::string_view url, std::string_view peer_ip)> check_request;
};

// An address as the client reads it: scheme and host lower-cased (an IPv6 host in brackets), and
// whether it names a user or password. Nothing when it is no URL.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  bool has_credentials = false;
};
std::optional<ParsedUrl> parse_url(std::string_view url);

// Runs one request on the calling thread, blocking until it ends. The final status, or an error:
// "network error: <reason>", "network timeout: <reason>", or the first error a callback returned
// (which ends the transfer). `cancelled` is looked at between pieces.
Result<long> run_http_fetch(const HttpFetch& fetch, TimeSource& time,
                            const std::atomic<bool>& cancelled, const std::string& user_agent);

}  // namespace tarvex::framework
