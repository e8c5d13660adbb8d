// Parsing JSON that comes from outside the program (pages, peers, servers, files others may have
// written): nesting past a fixed depth is refused before anything builds or walks the value, since
// serialising, comparing and destroying a value all recurse once per level.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "base/result.hpp"

namespace tarvex {

// Deep enough for every document of ours and of our peers; shallow enough for any stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// True when no array or object in `text` is nested deeper than `limit`. A linear scan that
// understands strings; it says nothing about whether `text` is otherwise valid.
inline bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The value of `text`, or why it is refused: "JSON nested deeper than 128 levels", or the
// parser's own message for text that is not JSON.
Result<Json> parse_outside_json(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Why a text was refused as JSON.
enum class JsonFault { TooDeep, NotJson, DuplicateKey };
using JsonFailure = Failure<JsonFault>;

// The same, refusing an object that names a key twice (the plain parser keeps the last one):
// "duplicate field `<key>`"; text that is not JSON is "invalid JSON".
std::expected<Json, JsonFailure> parse_json_unique_keys(std::string_view text);

}  // namespace tarvex
