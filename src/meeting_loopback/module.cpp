// System-audio loopback capture: a library the meeting recorder drives, with nothing to start.
#include "framework/module.hpp"

namespace tarvex::meeting_loopback {

const framework::Module& module() {
  static const framework::Module declared{.name = "meeting_loopback"};
  return declared;
}

}  // namespace tarvex::meeting_loopback
