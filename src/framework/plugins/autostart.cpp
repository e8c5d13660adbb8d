// Sign-in start: the plugin's commands over the platform's autostart.
#include "framework/plugins/autostart.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace tarvex::framework {

namespace fs = std::filesystem;

// Fills the gaps in its options at init, then passes enable, disable and is_enabled to an
// autostart backend. Page commands go through handle to the same three methods native code calls,
// and their results become the responder's answer. Without a backend these methods return an
// error, so init must come first unless the options supplied one.
AutostartPlugin::AutostartPlugin(AutostartOptions options) : options_(std::move(options)) {}

Result<> AutostartPlugin::init(AppHandle& app) {
  // The identifier serves only when both the option and the product name are empty. Enable,
  // disable and is_enabled must use the same name to reach one entry.
  if (options_.app_name.empty()) options_.app_name = app.context().product_name;
  if (options_.app_name.empty()) options_.app_name = app.context().identifier;
  if (options_.executable.empty()) {
    auto exe = app.platform().processes()->current_executable();
    if (!exe) return fail("cannot find our executable: " + exe.error());
    options_.executable = *exe;
  }
  if (!options_.backend) options_.backend = app.platform().autostart();
  if (!options_.backend) return fail("the platform services lack autostart");
  return {};
}

Result<> AutostartPlugin::enable() {
  if (!options_.backend) return fail("autostart is not initialised");
  return options_.backend->enable({options_.app_name, options_.executable, options_.args});
}

Result<> AutostartPlugin::disable() {
  if (!options_.backend) return fail("autostart is not initialised");
  return options_.backend->disable(options_.app_name);
}

Result<bool> AutostartPlugin::is_enabled() {
  if (!options_.backend) return fail("autostart is not initialised");
  return options_.backend->is_enabled(options_.app_name);
}

bool AutostartPlugin::handle(const std::string& command, Request& request) {
  auto& responder = request.responder;
  if (command == "enable" || command == "disable") {
    auto r = command == "enable" ? enable() : disable();
    if (r)
      responder.resolve(nullptr);
    else
      responder.reject(r.error());
    return true;
  }
  if (command == "is_enabled") {
    auto r = is_enabled();
    if (r)
      responder.resolve(*r);
    else
      responder.reject(r.error());
    return true;
  }
  // False means the command is unknown here; a known command that fails is rejected and still
  // returns true.
  return false;
}

}  // namespace tarvex::framework
