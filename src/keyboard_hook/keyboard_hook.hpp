// The low-level keyboard hook on a thread of its own: it reports the shortcuts whose main key is
// Quote (the key of ' and "), for the kinds the hot keys cannot tell apart there. It only
// observes: every key goes on unchanged, and it only queues what it finds.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "framework/app.hpp"
#include "platform/keyboard_hook.hpp"

namespace tarvex::keyboard_hook {

inline constexpr std::string_view kTarget = "tarvex_lib::keyboard_hook";
inline constexpr std::uint16_t kVkQuote = 0xDE;
// The most shortcut kinds that can share the Quote key.
inline constexpr std::size_t kMaxQuoteKinds = 4;

// The modifiers held with a Quote key.
struct HookModifiers {
  bool ctrl = false, alt = false, shift = false, super = false;
};

// What the hook asks of the shortcuts it serves, managed by the program's core; without them it
// reports nothing. Called on the hook thread; none blocks for long.
struct HookPorts {
  // The hook starts (true) or stops reporting Quote-key combinations, so the hot keys leave them
  // alone while it does.
  std::function<void(const framework::AppHandle&, bool reports)> reports_quote_keys;
  // The kind whose Quote-key combination has exactly these modifiers; none when no kind has. The
  // view stays valid for the program's life.
  std::function<std::optional<std::string_view>(const framework::AppHandle&, HookModifiers)>
      quote_kind_for;
  // Queues a press (true) or release of the kind; never blocks.
  std::function<void(const framework::AppHandle&, std::string_view kind, bool pressed)> dispatch;
};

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
