// The user's known folders (application data, configuration, temporary, documents, logs,
// resources beside the executable), each overridable through the environment so tests run in a
// folder of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tarvex::platform {

// Reads one environment variable; none when unset. The default reads the process environment;
// tests pass a table.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// Mappings, in the order tried (an override or XDG variable that is set but empty counts as unset;
// a relative override is an error, a relative XDG variable is ignored as the XDG rules say):
//   roaming app data  TARVEX_ROAMING_DIR, $XDG_DATA_HOME, ~/.local/share     (Windows: %APPDATA%)
//   local app data    TARVEX_LOCAL_DIR, $XDG_STATE_HOME, ~/.local/state      (Windows:
//   %LOCALAPPDATA%) configuration     TARVEX_CONFIG_DIR, $XDG_CONFIG_HOME, ~/.config (Windows:
//   %APPDATA%) temporary         TARVEX_TEMP_DIR, $TMPDIR, /tmp                          (Windows:
//   %TEMP%) documents         TARVEX_DOCUMENTS_DIR, $XDG_DOCUMENTS_DIR, XDG_DOCUMENTS_DIR of
//                     <configuration>/user-dirs.dirs, ~/Documents              (Windows: Documents)
//   log folder        TARVEX_LOG_DIR, <local app data>/<identifier>/logs
//   resources         TARVEX_RESOURCE_DIR, the folder of our executable
// ~ is $HOME, else the home folder of the user database. None of these creates a folder.
// Errors name the variable or folder that could not be resolved.
Result<std::filesystem::path> roaming_data_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> local_data_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> config_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> temp_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> documents_dir(const EnvLookup& env = process_env());
Result<std::filesystem::path> resource_dir(const EnvLookup& env = process_env());

// The application data folder: roaming app data joined with the identifier. The identifier must
// be one plain folder name (not empty, no separator, not "." or "..").
Result<std::filesystem::path> app_data_dir(std::string_view identifier,
                                           const EnvLookup& env = process_env());
// The application's own local data folder: local app data joined with the identifier.
Result<std::filesystem::path> app_local_data_dir(std::string_view identifier,
                                                 const EnvLookup& env = process_env());
Result<std::filesystem::path> log_dir(std::string_view identifier,
                                      const EnvLookup& env = process_env());

// The folder of the current user's private runtime files (sockets): TARVEX_RUNTIME_DIR (which
// must be private), $XDG_RUNTIME_DIR when private, else <temporary>/tarvex-<uid>, and when that
// one is not ours (another user made it first), <local app data>/tarvex-runtime; both made
// private with ensure_private_dir.
Result<std::filesystem::path> runtime_dir(const EnvLookup& env = process_env());

// Makes `path` (its parent must exist) a folder that only we can use: created with mode 0700
// when missing; an existing one must be a real folder (not a link), ours, and writable by nobody
// else, and is then narrowed to 0700. Errors say which of these failed.
Result<> ensure_private_dir(const std::filesystem::path& path);

// From now on, every file and folder this process or a child it starts creates is the user's
// alone (0600 and 0700 on POSIX, whatever mode the creator asks for), whatever umask the process
// was started with. Windows needs nothing: the profile's folders are the user's already. Call it
// first thing, before any thread starts.
void keep_new_files_private();

// The same folders through one environment, as the platform services hand them out: the program's
// reads the process environment, a test's a table of its own.
class Folders {
 public:
  explicit Folders(EnvLookup env = process_env()) : env_(std::move(env)) {}

  const EnvLookup& env() const { return env_; }
  Result<std::filesystem::path> roaming_data_dir() const {
    return platform::roaming_data_dir(env_);
  }
  Result<std::filesystem::path> local_data_dir() const { return platform::local_data_dir(env_); }
  Result<std::filesystem::path> config_dir() const { return platform::config_dir(env_); }
  Result<std::filesystem::path> temp_dir() const { return platform::temp_dir(env_); }
  Result<std::filesystem::path> documents_dir() const { return platform::documents_dir(env_); }
  Result<std::filesystem::path> resource_dir() const { return platform::resource_dir(env_); }
  Result<std::filesystem::path> app_data_dir(std::string_view identifier) const {
    return platform::app_data_dir(identifier, env_);
  }
  Result<std::filesystem::path> app_local_data_dir(std::string_view identifier) const {
    return platform::app_local_data_dir(identifier, env_);
  }
  Result<std::filesystem::path> log_dir(std::string_view identifier) const {
    return platform::log_dir(identifier, env_);
  }
  Result<std::filesystem::path> runtime_dir() const { return platform::runtime_dir(env_); }

 private:
  EnvLookup env_;
};

}  // namespace tarvex::platform
