// The clipboard's formats and conversions: a library for the other modules, nothing to start.
#include "framework/module.hpp"

namespace tarvex::platform_clipboard {

const framework::Module& module() {
  static const framework::Module declared{.name = "platform_clipboard"};
  return declared;
}

}  // namespace tarvex::platform_clipboard
