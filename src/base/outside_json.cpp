// The parser of outside JSON, compiled here once rather than in every file that reads some.
#include "base/outside_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace tarvex {

Result<Json> parse_outside_json(std::string_view text, std::size_t limit) {
  if (!json_depth_within(text, limit))
    return fail("JSON nested deeper than " + std::to_string(limit) + " levels");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::expected<Json, JsonFailure> parse_json_unique_keys(std::string_view text) {
  auto refuse = [](JsonFault kind, std::string message) {
    return std::unexpected(JsonFailure{kind, std::move(message)});
  };
  if (!json_depth_within(text))
    return refuse(JsonFault::TooDeep,
                  "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  std::vector<std::set<std::string>> keys;
  std::string repeated;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == Json::parse_event_t::key && !keys.empty() &&
               !keys.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  Json value = Json::parse(text, callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return refuse(JsonFault::NotJson, "invalid JSON");
  if (!repeated.empty())
    return refuse(JsonFault::DuplicateKey, "duplicate field `" + repeated + "`");
  return value;
}

}  // namespace tarvex
