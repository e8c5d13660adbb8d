// Selection capture, paste and the desk's automation: commands only.
#include "framework/module.hpp"
#include "automation/commands.hpp"

namespace tarvex::automation {

const framework::Module& module() {
  static const framework::Module declared{.name = "automation", .commands = commands()};
  return declared;
}

}  // namespace tarvex::automation
