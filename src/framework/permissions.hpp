// The per-window permission table and the gate every page request passes before it is dispatched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/ipc.hpp"

namespace tarvex::framework {

// null, boolean, number, text, list or map (keys sorted): exactly what a JSON value holds.
using ScopeValue = Json;

struct GrantScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// One way in which one command is granted.
struct CommandGrant {
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> remote_urls;  // URL globs; used only by remote grants
  std::vector<std::string> windows;      // globs on the calling window's label
  std::vector<std::string> webviews;     // globs on the calling webview's label
  std::optional<std::uint64_t> scope_id;
  bool operator==(const CommandGrant&) const = default;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>>;  // by command key

// Built once at start-up, read-only afterwards, so it needs no lock of its own.
class PermissionTable {
 public:
  CommandGrants allowed;
  CommandGrants denied;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope> global_scopes;  // by plugin name
  // When false the program's own commands are not looked up in the table.
  bool app_commands = false;
};

// The framework's request for the data of a channel; it passes without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// "Command " + name + " not allowed by ACL".
std::string acl_refusal(std::string_view command);

// "plugin:<plugin>|<command>" split at the first "|"; nothing for any other name.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

struct GateQuery {
  std::string_view command;  // the name as the page sent it
  std::string_view window;
  std::string_view webview;
  const Origin* origin = nullptr;  // null: local
};

// What the gate found for a request that may go on: the matching grants (empty for a request
// that passes without a test).
struct GateDecision {
  bool tested = false;
  std::vector<CommandGrant> grants;
};

// The gate. The program's own commands are accepted only from its own pages; plugin commands need
// a matching grant (denied entries first). The error is the page's rejection text.
Result<GateDecision> check_request(const PermissionTable& table, const GateQuery& query);

class AppHandle;

// Sets the application's gate to test every plugin request against `table` (the context's table
// when null). The matched grants go into `request.grants` as std::vector<CommandGrant>. With no
// table at all every plugin request is refused.
void install_permission_gate(const AppHandle& app,
                             std::shared_ptr<const PermissionTable> table = nullptr);

// The scope values a call may use: the command scopes named by its grants, then its plugin's
// global scope.
GrantScope scope_of_call(const PermissionTable& table, std::string_view plugin,
                         const std::vector<CommandGrant>& grants);
// The same for a request as a plugin sees it: from the grants the gate recorded, else tested
// again.
GrantScope scope_of_request(const PermissionTable& table, const Request& request);

// Glob match. `*` and `?` stop at `separator` unless it is 0; `**` matches across it; `[abc]`,
// `[a-z]` and `[!a]` are sets; `\x` escapes x. Case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text, char separator = 0);

// Builds a table from a capability and the plugins' default sets (one JSON text, see config):
// {"manifests": {"<key>": {"default": ["<permission>" | "<key>:<set>", ...]}},
//  "capabilities": [{"local": true, "remote": [urls], "windows": [...], "webviews": [...],
//                    "permissions": ["<key>:<permission>" | {"identifier": ..., "allow": [...],
//                                   "deny": [...]}]}]}
// "allow-x-y" allows command x_y and "deny-x-y" denies it; a permission that names no command
// ("allow-default-urls") needs a scope entry under "manifests.<key>.scopes" and goes to the
// plugin's global scope. Errors name the unknown reference.
Result<PermissionTable> build_permission_table(const Json& description);

}  // namespace tarvex::framework
