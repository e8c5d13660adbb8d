// Tests of the answer check: which values each form of a declared type accepts and refuses.
#include "framework/answer_shape.hpp"

#include <gtest/gtest.h>

namespace tarvex::framework {
namespace {

// Feeds check_answer pairs of a declared type and a JSON value and compares only whether each was
// accepted, then pins the exact error of one nested mismatch and the refusal of unreadable types.
// The accepting and refusing cases form a table, so a new form of type is covered by adding rows.
TEST(AnswerShape, AcceptsWhatTheTypeSaysAndNothingElse) {
  const char* const kRecord = "{ id: string; size?: number; tags: string[]; at: string | null }";
  struct Case {
    const char* type;
    Json value;
    bool ok;
  };
  const Case cases[] = {
      {"string", "x", true},
      {"string", 1, false},
      {"number", 1.5, true},
      {"number", "1", false},
      {"boolean", false, true},
      {"null", nullptr, true},
      {"null", Json::object(), false},
      {"unknown", {{"any", {1, "x"}}}, true},
      {"\"a\" | \"b\"", "b", true},
      {"\"a\" | \"b\"", "c", false},
      {"[number, number]", {1, 2}, true},
      {"[number, number]", {1, 2, 3}, false},
      {"[number, number]", {1, "2"}, false},
      {"Record<string, string>", {{"a", "x"}, {"b", "y"}}, true},
      {"Record<string, string>", {{"a", 1}}, false},
      {kRecord, {{"id", "s1"}, {"tags", {"a"}}, {"at", nullptr}}, true},
      {kRecord, {{"id", "s1"}, {"size", 3}, {"tags", Json::array()}, {"at", "t"}}, true},
      // A required key missing, an optional one of the wrong type, a key nobody declared.
      {kRecord, {{"id", "s1"}, {"tags", Json::array()}}, false},
      {kRecord, {{"id", "s1"}, {"size", "3"}, {"tags", Json::array()}, {"at", nullptr}}, false},
      {kRecord, {{"id", "s1"}, {"tags", Json::array()}, {"at", nullptr}, {"extra", 1}}, false},
      {kRecord, {{"id", "s1"}, {"tags", {1}}, {"at", nullptr}}, false},
      {"({ a: number } | null)[]", {{{"a", 1}}, nullptr}, true},
      {"({ a: number } | null)[]", {{{"a", 1}}, 2}, false},
      {"{ a: { b: \"x\"[] } }", {{"a", {{"b", {"x", "x"}}}}}, true},
      {"{ a: { b: \"x\"[] } }", {{"a", {{"b", {"x", "y"}}}}}, false},
  };
  for (const Case& c : cases) {
    auto checked = check_answer(c.type, c.value);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message tells
    // which row it was.
    EXPECT_EQ(checked.has_value(), c.ok)
        << c.type << " with " << c.value.dump() << ": " << (checked ? "" : checked.error());
  }
}

TEST(AnswerShape, NamesWhereTheValueDiffersAndRefusesUnreadableTypes) {
  auto checked =
      check_answer("{ items: { id: string }[] }", {{"items", {{{"id", "a"}}, {{"id", 2}}}}});
  ASSERT_FALSE(checked);
  // The path grows from an empty root: `.items`, then `[1]` for the second element, then `.id`.
  EXPECT_EQ(checked.error(), ".items[1].id is 2, not a string");
  // A misspelt word, a missing brace, a missing colon, a Record key other than string and empty
  // text each fail while the type is read, before the value is looked at.
  for (const char* type : {"strin", "{ a: number", "{ a number }", "Record<number, string>", ""}) {
    EXPECT_FALSE(check_answer(type, nullptr)) << type;
  }
}

}  // namespace
}  // namespace tarvex::framework
