// What the HTTP module (libcurl) hands out through kHttpEntry; http_fetch.hpp is its face.
#pragma once

#include "framework/plugins/http_fetch.hpp"

namespace tarvex::framework {

struct HttpClient {
  std::optional<ParsedUrl> (*parse_url)(std::string_view url);
  Result<long> (*fetch)(const HttpFetch& fetch, TimeSource& time,
                        const std::atomic<bool>& cancelled, const std::string& user_agent);
};

inline constexpr const char* kHttpModule = "libtarvex_http.so";
inline constexpr const char* kHttpEntry = "tarvex_http_client";

}  // namespace tarvex::framework
