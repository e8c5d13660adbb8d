// Outside JSON: what each refusal is, since callers branch on its kind.
#include "base/outside_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvex {
namespace {

TEST(OutsideJson, UniqueKeyParsingTellsEachRefusalByItsKind) {
  const std::string deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  struct Case {
    std::string text;
    std::optional<JsonFault> fault;  // none: accepted
    std::string message;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": {"a": 2}})", std::nullopt, ""},  // the same key in another object
      {R"({"a": 1, "a": 2})", JsonFault::DuplicateKey, "duplicate field `a`"},
      {R"([{"x": {"y": 1, "y": 2}}])", JsonFault::DuplicateKey, "duplicate field `y`"},
      {R"({"a": )", JsonFault::NotJson, "invalid JSON"},
      {"", JsonFault::NotJson, "invalid JSON"},
      {deep, JsonFault::TooDeep, "JSON nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto value = parse_json_unique_keys(c.text);
    ASSERT_EQ(value.has_value(), !c.fault.has_value());
    if (!c.fault) continue;
    EXPECT_EQ(value.error().kind, *c.fault);
    EXPECT_EQ(value.error().message, c.message);
  }
}

}  // namespace
}  // namespace tarvex
