// The JSON types and the error values that cross module boundaries: a result or a plain message
// text.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

// The JSON types' members are compiled once, in the base library (json_plain.cpp and
// json_ordered.cpp), rather than in every file that uses them; small ones are still inlined.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;

namespace tarvex {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tarvex
