// A small running application for the module root's tests: the dispatcher, `AppState`, the dialog
// plugin with scripted answers, windows `main` and `region_capture`, a test page on `main`, and
// the data folders in a temporary folder of its own, named to the program by an environment lookup.
// Every successful answer is checked against the type its command's row declares.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/answer_shape.hpp"
#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "framework/plugins/dialog.hpp"
#include "lib/command_table.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/backend.hpp"
#include "platform/sim/scripted_dialogs.hpp"
#include "platform/testing/test_folders.hpp"
#include "region_capture/region_capture.hpp"

namespace tarvex::lib {

// The dispatcher, with each answer held to its row's declared type, so that a declaration cannot
// drift from what its handler returns.
inline bool checked_invoke_handler(framework::Request&& request) {
  if (const framework::CommandSpec* spec = find_command(request.name)) {
    const auto check = [type = spec->answer, name = request.name](const Json& value) {
      if (auto checked = framework::check_answer(type, value); !checked) {
        ADD_FAILURE() << name << " answered " << value.dump(-1).substr(0, 400)
                      << ", not its declared " << type << ": " << checked.error();
      }
    };
    request.responder = framework::Responder(
        [inner = request.responder, check](bool ok, Json value) {
          if (!ok) {
            inner.reject(value.is_string() ? value.get<std::string>() : value.dump());
            return;
          }
          check(value);
          inner.resolve(std::move(value));
        },
        [inner = request.responder, check](framework::WrittenJson json) {
          auto text = json.read_whole();
          if (!text) {
            ADD_FAILURE() << "a written answer could not be read: " << text.error();
          } else {
            check(Json::parse(*text, nullptr, false));
          }
          inner.resolve_written(std::move(json));
        });
  }
  return invoke_handler(std::move(request));
}

class TestAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.folder("outside");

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
    auto services = platform::make_services(folders_.env()).dialogs(dialogs_);
    adjust_services(services);
    builder.platform(std::move(services));
    builder.plugin(std::make_unique<framework::DialogPlugin>());
    manage_app_state(builder, state_);
    region_capture::register_region_capture(builder);
    builder.invoke_handler(&checked_invoke_handler, &runs_as_task);
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background();
    page_ = framework::TestPage::attach(handle(), "main");
  }

  void TearDown() override {
    page_.reset();
    if (!app_) return;
    app_->stop(0);
    // A task still running holds the application: it ends here, so the application is never
    // destroyed on a pool thread while the test program exits.
    handle().runtime().shutdown();
  }

  // Before the application is built: a test may hand in services of its own.
  virtual void adjust_services(platform::Services& services) { (void)services; }

  framework::AppHandle handle() const { return app_->handle(); }
  framework::TestPage& page() { return *page_; }
  AppState& state() { return *state_; }
  platform::sim::ScriptedDialogs& dialogs() { return *dialogs_; }
  const std::filesystem::path& root() const { return folders_.root(); }
  // The folders' environment, for a test to point a folder elsewhere or to name a scene
  // (TARVEX_SIM_SCENE, read when the fixture starts).
  platform::testing::TestFolders& folders() { return folders_; }
  // The application data folder.
  std::filesystem::path data_dir() const { return root() / "roaming" / "com.tarvex.app"; }

 private:
  platform::testing::TestFolders folders_{"tarvex_lib_test"};
  std::shared_ptr<platform::sim::ScriptedDialogs> dialogs_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<framework::App> app_;
  std::shared_ptr<framework::TestPage> page_;
};

}  // namespace tarvex::lib
