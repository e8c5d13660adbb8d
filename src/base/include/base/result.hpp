// The JSON types and the error values that cross module boundaries: a result or a plain message
// text.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarvex {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tarvex
