// The sim back-end of sign-in starts.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace tarvex::platform::sim {

// The entries live in the simulated system, so a run on the sim never adds a start to the host's
// own sign-in. Thread-safe.
class SimAutostart final : public Autostart {
 public:
  std::vector<AutostartEntry> entries() const;
  // Runs after every change, with no lock held.
  void set_on_change(std::function<void()> changed);

  Result<> enable(const AutostartEntry& entry) override;
  Result<> disable(const std::string& app_name) override;
  Result<bool> is_enabled(const std::string& app_name) override;

 private:
  void changed();
  // Names compare without case, as the registry's do.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  mutable std::mutex mu_;
  std::map<std::string, AutostartEntry, NoCase> entries_;
  std::function<void()> on_change_;
};

}  // namespace tarvex::platform::sim
