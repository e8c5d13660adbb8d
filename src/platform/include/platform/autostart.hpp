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
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<> enable(const AutostartEntry& entry) = 0;
  virtual Result<> disable(const std::string& app_name) = 0;
  virtual Result<bool> is_enabled(const std::string& app_name) = 0;
};

}  // namespace tarvex::platform
