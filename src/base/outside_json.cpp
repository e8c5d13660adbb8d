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
  // The tree is built and its keys checked in one pass of our own: the parser's callback form
  // looks through an object's parent at every object's end, which makes a long array of records
  // quadratic.
  struct UniqueKeyTree : nlohmann::detail::json_sax_dom_parser<Json> {
    using json_sax_dom_parser::json_sax_dom_parser;
    std::vector<std::set<std::string, std::less<>>> open;
    std::string repeated;
    bool start_object(std::size_t n) {
      open.emplace_back();
      return json_sax_dom_parser::start_object(n);
    }
    bool key(string_t& k) {
      if (!open.empty() && !open.back().insert(k).second && repeated.empty()) repeated = k;
      return json_sax_dom_parser::key(k);
    }
    bool end_object() {
      if (!open.empty()) open.pop_back();
      return json_sax_dom_parser::end_object();
    }
  };
  Json value;
  UniqueKeyTree tree(value, /*allow_exceptions=*/false);
  if (!Json::sax_parse(text, &tree, nlohmann::detail::input_format_t::json, true, false) ||
      tree.is_errored())
    return refuse(JsonFault::NotJson, "invalid JSON");
  if (!tree.repeated.empty())
    return refuse(JsonFault::DuplicateKey, "duplicate field `" + tree.repeated + "`");
  return value;
}

}  // namespace tarvex
