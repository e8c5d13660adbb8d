// The command table: the root's own list, the not-built commands and every module's declared
// list, read in the order of the modules.
#include "lib/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "lib/general_commands.hpp"
#include "lib/modules.hpp"

namespace tarvex::lib {

namespace {

using Spec = framework::CommandSpec;

std::vector<Spec> assemble() {
  std::vector<Spec> table;
  auto add = [&table](std::span<const Spec> list) {
    table.insert(table.end(), list.begin(), list.end());
  };
  add(root_commands());
  for (const framework::Module* module : modules()) add(module->commands);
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

std::string_view runs_name(framework::Runs runs) {
  switch (runs) {
    case framework::Runs::Inside:
      return "inside";
    case framework::Runs::Blocking:
      return "blocking";
    case framework::Runs::Task:
      break;
  }
  return "task";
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
      "// `cmake --build build --target update_commands_ts` rewrites it; the tests fail while it\n"
      "// differs from the table.\n\n"
      "export interface Commands {\n";
  for (const Spec& spec : command_table()) {
    out.append("  ").append(spec.name).append(": { args: ");
    if (spec.args().empty()) {
      // Not `{}`, which any object would satisfy: a command without arguments takes no key.
      out.append("Record<string, never>");
    } else {
      out.append("{");
      for (const auto& arg : spec.args()) {
        out.append(" ").append(arg.key).append(arg.optional ? "?: " : ": ").append(arg.type);
        if (arg.optional) out.append(" | null");
        out.append(";");
      }
      out.append(" }");
    }
    out.append("; answer: ").append(spec.answer);
    out.append("; runs: '").append(runs_name(spec.runs));
    out.append("' };\n");
  }
  out.append(
      "}\n\n"
      "export type CommandName = keyof Commands;\n"
      "export type CommandArgs<K extends CommandName> = Commands[K]['args'];\n"
      "export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];\n\n"
      "export const commandNames = [\n");
  for (const Spec& spec : command_table()) out.append("  '").append(spec.name).append("',\n");
  out.append("] as const satisfies readonly CommandName[];\n");
  return out;
}

}  // namespace tarvex::lib
