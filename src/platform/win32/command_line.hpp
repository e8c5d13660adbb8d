// Command lines as Windows programs read them back (CommandLineToArgvW and the C runtime), for
// the processes we start and the sign-in starts we register.
#pragma once

#include <string>

namespace tarvex::platform::win32 {

// One argument: quoted when it must be, with the backslashes before a quote doubled.
inline void append_quoted(std::wstring& out, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out.push_back(L'"');
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
}

}  // namespace tarvex::platform::win32
