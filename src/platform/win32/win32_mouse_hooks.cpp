// Windows' low-level mouse hook. The system's procedure carries no context, so each thread has
// one system hook that calls every procedure installed on that thread.
#include "platform/win32/win32_mouse_hooks.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

struct MouseThreadHook {
  HHOOK hook = nullptr;
  std::map<HookHandle, std::shared_ptr<MouseHooks::Procedure>> procedures;
};

// Process-wide, as the system's hooks are: the hooked threads, by thread id.
struct MouseHookRegistry {
  std::mutex mu;
  std::map<DWORD, MouseThreadHook> threads;
  HookHandle next = 1;
};

MouseHookRegistry& mouse_hook_registry() {
  static MouseHookRegistry* r =
      new MouseHookRegistry;  // outlives hook threads still running at exit
  return *r;
}

LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    std::vector<std::shared_ptr<MouseHooks::Procedure>> procedures;
    {
      MouseHookRegistry& r = mouse_hook_registry();
      std::lock_guard lock(r.mu);
      if (auto it = r.threads.find(GetCurrentThreadId()); it != r.threads.end())
        for (const auto& [handle, procedure] : it->second.procedures)
          procedures.push_back(procedure);
    }
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    const MouseHookMessage message{code, static_cast<std::uint32_t>(wparam),
                                   static_cast<std::uint32_t>(info->mouseData)};
    for (const auto& procedure : procedures) (*procedure)(message);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

DWORD WINAPI mouse_thread_start(void* param) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
  (*body)();
  return 0;
}

// Declared from Windows 10 on; looked up so a system or headers without it only lose the name.
void name_mouse_thread(HANDLE thread, const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(thread, wide(name).c_str());
}

class Win32MouseHooks final : public MouseHooks {
 public:
  Result<> start_thread(const std::string& name, std::function<void()> body) override {
    auto* owned = new std::function<void()>(std::move(body));
    HANDLE thread = CreateThread(nullptr, 0, mouse_thread_start, owned, CREATE_SUSPENDED, nullptr);
    if (!thread) {
      const std::string reason = last_error_text();
      delete owned;
      return fail(reason);
    }
    name_mouse_thread(thread, name);  // before it runs, so every tool sees it named
    ResumeThread(thread);
    CloseHandle(thread);
    return {};
  }

  HookThreadId current_thread_id() override {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    return GetCurrentThreadId();
  }

  Result<HookHandle> install_mouse_hook(Procedure procedure) override {
    MouseHookRegistry& r = mouse_hook_registry();
    std::lock_guard lock(r.mu);
    const DWORD thread = GetCurrentThreadId();
    MouseThreadHook& hooked = r.threads[thread];
    if (!hooked.hook) {
      hooked.hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, GetModuleHandleW(nullptr), 0);
      if (!hooked.hook) {
        const std::string reason = last_error_text();
        r.threads.erase(thread);
        return fail(reason);
      }
    }
    const HookHandle handle = r.next++;
    hooked.procedures.emplace(handle, std::make_shared<Procedure>(std::move(procedure)));
    return handle;
  }

  void uninstall(HookHandle hook) override {
    MouseHookRegistry& r = mouse_hook_registry();
    std::lock_guard lock(r.mu);
    for (auto it = r.threads.begin(); it != r.threads.end(); ++it) {
      if (it->second.procedures.erase(hook) == 0) continue;
      if (it->second.procedures.empty()) {
        UnhookWindowsHookEx(it->second.hook);
        r.threads.erase(it);
      }
      return;
    }
  }

  void pump_until_quit() override {
    MSG msg;
    // 0 is the quit; -1 an invalid call, after which nothing more would come either.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  bool post_quit(HookThreadId thread) override {
    return PostThreadMessageW(thread, WM_QUIT, 0, 0) != 0;
  }
};

}  // namespace

std::shared_ptr<MouseHooks> make_mouse_hooks() {
  return std::make_shared<Win32MouseHooks>();
}

}  // namespace tarvex::platform::win32
