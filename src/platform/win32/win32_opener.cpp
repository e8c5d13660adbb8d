// The shell's handlers for links and paths, and a folder window with the item selected.
#include "platform/win32/win32_opener.hpp"

#include "platform/win32/win32_util.hpp"

#include <shellapi.h>
#include <shlobj.h>

#include "platform/win32/win32_com.hpp"

namespace tarvex::platform::win32 {

namespace fs = std::filesystem;

namespace {

// ShellExecuteW answers a number above 32 on success, else a code of its own below it.
std::string shell_error_text(INT_PTR code) {
  // The SE_ERR codes from 26 up mean something else as Win32 errors: 32 is a missing library here
  // but a sharing violation there, so they need their own texts. Low codes such as 2, file not
  // found, agree with Win32 and go to error_text.
  switch (code) {
    case 0:
    case SE_ERR_OOM:
      return "the system is out of memory or resources";
    case SE_ERR_ACCESSDENIED:
      return "access is denied";
    case SE_ERR_SHARE:
      return "a sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return "no program is associated with it";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "the program did not take it";
    case SE_ERR_DLLNOTFOUND:
      return "a library the handler needs was not found";
    default:
      return error_text(static_cast<DWORD>(code));
  }
}

Result<> shell_execute(const wchar_t* verb, const std::wstring& target, const std::string& shown) {
  // ShellExecuteW may hand the work to shell extensions that are activated through COM, so the
  // scope stands before the call.
  ComScope com;
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, verb, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code > 32) return {};
  return fail("cannot open " + shown + ": " + shell_error_text(code));
}

class Win32Opener final : public Opener {
 public:
  Result<> open_url(const std::string& url) override {
    if (auto ok = check_openable_url(url); !ok) return ok;
    return shell_execute(L"open", wide(url), url);
  }

  Result<> open_path(const fs::path& path) override {
    // The default verb, as a double click would take.
    return shell_execute(nullptr, path.wstring(), narrow(path.wstring()));
  }

  Result<> reveal(const fs::path& path) override {
    const std::wstring target = path.wstring();
    // Tested first so that a missing item is reported as such and does not end in the fallback
    // below, which would open its folder without a word.
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES)
      return fail("cannot reveal " + narrow(target) + ": " + last_error_text());
    ComScope com;
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(target.c_str())) {
      // With a count of 0 the item itself is taken as the thing to select, and its parent folder
      // is opened.
      const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
      ILFree(item);
      if (SUCCEEDED(hr)) return {};
    }
    // Without a selection the parent folder is still shown; an error names the item that was asked
    // for.
    return shell_execute(L"open", path.parent_path().wstring(), narrow(target));
  }
};

}  // namespace

std::shared_ptr<Opener> make_opener() {
  return std::make_shared<Win32Opener>();
}

}  // namespace tarvex::platform::win32
