// Thread names on Windows: the thread's description, which debuggers and profilers show. Looked
// up at run time: older systems have no SetThreadDescription, and a name is not worth failing for.
#include "platform/thread_name.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include <string>

namespace tarvex::platform {

void name_this_thread(std::string_view name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto describe = reinterpret_cast<Describe>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!describe) return;
  const std::string_view cut = name.substr(0, 15);
  const std::wstring wide(cut.begin(), cut.end());
  (void)describe(GetCurrentThread(), wide.c_str());
}

}  // namespace tarvex::platform
