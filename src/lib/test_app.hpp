// A small running application for the module root's tests: the dispatcher, `AppState`, the dialog
// plugin with scripted answers, windows `main` and `region_capture`, a test page on `main`, and
// the data folders in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "framework/plugins/dialog.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/backend.hpp"
#include "platform/sim/scripted_dialogs.hpp"

namespace tarvex::lib {

class TestAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("tarvex_lib_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "roaming");
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "outside");
    ::setenv("TARVEX_ROAMING_DIR", (root_ / "roaming").c_str(), 1);
    ::setenv("TARVEX_LOCAL_DIR", (root_ / "local").c_str(), 1);
    ::unsetenv("TARVEX_LOG_DIR");

    framework::Context context;
    context.product_name = "Tarvex";
    context.version = "1.8.8";
    context.identifier = "com.tarvex.app";
    for (const char* label : {"main", "region_capture"}) {
      framework::WindowConfig window;
      window.spec.label = label;
      window.spec.visible = false;
      context.windows.push_back(window);
    }
    dialogs_ = std::make_shared<platform::sim::ScriptedDialogs>();
    state_ = default_app_state();
    framework::AppBuilder builder;
    builder.platform(platform::make_services().dialogs(dialogs_));
    builder.plugin(std::make_unique<framework::DialogPlugin>());
    manage_app_state(builder, state_);
    builder.invoke_handler(&invoke_handler);
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background();
    page_ = framework::TestPage::attach(handle(), "main");
  }

  void TearDown() override {
    page_.reset();
    if (app_) app_->stop(0);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  framework::AppHandle handle() const { return app_->handle(); }
  framework::TestPage& page() { return *page_; }
  AppState& state() { return *state_; }
  platform::sim::ScriptedDialogs& dialogs() { return *dialogs_; }
  const std::filesystem::path& root() const { return root_; }
  // The application data folder.
  std::filesystem::path data_dir() const { return root_ / "roaming" / "com.tarvex.app"; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<platform::sim::ScriptedDialogs> dialogs_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<framework::App> app_;
  std::shared_ptr<framework::TestPage> page_;
};

}  // namespace tarvex::lib
