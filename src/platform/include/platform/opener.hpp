// Opening links and files with the system's default handler.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tarvex::platform {

// The system's handler. Called on the calling thread; returns once the handler was started.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<> open_url(const std::string& url) = 0;
  virtual Result<> open_path(const std::filesystem::path& path) = 0;
  // Shows the item selected in its folder (the folder itself where the system cannot select).
  virtual Result<> reveal(const std::filesystem::path& path) = 0;
};

}  // namespace tarvex::platform
