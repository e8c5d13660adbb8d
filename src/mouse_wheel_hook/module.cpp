// The mouse wheel capture, held from the build.
#include "framework/module.hpp"
#include "mouse_wheel_hook/commands.hpp"
#include "mouse_wheel_hook/mouse_wheel_hook.hpp"

namespace tarvex::mouse_wheel_hook {

// Declares the wheel capture to the framework: its commands and a build step that manages one
// WheelCapture. It must be held by a shared_ptr, because starting calls shared_from_this.
const framework::Module& module() {
  static const framework::Module declared{
      .name = "mouse_wheel_hook",
      .commands = commands(),
      .build = [](framework::AppBuilder& builder,
                  const platform::Services&) { builder.manage(std::make_shared<WheelCapture>()); },
  };
  return declared;
}

}  // namespace tarvex::mouse_wheel_hook
