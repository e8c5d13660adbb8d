// The permission gate: table lookups for page requests and the builder that turns a capability
// into the table.
#include "framework/permissions.hpp"

#include <set>
#include <utility>

#include "framework/app.hpp"
#include "framework/app_core.hpp"

namespace tarvex::framework {

// Decides whether a page's request may run and which scopes apply to it. `build_permission_table`
// expands a JSON description into allowed and denied grants keyed "plugin:<plugin>|<command>", the
// same form in which such requests are named. The installed gate runs `check_request`, which looks
// for denials first and then for grants fitting the page's origin and labels, and stores the
// matching grants on the request. `scope_of_request` later reads them back to collect the allow
// and deny lists. Patterns for labels and URLs share one glob matcher.
std::string acl_refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

// Splits at the first bar: "plugin:fs|read" gives "fs" and "read", while "plugin:fs" gives "fs"
// with an empty command. A name without the prefix gives nullopt, which callers take to mean one
// of the application's own commands.
std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(rest), ""};
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

namespace {

// Matches one `[...]` set at pattern[pi] (pointing at '['); returns the index after it, or npos
// when the bracket is not closed (then '[' is literal).
std::size_t match_set(std::string_view p, std::size_t pi, char c, bool& matched) {
  // Example: "[a-c]" against 'b' reads lo 'a' at index 1 and hi 'c' at index 3, stops at the ']'
  // at index 4 and returns 5 with `matched` true.
  std::size_t i = pi + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  // A ']' straight after the opening, or after the negation sign, is a member of the set and does
  // not close it.
  bool first = true;
  while (i < p.size() && (first || p[i] != ']')) {
    first = false;
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    // A '-' just before the closing bracket is no range, so "[a-]" holds 'a' and '-'.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      if (hi == '\\' && i + 3 < p.size()) {
        hi = p[i + 3];
        ++i;
      }
      i += 2;
    }
    if (c >= lo && c <= hi) hit = true;
    ++i;
  }
  // `matched` is left untouched here; the caller must look at the returned index first.
  if (i >= p.size()) return std::string_view::npos;
  matched = hit != negate;
  return i + 1;
}

// Matches the rest of `p` from `pi` against the rest of `t` from `ti`. Plain characters, '?' and
// sets advance in the loop, and only stars recurse, so `depth` counts the stars being tried. A
// `sep` of 0 means no character is special to the wildcards, and '*' then behaves like '**'.
bool glob_at(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, char sep,
             int depth) {
  if (depth > 64) return false;  // patterns here are short; this bounds pathological ones
  while (pi < p.size()) {
    // A trailing "/**" also matches the folder itself.
    if (ti == t.size() && sep != 0 && p.size() - pi == 3 && p[pi] == sep && p[pi + 1] == '*' &&
        p[pi + 2] == '*')
      return true;
    char pc = p[pi];
    if (pc == '*') {
      bool globstar = pi + 1 < p.size() && p[pi + 1] == '*';
      // A longer run of stars counts as '**'.
      std::size_t next = pi + (globstar ? 2 : 1);
      while (next < p.size() && p[next] == '*') ++next;
      // "**/" also matches nothing at all, so "a/**/b" matches "a/b".
      if (globstar && sep != 0 && next < p.size() && p[next] == sep &&
          glob_at(p, next + 1, t, ti, sep, depth + 1))
        return true;
      for (std::size_t k = ti;; ++k) {
        if (glob_at(p, next, t, k, sep, depth + 1)) return true;
        if (k >= t.size()) return false;
        // Checked after the attempt above, so the rest of the pattern may still begin at the
        // separator itself.
        if (!globstar && sep != 0 && t[k] == sep) return false;
      }
    }
    if (ti >= t.size()) return false;
    char tc = t[ti];
    if (pc == '?') {
      if (sep != 0 && tc == sep) return false;
      ++pi;
      ++ti;
      continue;
    }
    if (pc == '[') {
      bool matched = false;
      std::size_t after = match_set(p, pi, tc, matched);
      if (after != std::string_view::npos) {
        // A set does not match the separator, even a negated one such as "[!a]".
        if (!matched || (sep != 0 && tc == sep)) return false;
        pi = after;
        ++ti;
        continue;
      }
    }
    // A backslash makes the next character literal, so an escaped star or bracket gets past the
    // branches above. A backslash ending the pattern stands for itself.
    if (pc == '\\' && pi + 1 < p.size()) pc = p[++pi];
    if (pc != tc) return false;
    ++pi;
    ++ti;
  }
  // The pattern is used up, so the text must be too: "main" does not match "main2".
  return ti == t.size();
}

// The kinds must agree, so a local grant does not serve a remote page or the reverse. A remote
// grant also needs one URL pattern to match; with an empty list it matches nothing.
bool origin_matches(const CommandGrant& grant, const Origin& origin) {
  if (grant.origin != origin.kind) return false;
  if (grant.origin == OriginKind::Local) return true;
  for (const auto& pattern : grant.remote_urls)
    if (glob_match(pattern, origin.url)) return true;
  return false;
}

// One match among either the webview or the window patterns is enough. A grant with both lists
// empty applies nowhere.
bool label_matches(const CommandGrant& grant, std::string_view window, std::string_view webview) {
  for (const auto& pattern : grant.webviews)
    if (glob_match(pattern, webview)) return true;
  for (const auto& pattern : grant.windows)
    if (glob_match(pattern, window)) return true;
  return false;
}

// Returns copies of the grants, so the result does not depend on the table staying alive. An
// unknown key gives an empty list.
std::vector<CommandGrant> matching(const CommandGrants& map, const std::string& key,
                                   const GateQuery& query, const Origin& origin) {
  std::vector<CommandGrant> found;
  auto it = map.find(key);
  if (it == map.end()) return found;
  for (const auto& grant : it->second)
    if (origin_matches(grant, origin) && label_matches(grant, query.window, query.webview))
      found.push_back(grant);
  return found;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, char separator) {
  return glob_at(pattern, 0, text, 0, separator, 0);
}

// The order of the checks matters: remote pages lose the application's own commands first, then
// come the requests that need no grant, then denials, then grants. A command found in neither list
// is refused.
Result<GateDecision> check_request(const PermissionTable& table, const GateQuery& query) {
  static const Origin kLocal{};
  const Origin& origin = query.origin ? *query.origin : kLocal;
  auto plugin = split_plugin_command(query.command);
  if (!plugin) {
    // Our own commands reach the whole system; a page from elsewhere never gets them.
    if (origin.kind != OriginKind::Local) return fail(acl_refusal(query.command));
    // With `app_commands` off, a local page may call these commands without a grant; with it on,
    // they go through the table under their bare name.
    if (!table.app_commands) return GateDecision{};
  }
  // Answered before the table is read, so no capability has to list this command, and the decision
  // carries no grants.
  if (query.command == kChannelFetchCommand) return GateDecision{};
  std::string key(query.command);
  // A denial wins over any grant for the same command, but only where its own origin and labels
  // match: one given for window "main" leaves other windows alone.
  if (!matching(table.denied, key, query, origin).empty()) return fail(acl_refusal(query.command));
  auto grants = matching(table.allowed, key, query, origin);
  if (grants.empty()) return fail(acl_refusal(query.command));
  return GateDecision{true, std::move(grants)};
}

// Joins the scopes of the matching grants with the plugin's global scope. Allow and deny stay
// separate lists; weighing one against the other is left to whoever uses the result.
GrantScope scope_of_call(const PermissionTable& table, std::string_view plugin,
                         const std::vector<CommandGrant>& grants) {
  GrantScope out;
  std::set<std::uint64_t> seen;
  auto add = [&out](const GrantScope& s) {
    out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
    out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
  };
  for (const auto& grant : grants) {
    // One permission entry gives its scope id to every grant it creates, so a command it reaches
    // twice would otherwise add the same lists twice.
    if (!grant.scope_id || !seen.insert(*grant.scope_id).second) continue;
    auto it = table.command_scopes.find(*grant.scope_id);
    if (it != table.command_scopes.end()) add(it->second);
  }
  // Added whether or not a grant had a scope of its own.
  auto global = table.global_scopes.find(std::string(plugin));
  if (global != table.global_scopes.end()) add(global->second);
  return out;
}

void install_permission_gate(const AppHandle& app, std::shared_ptr<const PermissionTable> table) {
  // A table passed in takes precedence over the one in the application's context. The gate
  // captures the shared pointer by value, which keeps the table alive as long as the gate.
  if (!table) table = app.context().permissions;
  set_command_gate(app, [table](Request& request) {
    // With no table from either source, every request is refused.
    if (!table) return false;
    GateQuery query{request.name, request.window_label, request.webview_label, &request.origin};
    auto decision = check_request(*table, query);
    if (!decision) return false;
    // Kept for `scope_of_request`, which casts to exactly this vector type; storing another type
    // here would make it decide again each time.
    request.grants = std::move(decision->grants);
    return true;
  });
}

GrantScope scope_of_request(const PermissionTable& table, const Request& request) {
  auto plugin = split_plugin_command(request.name);
  if (!plugin) return {};
  // The pointer form of `any_cast` gives null rather than throwing when the request holds no
  // grants, as when it did not pass through the gate. The decision is then made afresh below, and
  // a refusal yields an empty scope.
  if (auto* grants = std::any_cast<std::vector<CommandGrant>>(&request.grants))
    return scope_of_call(table, plugin->plugin, *grants);
  GateQuery query{request.name, request.window_label, request.webview_label, &request.origin};
  auto decision = check_request(table, query);
  if (!decision) return {};
  return scope_of_call(table, plugin->plugin, decision->grants);
}

// ---- building the table from its description ----

namespace {

struct Manifest {
  // Each entry is a bare permission id of the same manifest or a full "<manifest key>:<id>"
  // reference.
  std::vector<std::string> defaults;
  std::map<std::string, GrantScope> scopes;  // permissions that carry a scope of their own
};

// What one permission stands for. `resolve` fills just one of `allows`, `denies` and `scope`; a
// set yields several of these.
struct Resolved {
  std::string plugin;  // as it appears in command keys
  std::vector<std::string> allows;
  std::vector<std::string> denies;
  std::optional<GrantScope> scope;  // a scope-only permission: the plugin's global scope
};

// Manifest keys may carry a "core:" prefix that command keys lack: "core:window" becomes "window",
// others stay as they are.
std::string plugin_of(const std::string& manifest_key) {
  constexpr std::string_view kCore = "core:";
  if (manifest_key.starts_with(kCore)) return manifest_key.substr(kCore.size());
  return manifest_key;
}

// Permission ids use dashes where commands use underscores: "read-text-file" becomes
// "read_text_file".
std::string command_of(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// A missing side leaves its list empty, and other members are ignored. That lets a whole
// permission entry be passed in with its "identifier" beside "allow" and "deny".
Result<GrantScope> parse_scope(const Json& j, const std::string& what) {
  GrantScope scope;
  if (!j.is_object()) return fail("scope of " + what + " is not an object");
  for (const char* side : {"allow", "deny"}) {
    if (!j.contains(side)) continue;
    const Json& list = j.at(side);
    if (!list.is_array())
      return fail("scope " + std::string(side) + " of " + what + " is not a list");
    auto& dst = std::string_view(side) == "allow" ? scope.allow : scope.deny;
    for (const auto& v : list) dst.push_back(v);
  }
  return scope;
}

Result<std::vector<std::string>> strings_of(const Json& j, const std::string& what) {
  std::vector<std::string> out;
  // Callers pass null for an absent member, which counts as an empty list.
  if (j.is_null()) return out;
  if (!j.is_array()) return fail(what + " is not a list");
  for (const auto& v : j) {
    if (!v.is_string()) return fail(what + " holds a value that is not a text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Turns a permission reference into commands or a scope by following default sets through the
// manifests. Results are appended to `out`, which may be partly filled when an error is returned,
// so callers must drop it then.
class Resolver {
 public:
  explicit Resolver(std::map<std::string, Manifest> manifests) : manifests_(std::move(manifests)) {}

  // `reference` is "<manifest key>:<permission id>".
  Result<> resolve(const std::string& reference, std::vector<Resolved>& out, int depth = 0) {
    // Also ends sets that include each other in a circle, which would otherwise recurse forever.
    if (depth > 8) return fail("permission sets nest too deeply at " + reference);
    // The last colon is the divider because the manifest key may contain one:
    // "core:window:allow-close" splits into "core:window" and "allow-close".
    auto colon = reference.rfind(':');
    if (colon == std::string::npos) return fail("permission " + reference + " names no plugin");
    std::string key = reference.substr(0, colon);
    std::string id = reference.substr(colon + 1);
    auto m = manifests_.find(key);
    if (m == manifests_.end()) return fail("unknown permission manifest " + key);
    if (id == "default") {
      for (const auto& entry : m->second.defaults) {
        // In the manifest "fs", "allow-read" becomes "fs:allow-read"; an entry with a colon is
        // taken as already complete.
        std::string ref = entry.find(':') == std::string::npos ? key + ":" + entry : entry;
        if (auto r = resolve(ref, out, depth + 1); !r) return r;
      }
      return {};
    }
    Resolved r{plugin_of(key), {}, {}, std::nullopt};
    // Scopes are looked up before the prefixes are read, so an id listed there grants no command
    // even if it begins with "allow-".
    if (auto s = m->second.scopes.find(id); s != m->second.scopes.end()) {
      r.scope = s->second;
    } else if (id.starts_with("allow-") && id.size() > 6) {
      r.allows.push_back(command_of(id.substr(6)));
    } else if (id.starts_with("deny-") && id.size() > 5) {
      r.denies.push_back(command_of(id.substr(5)));
    } else {
      return fail("unknown permission " + reference);
    }
    out.push_back(std::move(r));
    return {};
  }

 private:
  std::map<std::string, Manifest> manifests_;
};

}  // namespace

// Reads the manifests first, since capabilities refer to them, then turns each capability's
// permissions into grants. The first error it reports ends the build, and no partial table is
// returned.
Result<PermissionTable> build_permission_table(const Json& description) {
  if (!description.is_object()) return fail("permission description is not an object");
  std::map<std::string, Manifest> manifests;
  if (auto it = description.find("manifests"); it != description.end()) {
    if (!it->is_object()) return fail("manifests is not an object");
    for (const auto& [key, body] : it->items()) {
      Manifest m;
      auto defaults = strings_of(body.value("default", Json()), "default set of " + key);
      if (!defaults) return fail(defaults.error());
      m.defaults = std::move(*defaults);
      if (auto s = body.find("scopes"); s != body.end() && s->is_object()) {
        for (const auto& [id, scope] : s->items()) {
          auto parsed = parse_scope(scope, key + ":" + id);
          if (!parsed) return fail(parsed.error());
          m.scopes.emplace(id, std::move(*parsed));
        }
      }
      manifests.emplace(key, std::move(m));
    }
  }
  Resolver resolver(std::move(manifests));

  PermissionTable table;
  // Counts across all capabilities, so an id names one permission entry in the whole table.
  std::uint64_t next_scope = 1;
  auto capabilities = description.value("capabilities", Json::array());
  if (!capabilities.is_array()) return fail("capabilities is not a list");
  for (const auto& cap : capabilities) {
    if (!cap.is_object()) return fail("a capability is not an object");
    auto windows = strings_of(cap.value("windows", Json()), "windows");
    auto webviews = strings_of(cap.value("webviews", Json()), "webviews");
    auto remote = strings_of(cap.value("remote", Json()), "remote");
    if (!windows) return fail(windows.error());
    if (!webviews) return fail(webviews.error());
    if (!remote) return fail(remote.error());
    // Grant templates for this capability: one for local pages unless "local" is false, and one
    // for remote pages if it lists URLs. With neither, its permissions are still resolved, and so
    // checked for errors, but create no grants.
    std::vector<CommandGrant> shapes;
    if (cap.value("local", true))
      shapes.push_back({OriginKind::Local, {}, *windows, *webviews, std::nullopt});
    if (!remote->empty())
      shapes.push_back({OriginKind::Remote, *remote, *windows, *webviews, std::nullopt});

    auto permissions = cap.value("permissions", Json::array());
    if (!permissions.is_array()) return fail("permissions is not a list");
    for (const auto& entry : permissions) {
      std::string reference;
      std::optional<GrantScope> own_scope;
      if (entry.is_string()) {
        reference = entry.get<std::string>();
      } else if (entry.is_object() && entry.contains("identifier") &&
                 entry.at("identifier").is_string()) {
        reference = entry.at("identifier").get<std::string>();
        auto scope = parse_scope(entry, reference);
        if (!scope) return fail(scope.error());
        // An entry written as an object gets a scope even when both lists are empty; a plain text
        // entry gets none.
        own_scope = std::move(*scope);
      } else {
        return fail("a permission entry is neither a text nor an object with an identifier");
      }
      std::vector<Resolved> resolved;
      if (auto r = resolver.resolve(reference, resolved); !r) return fail(r.error());
      std::optional<std::uint64_t> scope_id;
      if (own_scope) {
        scope_id = next_scope++;
        table.command_scopes.emplace(*scope_id, *own_scope);
      }
      for (const auto& r : resolved) {
        // Global scopes are kept by plugin alone, so the capability's windows and origins do not
        // narrow them.
        if (r.scope) {
          auto& global = table.global_scopes[r.plugin];
          global.allow.insert(global.allow.end(), r.scope->allow.begin(), r.scope->allow.end());
          global.deny.insert(global.deny.end(), r.scope->deny.begin(), r.scope->deny.end());
        }
        // Copied on purpose: the scope id belongs to this entry and must not stay on the template
        // for the next one. For "core:window:allow-close" the grant lands under
        // "plugin:window|close".
        for (auto grant : shapes) {
          grant.scope_id = scope_id;
          for (const auto& c : r.allows)
            table.allowed["plugin:" + r.plugin + "|" + c].push_back(grant);
          for (const auto& c : r.denies)
            table.denied["plugin:" + r.plugin + "|" + c].push_back(grant);
        }
      }
    }
  }
  table.app_commands = description.value("appCommands", false);
  return table;
}

}  // namespace tarvex::framework
