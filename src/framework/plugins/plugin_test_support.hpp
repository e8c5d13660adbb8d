// Shared fixture of the plugin tests: a temporary folder and a running app with the given plugins,
// a permission gate for window "main", and test pages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/page_host.hpp"
#include "framework/permissions.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"

namespace tarvex::framework::testing {

// Owns a new folder for one test and removes it with its contents on destruction, so it must
// outlive whatever still uses its files.
class TempDir {
 public:
  TempDir() {
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // folders.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tarvex-plugins-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    // The folder must exist before canonical can resolve it. Without this step a link in the
    // system's temporary path would make test paths differ from the resolved ones the plugins
    // report.
    path_ = std::filesystem::canonical(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& relative, const std::string& text = "x") const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // path is returned. A file already there is overwritten.
    std::ofstream(p) << text;
    return p;
  }
  std::filesystem::path folder(const std::string& relative) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Grants the plugins' commands to window "main" only; scopes as given.
inline Json test_permissions(Json open_path_allow, Json spawn_allow) {
  // In these braces a list made up only of pairs that start with a string becomes an object, and
  // other lists become arrays. Adding or dropping one level changes the shape without a compile
  // error. The two parameters are placed as the allow lists of open_path and spawn.
  return Json{
      {"manifests",
       {{"dialog",
         {{"default",
           {"allow-open", "allow-save", "allow-ask", "allow-confirm", "allow-message"}}}},
        {"opener",
         {{"default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
          {"scopes",
           {{"allow-default-urls",
             {{"allow", {{{"url", "https://*"}}, {{"url", "mailto:*"}}}}}}}}}},
        {"shell", {{"default", {"allow-open"}}}},
        {"autostart", {{"default", {"allow-enable", "allow-disable", "allow-is-enabled"}}}},
        {"log", {{"default", {"allow-log"}}}}}},
      {"capabilities",
       {{{"windows", {"main"}},
         {"permissions",
          {"dialog:default", "opener:default", "shell:default", "autostart:default", "log:default",
           Json{{"identifier", "opener:allow-open-path"}, {"allow", open_path_allow}},
           Json{{"identifier", "shell:allow-spawn"}, {"allow", spawn_allow}},
           "shell:allow-kill"}}}}}};
}

// Window "unified" has no capability in the default table, so a page there can show what happens
// without a grant. A table that does not build marks the test as failed and leaves permissions
// null.
inline Context test_context(Json permissions = test_permissions(Json::array(), Json::array())) {
  Context ctx;
  ctx.product_name = "Tarvex Test";
  ctx.identifier = "com.tarvex.test";
  WindowConfig main;
  main.spec.label = "main";
  WindowConfig unified;
  unified.spec.label = "unified";
  unified.spec.visible = false;
  ctx.windows = {main, unified};
  auto table = build_permission_table(permissions);
  if (!table)
    ADD_FAILURE() << table.error();
  else
    ctx.permissions = std::make_shared<const PermissionTable>(std::move(*table));
  return ctx;
}

// A running app with the plugins; stops on destruction.
class RunningApp {
 public:
  explicit RunningApp(std::vector<std::unique_ptr<Plugin>> plugins, Context ctx = test_context())
      : time_(std::make_shared<VirtualTime>()),
        desk_(std::make_shared<platform::sim::SimDesktop>()) {
    AppBuilder b;
    b.time(time_).platform(platform::sim::make_sim_services(desk_));
    for (auto& p : plugins) b.plugin(std::move(p));
    auto built = b.build(std::move(ctx));
    if (!built) {
      // The constructor returns with app_ empty, so ok() is false; handle(), page() and plugin()
      // need a built app.
      ADD_FAILURE() << built.error();
      return;
    }
    app_.emplace(std::move(*built));
    // The gate goes in before the app starts, so that no command runs ungated.
    install_permission_gate(app_->handle());
    app_->start_in_background();
  }
  ~RunningApp() {
    if (app_) app_->stop();
  }
  bool ok() const { return app_.has_value(); }
  AppHandle handle() const { return app_->handle(); }
  std::shared_ptr<TestPage> page(const std::string& label = "main", Origin origin = {}) {
    return TestPage::attach(app_->handle(), label, origin);
  }
  template <class T>
  T& plugin(const std::string& name) {
    // The name must belong to a loaded plugin of type T, because the cast result is used without a
    // null test.
    return *dynamic_cast<T*>(handle().plugin(name));
  }
  VirtualTime& time() { return *time_; }

 private:
  // Declared before app_ and therefore destroyed after it, so the clock and the desktop outlive
  // the app that uses them.
  std::shared_ptr<VirtualTime> time_;
  std::shared_ptr<platform::sim::SimDesktop> desk_;
  std::optional<App> app_;
};

// Takes the plugins as separate arguments because unique_ptr cannot be copied out of an
// initializer list; the fold keeps their order.
template <class... P>
std::vector<std::unique_ptr<Plugin>> plugins(std::unique_ptr<P>... p) {
  std::vector<std::unique_ptr<Plugin>> out;
  (out.push_back(std::move(p)), ...);
  return out;
}

}  // namespace tarvex::framework::testing
