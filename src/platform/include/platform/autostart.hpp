// Starting a program when the user signs in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::platform {

struct AutostartEntry {
  std::string app_name;  // a plain name; it names the entry
  std::filesystem::path executable;
  std::vector<std::string> args;
};

// Where the system keeps sign-in starts. Blocks briefly on file or registry work.
// Errors: a name that is not plain (check_autostart_name), or the system's refusal.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<> enable(const AutostartEntry& entry) = 0;
  virtual Result<> disable(const std::string& app_name) = 0;
  // True only when the entry exists.
  virtual Result<bool> is_enabled(const std::string& app_name) = 0;
};

// The check of every back-end that keeps its starts by name in one place (the sim, the registry's
// Run key): a plain name, so outside input reaches only the one entry it names.
inline Result<> check_autostart_name(const std::string& app_name) {
  if (app_name.empty()) return fail("invalid application name for autostart: (empty)");
  if (app_name.find_first_of(std::string("\\\0", 2)) != std::string::npos)
    return fail("invalid application name for autostart: " + app_name);
  return {};
}

// What a Windows command line can hold as its program: the system reads the quoted name up to
// the next quote, with no escapes.
inline Result<> check_autostart_executable(const std::filesystem::path& executable) {
  const auto& text = executable.native();
  bool plain = !text.empty();
  for (auto c : text) plain = plain && c != '"' && c != 0;
  if (plain) return {};
  const auto utf8 = executable.u8string();
  return fail("invalid executable for autostart: " + std::string(utf8.begin(), utf8.end()));
}

}  // namespace tarvex::platform
