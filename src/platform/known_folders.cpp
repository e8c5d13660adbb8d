// The known folders built on each back-end's own: the application's folders and the overrides.
#include "platform/folder_override.hpp"

namespace tarvex::platform {

namespace fs = std::filesystem;

namespace {

// One plain folder name on every system: no separator, nothing a Windows name cannot hold.
Result<fs::path> join_identifier(Result<fs::path> base, std::string_view identifier) {
  if (!base) return base;
  // The explicit length 10 keeps the NUL in the set; without it the view would end before it.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) != std::string_view::npos)
    return fail("invalid application identifier '" + std::string(identifier) + "'");
  return *base / path_of_utf8(identifier);
}

}  // namespace

// A variable set to nothing counts as unset, so callers see one "absent" case.
std::optional<std::string> non_empty_env(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Three outcomes: an error for a relative path, a success holding nullopt when the variable is
// unset or empty, and otherwise the path. Callers must test both layers.
Result<std::optional<fs::path>> folder_override(const EnvLookup& env, std::string_view name) {
  auto v = non_empty_env(env, name);
  if (!v) return std::optional<fs::path>{};
  fs::path p = path_of_utf8(*v);
  if (!p.is_absolute())
    return fail(std::string(name) + " must be an absolute path, got '" + *v + "'");
  // Normalised by text alone, without touching the disk: "/a/../b" becomes "/b", and links stay
  // unresolved.
  return std::optional<fs::path>(p.lexically_normal());
}

Result<fs::path> app_data_dir(std::string_view identifier, const EnvLookup& env) {
  return join_identifier(roaming_data_dir(env), identifier);
}

Result<fs::path> app_local_data_dir(std::string_view identifier, const EnvLookup& env) {
  return join_identifier(local_data_dir(env), identifier);
}

// The override wins and is returned as it stands: the identifier is neither appended nor checked
// then. Otherwise the result is "logs" under the application's local data folder, with that
// folder's errors passed on.
Result<fs::path> log_dir(std::string_view identifier, const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_LOG_DIR");
  if (!o) return fail(o.error());
  if (*o) return **o;
  auto local = app_local_data_dir(identifier, env);
  if (!local) return local;
  return *local / "logs";
}

}  // namespace tarvex::platform
