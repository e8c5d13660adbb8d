// Sign-in starts as values of the current user's Run key.
#include "platform/win32/win32_autostart.hpp"

#include "platform/win32/win32_util.hpp"

#include "platform/win32/command_line.hpp"

namespace tarvex::platform::win32 {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A value name is taken as given: only a plain name keeps outside input to the one value.
Result<std::wstring> value_name(const std::string& app_name) {
  if (auto ok = check_autostart_name(app_name); !ok) return fail(ok.error());
  return wide(app_name);
}

// Registry calls return their error code directly instead of leaving it for GetLastError, so the
// status is passed in. With "write" the text starts "cannot write the sign-in start: ".
std::string registry_error(const char* what, LSTATUS status) {
  return std::string("cannot ") + what +
         " the sign-in start: " + error_text(static_cast<DWORD>(status));
}

class Win32Autostart final : public Autostart {
 public:
  // The whole command is built and checked before the key is opened, so a refused name, path or
  // argument leaves the registry as it was. An existing value of the same name is overwritten.
  Result<> enable(const AutostartEntry& entry) override {
    auto name = value_name(entry.app_name);
    if (!name) return fail(name.error());
    if (auto ok = check_autostart_executable(entry.executable); !ok) return ok;
    // The quotes keep a path with spaces in one piece. Plain quoting is enough here, since a
    // Windows file name cannot contain a quote.
    std::wstring command = L"\"" + entry.executable.wstring() + L"\"";
    for (const auto& arg : entry.args) {
      // The value is a string ended by a zero, so one inside an argument would cut off the rest of
      // the command.
      if (arg.find('\0') != std::string::npos) return fail("invalid argument for autostart");
      command.push_back(L' ');
      append_quoted(command, wide(arg));
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return fail(registry_error("write", status));
    // The size is in bytes and includes the terminator: a command of 10 characters is stored as 22
    // bytes.
    status = RegSetValueExW(key, name->c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    // Closed before the status is looked at, so success and failure both release the key.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fail(registry_error("write", status));
    return {};
  }

  Result<> disable(const std::string& app_name) override {
    auto name = value_name(app_name);
    if (!name) return fail(name.error());
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name->c_str());
    // Nothing to remove is what disabling asks for.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return fail(registry_error("remove", status));
  }

  Result<bool> is_enabled(const std::string& app_name) override {
    auto name = value_name(app_name);
    if (!name) return fail(name.error());
    // Without a buffer this only asks whether the value exists, of whatever type; the command it
    // holds is not compared.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name->c_str(), RRF_RT_ANY,
                                        nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return fail(registry_error("read", status));
  }
};

}  // namespace

std::shared_ptr<Autostart> make_autostart() {
  return std::make_shared<Win32Autostart>();
}

}  // namespace tarvex::platform::win32
