// The shortcuts' commands: the set in force, and replacing it.
#pragma once

#include <span>

#include "framework/command.hpp"
#include "shortcuts/shortcut_config.hpp"

namespace tarvex::framework {

template <>
struct Arg<shortcuts::AppShortcuts> {
  static constexpr std::string_view kType = "Record<string, string> | string[]";
  static constexpr bool kOptional = false;
  static Result<shortcuts::AppShortcuts> take(const Request& request, std::string_view key);
};

}  // namespace tarvex::framework

namespace tarvex::shortcuts {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::shortcuts
