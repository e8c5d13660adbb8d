// What every back-end's known folders share: the overrides read from the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.hpp"

namespace tarvex::platform {

// The variable's value; none when unset or empty.
std::optional<std::string> non_empty_env(const EnvLookup& env, std::string_view name);
// An explicit override (UTF-8): none when unset or empty, an error when not absolute.
Result<std::optional<std::filesystem::path>> folder_override(const EnvLookup& env,
                                                             std::string_view name);
// A path from UTF-8 text, whatever the system's narrow encoding.
inline std::filesystem::path path_of_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tarvex::platform
