// The Linux back-end of sign-in starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/autostart.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::platform::posix {

// A Linux desktop: the entry "<app_name>.desktop" in the XDG autostart folder
// (<configuration folder>/autostart), written atomically.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::filesystem::path folder);
  // The autostart folder under the configuration folder, found at each call.
  explicit XdgAutostart(std::shared_ptr<const Folders> folders);
  Result<> enable(const AutostartEntry& entry) override;
  Result<> disable(const std::string& app_name) override;
  Result<bool> is_enabled(const std::string& app_name) override;
  Result<std::filesystem::path> entry_path(const std::string& app_name) const;

 private:
  std::function<Result<std::filesystem::path>()> folder_;
};

// One argument of a desktop entry's Exec line, quoted as the desktop entry rules ask.
std::string desktop_exec_argument(const std::string& arg);

}  // namespace tarvex::platform::posix
