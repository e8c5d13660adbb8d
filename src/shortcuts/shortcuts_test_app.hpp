// A running application on a simulated system for the shortcuts' and the keyboard hook's tests:
// virtual time, the command dispatcher and the program's ports, a test page on `main`, the data
// folder in a temporary folder, and a log of every dispatch as "kind+" (pressed) or "kind-"
// (released) with its source.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "lib/core_state.hpp"
#include "lib/dispatcher.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform/testing/test_folders.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tarvex::shortcuts::testing {

using platform::KeyInput;
namespace vk = platform::vk;

inline constexpr std::uint16_t kVkQuote = 0xDE;
inline std::uint16_t letter(char c) {
  return static_cast<std::uint16_t>(vk::kA + (c - 'A'));
}

class ShortcutsApp : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  void start(bool init = true) {
    auto world = platform::sim::SimWorld::create();
    ASSERT_TRUE(world) << world.error();
    world_ = *world;
    time_ = std::make_shared<VirtualTime>();
    framework::Context context;
    context.identifier = "com.tarvex.app";
    framework::WindowConfig main;
    main.spec.label = "main";
    main.spec.visible = false;
    context.windows.push_back(main);
    framework::AppBuilder builder;
    builder.platform(platform::sim::make_sim_services(world_, folders_.env()));
    builder.time(time_);
    builder.invoke_handler(&lib::invoke_handler, &lib::runs_as_task);
    lib::manage_app_state(builder, lib::default_app_state());
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background();
    page_ = framework::TestPage::attach(handle(), "main");
    page_->listen("global-shortcut");
    set_dispatch_observer(
        handle(), [this](std::string_view kind, ShortcutState state, ShortcutSource source) {
          std::lock_guard lock(mu_);
          std::string entry(kind);
          entry += state == ShortcutState::Pressed ? "+" : "-";
          if (source == ShortcutSource::Hook) entry += " hook";
          if (source == ShortcutSource::KeyState) entry += " key-state";
          log_.push_back(entry);
          cv_.notify_all();
        });
    if (init) handle().run_on_main([&] { (void)init_shortcuts_once(handle()); });
  }

  void stop() {
    page_.reset();
    if (app_) {
      app_->stop(0);
      // A task still running holds the application: it ends here, so the application is never
      // destroyed on a pool thread while the test program exits.
      handle().runtime().shutdown();
    }
    app_.reset();
  }

  void restart() {
    stop();
    start();
  }

  framework::AppHandle handle() const { return app_->handle(); }
  platform::sim::SimWorld& world() { return *world_; }
  platform::sim::SimInput& input() { return *world_->input(); }
  framework::TestPage& page() { return *page_; }
  VirtualTime& time() { return *time_; }
  std::filesystem::path data_dir() const { return folders_.root() / "roaming" / "com.tarvex.app"; }

  void key(std::uint16_t code, bool down) { input().user_key(KeyInput{.vk = code, .down = down}); }
  // Holds the modifiers, taps `main` (`repeats` extra key-downs while held), lets go in reverse.
  void chord(std::initializer_list<std::uint16_t> modifiers, std::uint16_t main, int repeats = 0) {
    for (auto m : modifiers) key(m, true);
    for (int i = 0; i <= repeats; ++i) key(main, true);
    key(main, false);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) key(*it, false);
  }
  // Ctrl+Alt+C (context capture, a hot key) goes last: once its release is logged, everything
  // before it was dispatched. Returns the log before it, and clears it.
  std::vector<std::string> settle() {
    chord({vk::kLControl, vk::kLMenu}, letter('C'));
    return wait_for("context_capture-");
  }
  // Waits (real time, for the hot-key thread) until `last` is logged; returns the log before it.
  std::vector<std::string> wait_for(const std::string& last) {
    std::unique_lock lock(mu_);
    const bool seen = cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(log_.begin(), log_.end(), last) != log_.end();
    });
    EXPECT_TRUE(seen) << "never dispatched: " << last << " (got " << Json(log_).dump() << ")";
    std::vector<std::string> out;
    for (const auto& e : log_) {
      if (e == last) break;
      out.push_back(e);
    }
    // The sentinel's own press is not part of the case.
    if (last == "context_capture-" && !out.empty() && out.back() == "context_capture+")
      out.pop_back();
    log_.clear();
    lock.unlock();
    handle().runtime().wait_idle();
    return out;
  }
  framework::InvokeOutcome call(const std::string& name, Json args = Json::object()) {
    return page().call(name, std::move(args));
  }

 private:
  platform::testing::TestFolders folders_{"tarvex_shortcuts_test"};
  std::shared_ptr<platform::sim::SimWorld> world_;
  std::shared_ptr<VirtualTime> time_;
  std::unique_ptr<framework::App> app_;
  std::shared_ptr<framework::TestPage> page_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
};

}  // namespace tarvex::shortcuts::testing
