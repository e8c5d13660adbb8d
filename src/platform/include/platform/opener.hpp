// Opening links and files with the system's default handler.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tarvex::platform {

// The system's handler. Called on the calling thread; returns once the handler was started.
// Errors: a refused link, a missing path, or the system's refusal.
class Opener {
 public:
  virtual ~Opener() = default;
  // Only http, https and mailto links: any other scheme could start whatever program claims it.
  virtual Result<> open_url(const std::string& url) = 0;
  virtual Result<> open_path(const std::filesystem::path& path) = 0;
  // Shows the item selected in its folder (the folder itself where the system cannot select).
  virtual Result<> reveal(const std::filesystem::path& path) = 0;
};

// The check every back-end's open_url makes first: the scheme (any case) is one of the links a
// page may hand on (http, https, mailto, tel), never one that starts some other handler.
inline Result<> check_openable_url(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") return {};
  return fail("refusing to open url " + url +
              ": only http, https, mailto and tel links are opened");
}

}  // namespace tarvex::platform
