// The HTTP client's face: the module that holds it is loaded at the first address read or request
// made. A module that cannot be loaded fails each request with the loader's reason.
#include "framework/plugins/http_fetch.hpp"

#include <cstdio>

#include "framework/blocking.hpp"
#include "framework/plugins/http_client.hpp"
#include "platform/program_module.hpp"

namespace tarvex::framework {
namespace {

const Result<const HttpClient*>& http_client() {
  static const Result<const HttpClient*> client = [] {
    auto table = platform::program_module_table<HttpClient>(kHttpModule, kHttpEntry);
    if (table) return table;
    std::fprintf(stderr, "tarvex: the HTTP client cannot be loaded: %s\n", table.error().c_str());
    return Result<const HttpClient*>(
        fail("network error: the HTTP client cannot be loaded: " + table.error()));
  }();
  return client;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  const auto& client = http_client();
  return client ? (*client)->parse_url(url) : std::nullopt;
}

Result<long> run_http_fetch(const HttpFetch& fetch, TimeSource& time,
                            const std::atomic<bool>& cancelled, const std::string& user_agent) {
  ScopedBlockingCall blocking("an HTTP request");
  const auto& client = http_client();
  if (!client) return fail(client.error());
  return (*client)->fetch(fetch, time, cancelled, user_agent);
}

}  // namespace tarvex::framework
