// Processes that hand every call to another (the system's unless given), for a test that replaces
// only the calls it watches or fakes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace tarvex::platform::testing {

// Each override passes its arguments to one shared target and returns that target's result
// unchanged, errors included. A subclass overrides the calls it cares about and leaves the rest to
// the base. The target knows nothing of the subclass, so calls it makes on itself do not reach
// those overrides.
class ForwardingProcesses : public Processes {
 public:
  // The target must not be null, since every method dereferences it unchecked. The default is
  // evaluated at each construction that omits the argument.
  explicit ForwardingProcesses(std::shared_ptr<Processes> target = make_system_processes())
      : target_(std::move(target)) {}

  Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options) override {
    return target_->spawn(options);
  }
  Result<std::shared_ptr<KillOnCloseJob>> create_kill_on_close_job() override {
    return target_->create_kill_on_close_job();
  }
  bool is_process_alive(Pid pid) override { return target_->is_process_alive(pid); }
  Result<> kill_process_tree(Pid pid) override { return target_->kill_process_tree(pid); }
  Result<std::size_t> kill_by_image_name(std::string_view name,
                                         const KillByNameOptions& options) override {
    return target_->kill_by_image_name(name, options);
  }
  Result<std::filesystem::path> current_executable() override {
    return target_->current_executable();
  }
  Result<std::filesystem::path> executable_of(Pid pid) override {
    return target_->executable_of(pid);
  }
  Result<std::optional<Pid>> loopback_listener(std::uint16_t port) override {
    return target_->loopback_listener(port);
  }
  std::vector<std::string> current_process_arguments() override {
    return target_->current_process_arguments();
  }

 private:
  // Shared ownership lets a test keep its own handle on the same target.
  std::shared_ptr<Processes> target_;
};

}  // namespace tarvex::platform::testing
