// The sim back-end of the opener.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace tarvex::platform::sim {

// The sim back-end: records every call it does not refuse; can be told to fail.
class RecordingOpener final : public Opener {
 public:
  struct Call {
    std::string kind;  // "url", "path" or "reveal"
    std::string target;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls() const;
  void fail_with(std::optional<std::string> error);  // every later call fails with it
  // Runs after every recorded call, with no lock held.
  void set_on_change(std::function<void()> changed);

  Result<> open_url(const std::string& url) override;
  Result<> open_path(const std::filesystem::path& path) override;
  Result<> reveal(const std::filesystem::path& path) override;

 private:
  Result<> record(std::string kind, std::string target);
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::optional<std::string> error_;
  std::function<void()> on_change_;
};

}  // namespace tarvex::platform::sim
