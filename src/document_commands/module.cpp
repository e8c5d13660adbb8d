// The document source and store commands over the document store and watcher, and the parse
// commands that run each document in an extraction worker.
#include <vector>

#include "document_commands/commands.hpp"
#include "document_commands/parse_commands.hpp"
#include "framework/module.hpp"

namespace tarvex::document_commands {

namespace {

std::span<const framework::CommandSpec> all_commands() {
  static const std::vector<framework::CommandSpec> all = [] {
    std::vector<framework::CommandSpec> list;
    for (auto part : {commands(), parse_commands()})
      list.insert(list.end(), part.begin(), part.end());
    return list;
  }();
  return all;
}

}  // namespace

const framework::Module& module() {
  static const framework::Module declared{.name = "document_commands", .commands = all_commands()};
  return declared;
}

}  // namespace tarvex::document_commands
