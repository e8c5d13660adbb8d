// The low-level keyboard hook on a thread of its own: it reports the shortcuts whose main key is
// Quote (the key of ' and "), for the kinds the hot keys cannot tell apart there. It only
// observes: every key goes on unchanged, and it only queues what it finds.
#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "platform/keyboard_hook.hpp"

namespace tarvex::keyboard_hook {

inline constexpr std::string_view kTarget = "tarvex_lib::keyboard_hook";
inline constexpr std::uint16_t kVkQuote = 0xDE;

// Starts the hook thread once per application; later calls only replace the application it
// dispatches for. A hook that cannot be installed is logged and the program runs on without it.
void start_keyboard_hook(const framework::AppHandle& app);

// Whether the hook is in place and its thread pumps (once set, it stays set).
bool keyboard_hook_installed(const framework::AppHandle& app);

// Ends the hook thread's message loop and waits for it (at exit, and for tests).
void stop_keyboard_hook(const framework::AppHandle& app);

// The hook procedure: Quote keys are matched against the current shortcuts, exactly on the live
// modifiers; what matched is posted to the hook thread's own queue and dispatched from there once
// the procedure returned (at once when `hook` is null). Runs on the hook thread.
void keyboard_hook_proc(const framework::AppHandle& app, const platform::HookedKey& key,
                        platform::KeyboardHookHandle* hook);

}  // namespace tarvex::keyboard_hook
