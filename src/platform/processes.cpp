// The process functions of whichever back-end was built, as the one Processes service.
#include "platform/process.hpp"

namespace tarvex::platform {

namespace {

// Puts the free process functions of the platform namespace behind the Processes interface, so
// that callers can be given them as an object. It holds no state: each method passes its arguments
// on and returns the result unchanged.
class SystemProcesses final : public Processes {
 public:
  Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options) override {
    // The platform:: prefix is needed: a plain spawn would find this method and call itself
    // without end.
    return platform::spawn(options);
  }
  Result<std::shared_ptr<KillOnCloseJob>> create_kill_on_close_job() override {
    return KillOnCloseJob::create();
  }
  bool is_process_alive(Pid pid) override { return platform::is_process_alive(pid); }
  Result<> kill_process_tree(Pid pid) override { return platform::kill_process_tree(pid); }
  Result<std::size_t> kill_by_image_name(std::string_view name,
                                         const KillByNameOptions& options) override {
    return platform::kill_by_image_name(name, options);
  }
  Result<std::filesystem::path> current_executable() override {
    return platform::current_executable();
  }
  std::vector<std::string> current_process_arguments() override {
    return platform::current_process_arguments();
  }
};

}  // namespace

std::shared_ptr<Processes> make_system_processes() {
  // Each call makes a new object; having no state, they are interchangeable.
  return std::make_shared<SystemProcesses>();
}

}  // namespace tarvex::platform
