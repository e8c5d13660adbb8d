// The one place the command table is assembled: each module's list, read top to bottom. A new
// module with commands adds one line here.
#include "lib/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "audio_ducking/commands.hpp"
#include "automation/commands.hpp"
#include "clipboard/commands.hpp"
#include "lib/general_commands.hpp"
#include "lib/pending_commands.hpp"
#include "mouse_wheel_hook/commands.hpp"
#include "parakeet_asr/commands.hpp"
#include "recording_manager/commands.hpp"
#include "region_capture/commands.hpp"
#include "shortcuts/commands.hpp"
#include "tray/commands.hpp"
#include "window_manager/commands.hpp"

namespace tarvex::lib {

namespace {

using Spec = framework::CommandSpec;

std::vector<Spec> assemble() {
  const std::initializer_list<std::span<const Spec>> modules = {
      root_commands(),
      tray::commands(),
      shortcuts::commands(),
      clipboard::commands(),
      automation::commands(),
      audio_ducking::commands(),
      mouse_wheel_hook::commands(),
      parakeet_asr::commands(),
      recording_manager::commands(),
      region_capture::commands(),
      window_manager::commands(),
      pending_commands(),
  };
  std::vector<Spec> table;
  for (auto list : modules) table.insert(table.end(), list.begin(), list.end());
  std::sort(table.begin(), table.end(),
            [](const Spec& a, const Spec& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i].name == table[i - 1].name) {
      std::fprintf(stderr, "tarvex: the command %.*s is declared twice\n",
                   static_cast<int>(table[i].name.size()), table[i].name.data());
      std::abort();
    }
  }
  return table;
}

struct Index {
  std::vector<Spec> table = assemble();
  std::unordered_map<std::string_view, const Spec*> by_name = [this] {
    std::unordered_map<std::string_view, const Spec*> map;
    map.reserve(table.size() * 2);
    for (const Spec& spec : table) map.emplace(spec.name, &spec);
    return map;
  }();
};

const Index& index() {
  static const Index built;
  return built;
}

}  // namespace

std::span<const Spec> command_table() {
  return index().table;
}

const Spec* find_command(std::string_view name) {
  const auto& map = index().by_name;
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

std::string commands_typescript() {
  std::string out =
      "// Generated from the program's command table by `tarvex --list-commands`; do not edit.\n"
      "// The build regenerates it and a test compares it with the table.\n\n"
      "export interface Commands {\n";
  for (const Spec& spec : command_table()) {
    out.append("  ").append(spec.name).append(": { args: {");
    for (const auto& arg : spec.args()) {
      out.append(" ").append(arg.key).append(arg.optional ? "?: " : ": ").append(arg.type);
      if (arg.optional) out.append(" | null");
      out.append(";");
    }
    out.append(spec.args().empty() ? "}" : " }");
    out.append("; runs: '").append(spec.runs == framework::Runs::Inside ? "inside" : "task");
    out.append("' };\n");
  }
  out.append(
      "}\n\n"
      "export type CommandName = keyof Commands;\n"
      "export type CommandArgs<K extends CommandName> = Commands[K]['args'];\n\n"
      "export const commandNames = [\n");
  for (const Spec& spec : command_table()) out.append("  '").append(spec.name).append("',\n");
  out.append("] as const satisfies readonly CommandName[];\n");
  return out;
}

}  // namespace tarvex::lib
