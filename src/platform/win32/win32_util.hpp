// What every Windows back-end file needs: wide strings to and from UTF-8, and the system's own
// text for an error code.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

#include "platform/utf16.hpp"

namespace tarvex::platform::win32 {

inline std::wstring wide(std::string_view utf8) {
  std::u16string units = utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view w) {
  return utf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The system's text for a code, without its closing full stop and line break; empty when the
// system has none.
inline std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? narrow(std::wstring_view(buffer, n)) : "";
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

// "<system text> (error N)".
inline std::string error_text(DWORD code) {
  std::string text = system_text(code);
  return (text.empty() ? "system error" : text) + " (error " + std::to_string(code) + ")";
}

// "<system text> (0x8XXXXXXX)", or the code alone when the system has no text for it (as for
// many of a component's own codes).
inline std::string hresult_text(HRESULT hr) {
  char hex[11];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = system_text(static_cast<DWORD>(hr));
  return text.empty() ? hex : text + " (" + hex + ")";
}

inline std::string last_error_text() {
  return error_text(GetLastError());
}

// A kernel handle closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The user a process runs as, as a SID's text (S-1-5-...).
inline Result<std::wstring> process_user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return fail(last_error_text());
  Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size ? size : 1);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return fail(last_error_text());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail(last_error_text());
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace tarvex::platform::win32
