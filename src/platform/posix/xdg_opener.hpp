// The Linux back-end of the opener.
#pragma once

#include <filesystem>
#include <string>

#include "platform/opener.hpp"

namespace tarvex::platform::posix {

// A Linux desktop: hands the target to `xdg-open` (no shell; the target is one argument).
// Refuses regular files with an execute bit, which a desktop might run.
class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(std::filesystem::path program = "xdg-open") : program_(std::move(program)) {}
  Result<> open_url(const std::string& url) override;
  Result<> open_path(const std::filesystem::path& path) override;
  Result<> reveal(const std::filesystem::path& path) override;

 private:
  Result<> run(const std::string& target);
  std::filesystem::path program_;
};

}  // namespace tarvex::platform::posix
