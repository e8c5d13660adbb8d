// A small running application for tests of a module: virtual time, the sim services over a bare
// desktop (a test may add or replace services), the windows it names (hidden), a test page on
// each, and the data folders in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::framework::testing {

struct ModuleAppOptions {
  std::vector<std::string> windows = {"main"};
  // When set, the services are those of this simulated world (its desktop, input, clipboard).
  std::shared_ptr<platform::sim::SimWorld> world;
  std::function<void(platform::Services&)> services;  // adds or replaces services
  std::function<void(AppBuilder&)> build;             // states, plugins, the dispatcher
  // The application's time, when services made in `services` must run on it too.
  std::shared_ptr<VirtualTime> time;
};

class ModuleApp {
 public:
  using Options = ModuleAppOptions;

  explicit ModuleApp(Options options = {}) {
    namespace fs = std::filesystem;
    if (options.time) time_ = options.time;
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("tarvex_module_test_" + std::to_string(rd()) + std::to_string(rd()));
    for (const char* dir : {"roaming", "local", "config", "temp"})
      fs::create_directories(root_ / dir);
    std::map<std::string, std::string> env{{"TARVEX_ROAMING_DIR", (root_ / "roaming").string()},
                                           {"TARVEX_LOCAL_DIR", (root_ / "local").string()},
                                           {"TARVEX_CONFIG_DIR", (root_ / "config").string()},
                                           {"TARVEX_TEMP_DIR", (root_ / "temp").string()}};
    auto lookup = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    services_ = options.world ? platform::sim::make_sim_services(options.world, lookup)
                              : platform::sim::make_sim_services(
                                    std::make_shared<platform::sim::SimDesktop>(), lookup);
    if (options.services) options.services(services_);

    Context context;
    context.product_name = "Tarvex";
    context.version = "1.8.8";
    context.identifier = "com.tarvex.app";
    for (const auto& label : options.windows) {
      WindowConfig window;
      window.spec.label = label;
      window.spec.visible = false;
      context.windows.push_back(window);
    }
    AppBuilder builder;
    builder.time(time_);
    builder.platform(services_);
    if (options.build) options.build(builder);
    auto app = builder.build(std::move(context));
    if (!app) {
      ADD_FAILURE() << app.error();
      return;
    }
    app_ = std::make_unique<App>(std::move(*app));
    app_->start_in_background();
    for (const auto& label : options.windows) pages_[label] = TestPage::attach(handle(), label);
  }

  ~ModuleApp() {
    pages_.clear();
    if (app_) app_->stop(0);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  AppHandle handle() const { return app_->handle(); }
  TestPage& page(const std::string& label = "main") { return *pages_.at(label); }
  VirtualTime& time() { return *time_; }
  const platform::Services& services() const { return services_; }
  // The application data folder (not created).
  std::filesystem::path data_dir() const { return root_ / "roaming" / "com.tarvex.app"; }
  // Lets every task, blocking job and due timer of the runtime finish.
  void settle() { handle().runtime().wait_idle(); }
  // Moves virtual time on and lets what fell due run.
  void advance(Duration by) {
    settle();
    time_->advance(by);
    settle();
  }

 private:
  std::filesystem::path root_;
  std::shared_ptr<VirtualTime> time_ = std::make_shared<VirtualTime>();
  platform::Services services_;
  std::unique_ptr<App> app_;
  std::map<std::string, std::shared_ptr<TestPage>> pages_;
};

}  // namespace tarvex::framework::testing
