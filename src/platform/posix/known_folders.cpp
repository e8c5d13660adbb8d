// Linux mappings of the user's known folders: overrides first, then the XDG base and user
// folders, then the usual defaults under the home folder.
#include "platform/known_folders.hpp"
#include "platform/folder_override.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/process.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

// An XDG variable: a relative value is ignored, as the base-directory rules say.
std::optional<fs::path> xdg_of(const EnvLookup& env, std::string_view name) {
  auto v = non_empty_env(env, name);
  if (!v) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  // Normalising works on the text alone, so "/x/a/../data" becomes "/x/data" without the disk or
  // any link being consulted.
  return p.lexically_normal();
}

// An empty or relative HOME counts as unset, because it passes through the same filter as the XDG
// variables; the password database is then asked for the real uid's entry.
Result<fs::path> home_dir(const EnvLookup& env) {
  if (auto h = xdg_of(env, "HOME")) return *h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() may return -1 when it knows no limit, and 16384 bytes are used then. The strings
  // `entry` points to live in this buffer, so it has to outlive every use of pw_dir.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r() also returns 0 when the user has no entry and then leaves `found` null, so both
  // are tested before pw_dir is read.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return fail("cannot resolve the home folder: HOME is unset and the user has no home entry");
}

// A failed `o` is a refused override and ends the lookup, while a successful but empty one means
// no override was given. The home folder is looked up last, so an override or XDG value works even
// when no home can be found. With HOME=/home/u and nothing else set, ".local/share" gives
// "/home/u/.local/share".
Result<fs::path> resolve(const EnvLookup& env, std::string_view override_name,
                         std::string_view xdg_name, const char* home_relative) {
  auto o = folder_override(env, override_name);
  if (!o) return fail(o.error());
  if (*o) return **o;
  if (auto x = xdg_of(env, xdg_name)) return *x;
  auto home = home_dir(env);
  if (!home) return fail(home.error());
  return *home / home_relative;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: lines of NAME="$HOME/sub" or NAME="/absolute".
std::optional<fs::path> user_dirs_documents(const fs::path& file, const fs::path& home) {
  // A file that cannot be opened yields no lines, so the caller gets nullopt and goes on to its
  // default.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(kKey, 0) != 0) continue;
    std::string value = line.substr(kKey.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    // The length is tested because a lone quote would pass as both the first and the last
    // character.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value == "$HOME") return home;
    // Dropping the six characters of "$HOME/" turns "$HOME/Dokumente" into "/home/u/Dokumente" for
    // the home "/home/u". Any other form that is not absolute is passed over, and a later line may
    // still give the answer.
    if (value.rfind("$HOME/", 0) == 0) return (home / value.substr(6)).lexically_normal();
    if (!value.empty() && value.front() == '/') return fs::path(value).lexically_normal();
  }
  return std::nullopt;
}

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a NUL, which getenv() requires, hence the temporary string.
    // The environment is read at each lookup, not captured when the function object is made.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

Result<fs::path> roaming_data_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_ROAMING_DIR", "XDG_DATA_HOME", ".local/share");
}

Result<fs::path> local_data_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_LOCAL_DIR", "XDG_STATE_HOME", ".local/state");
}

Result<fs::path> config_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

// No home folder is needed here, so a refused override is the only way this fails.
Result<fs::path> temp_dir(const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_TEMP_DIR");
  if (!o) return fail(o.error());
  if (*o) return **o;
  if (auto t = xdg_of(env, "TMPDIR")) return *t;
  return fs::path("/tmp");
}

Result<fs::path> documents_dir(const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_DOCUMENTS_DIR");
  if (!o) return fail(o.error());
  if (*o) return **o;
  if (auto x = xdg_of(env, "XDG_DOCUMENTS_DIR")) return *x;
  auto home = home_dir(env);
  if (!home) return fail(home.error());
  // A failing config_dir() is not passed on: the user-dirs file is optional, and the default under
  // the home folder still stands.
  if (auto config = config_dir(env)) {
    if (auto d = user_dirs_documents(*config / "user-dirs.dirs", *home)) return *d;
  }
  return *home / "Documents";
}

Result<fs::path> resource_dir(const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_RESOURCE_DIR");
  if (!o) return fail(o.error());
  if (*o) return **o;
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  return exe->parent_path();
}

// The mask belongs to the whole process and is inherited by children. A file asked for with 0666
// ends up 0600, and a folder asked for with 0777 ends up 0700.
void keep_new_files_private() {
  ::umask(077);
}

// mkdir() makes one level only, so the parent must exist. A folder that is already there is
// accepted if it passes the checks below: 0755 is narrowed to 0700, but 0775 is refused, since
// 0775 & 022 leaves 020.
Result<> ensure_private_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("folder " + path.string() + ": " + std::strerror(errno));
  // Opened without following a link, so the checks and the mode change hit the folder itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("folder " + path.string() + " is not a folder of its own");
  struct stat st {};
  Result<> verdict;
  if (::fstat(fd, &st) != 0) {
    verdict = fail("folder " + path.string() + ": " + std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    verdict = fail("folder " + path.string() + " belongs to another user");
  } else if ((st.st_mode & 022) != 0) {
    // Others could have put anything in it already: not ours to trust.
    verdict = fail("folder " + path.string() + " is open to other users");
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    verdict = fail("folder " + path.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
  return verdict;
}

Result<fs::path> runtime_dir(const EnvLookup& env) {
  // Private means: a real folder (not a link), ours, with no access for anyone else.
  auto check = [](const fs::path& p) -> Result<> {
    struct stat st {};
    // lstat() describes a link itself, not its target, so a link fails the folder test on the next
    // line.
    if (::lstat(p.c_str(), &st) != 0)
      return fail("runtime folder " + p.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("runtime folder " + p.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
      return fail("runtime folder " + p.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0)
      return fail("runtime folder " + p.string() + " is open to other users");
    return {};
  };
  auto o = folder_override(env, "TARVEX_RUNTIME_DIR");
  if (!o) return fail(o.error());
  if (*o) {
    // A folder named by the override must already exist and be private; it is neither created nor
    // narrowed, and a failed check is an error with no fallback.
    if (auto c = check(**o); !c) return fail(c.error());
    return **o;
  }
  if (auto x = xdg_of(env, "XDG_RUNTIME_DIR")) {
    if (check(*x)) return *x;  // otherwise (e.g. another user's, after su) fall back
  }
  // The shared temporary folder first (short socket paths); when another user took that name
  // first, a folder under our own local data, which nobody else can create.
  auto temp = temp_dir(env);
  if (!temp) return fail(temp.error());
  // The uid in the name keeps the users of one shared temporary folder apart.
  const fs::path shared = *temp / ("tarvex-" + std::to_string(::geteuid()));
  auto first = ensure_private_dir(shared);
  if (first) return shared;
  auto local = local_data_dir(env);
  if (!local) return fail("runtime folder: " + first.error() + "; " + local.error());
  std::error_code ec;
  // The error is not looked at here: if the parent is still missing, ensure_private_dir() fails in
  // its mkdir() and reports it.
  fs::create_directories(*local, ec);
  const fs::path own = *local / "tarvex-runtime";
  if (auto second = ensure_private_dir(own); !second)
    return fail("runtime folder: " + first.error() + "; " + second.error());
  return own;
}

}  // namespace tarvex::platform
