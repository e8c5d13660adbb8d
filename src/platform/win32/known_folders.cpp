// Windows' known folders: overrides first, then the shell's known-folder paths and the
// temporary-files path.
#include "platform/known_folders.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include <shlobj.h>

#include "platform/folder_override.hpp"
#include "platform/process.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;
using win32::narrow;
using win32::wide;

// Asks the shell for a folder's path. The shell allocates the string, so it is copied into `out`
// and then freed with CoTaskMemFree. `what` serves only the error text.
Result<fs::path> known(REFKNOWNFOLDERID id, const char* what) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr)) {
    // The shell's contract asks for the pointer to be freed after a failure too.
    if (path) CoTaskMemFree(path);
    return fail(std::string("cannot resolve the ") + what +
                " folder: " + win32::error_text(static_cast<DWORD>(hr)));
  }
  fs::path out(path);
  CoTaskMemFree(path);
  return out;
}

// An override that is in error ends the lookup instead of falling back to the system's folder, so
// a bad setting is noticed. A present one wins, and only an absent one asks the shell.
Result<fs::path> resolve(const EnvLookup& env, std::string_view override_name, REFKNOWNFOLDERID id,
                         const char* what) {
  auto o = folder_override(env, override_name);
  if (!o) return fail(o.error());
  if (*o) return **o;
  return known(id, what);
}

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring key = wide(name);
    // The sizing call counts the terminating null, the second call doesn't: "abc" gives 4, then 3.
    // A variable that is set but empty gives 1, then 0, and comes back as an empty string rather
    // than none.
    const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    value.resize(got);
    return narrow(value);
  };
}

Result<fs::path> roaming_data_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_ROAMING_DIR", FOLDERID_RoamingAppData, "roaming application data");
}

Result<fs::path> local_data_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_LOCAL_DIR", FOLDERID_LocalAppData, "local application data");
}

// Shares the system folder of `roaming_data_dir` but has its own override, so the two can be
// pointed apart.
Result<fs::path> config_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_CONFIG_DIR", FOLDERID_RoamingAppData, "roaming application data");
}

Result<fs::path> temp_dir(const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_TEMP_DIR");
  if (!o) return fail(o.error());
  if (*o) return **o;
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH)
    return fail("cannot resolve the temporary folder: " + win32::last_error_text());
  // The system's path ends in a backslash, and `parent_path` removes just that: "C:\Temp\" becomes
  // "C:\Temp".
  return fs::path(std::wstring(buffer, n)).lexically_normal().parent_path();
}

Result<fs::path> documents_dir(const EnvLookup& env) {
  return resolve(env, "TARVEX_DOCUMENTS_DIR", FOLDERID_Documents, "documents");
}

Result<fs::path> resource_dir(const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_RESOURCE_DIR");
  if (!o) return fail(o.error());
  if (*o) return **o;
  auto exe = current_executable();
  if (!exe) return fail(exe.error());
  return exe->parent_path();
}

// Nothing to set for the process: new files here inherit their access from the folder, which
// `ensure_private_dir` restricts.
void keep_new_files_private() {}

// The access list is passed to the creating call itself, so a new folder never exists with wider
// access. Only the last folder of `path` is made; its parent must exist.
Result<> ensure_private_dir(const fs::path& path) {
  const std::string name = narrow(path.wstring());
  auto sid = win32::process_user_sid(GetCurrentProcess());
  if (!sid) return fail("folder " + name + ": " + sid.error());
  // Protected from inheritance: the user alone, and what is made inside inherits that.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return fail("folder " + name + ": " + win32::last_error_text());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const BOOL made = CreateDirectoryW(path.c_str(), &attributes);
  // Saved at once, because LocalFree may change the last error.
  const DWORD err = made ? 0 : GetLastError();
  LocalFree(descriptor);
  // A folder left by an earlier run is no error; the attributes below decide whether what stands
  // there is acceptable.
  if (!made && err != ERROR_ALREADY_EXISTS)
    return fail("folder " + name + ": " + win32::error_text(err));
  // Something else under the name, such as a plain file, a junction or a symbolic link, is
  // refused.
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail("folder " + name + " is not a folder of its own");
  return {};
}

Result<fs::path> runtime_dir(const EnvLookup& env) {
  auto o = folder_override(env, "TARVEX_RUNTIME_DIR");
  if (!o) return fail(o.error());
  if (*o) {
    if (auto c = ensure_private_dir(**o); !c) return fail("runtime folder: " + c.error());
    return **o;
  }
  auto local = local_data_dir(env);
  if (!local) return fail("runtime folder: " + local.error());
  std::error_code ec;
  // The error is ignored here because a missing parent makes `ensure_private_dir` fail just below,
  // and that failure is reported.
  fs::create_directories(*local, ec);
  // A subfolder, since the local data folder itself is shared with other programs and must keep
  // its own permissions.
  const fs::path own = *local / L"tarvex-runtime";
  if (auto made = ensure_private_dir(own); !made) return fail("runtime folder: " + made.error());
  return own;
}

}  // namespace tarvex::platform
