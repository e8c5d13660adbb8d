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
  // Keys are checked by a pass of their own: the parser's callback form looks through an
  // object's parent at every object's end, which makes a long array of records quadratic.
  struct KeyCheck : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string, std::less<>>> open;
    std::string repeated;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      open.emplace_back();
      return true;
    }
    bool key(string_t& k) override {
      if (!open.empty() && !open.back().insert(k).second && repeated.empty()) repeated = k;
      return true;
    }
    bool end_object() override {
      if (!open.empty()) open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } check;
  if (!Json::sax_parse(text, &check, nlohmann::detail::input_format_t::json, true, false))
    return refuse(JsonFault::NotJson, "invalid JSON");
  if (!check.repeated.empty())
    return refuse(JsonFault::DuplicateKey, "duplicate field `" + check.repeated + "`");
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return refuse(JsonFault::NotJson, "invalid JSON");
  return value;
}

}  // namespace tarvex
