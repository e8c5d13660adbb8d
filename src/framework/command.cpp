// The texts of the command declarations.
#include "framework/command.hpp"

namespace tarvex::framework {

std::string not_available_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " is not available yet";
  return text;
}

}  // namespace tarvex::framework
