// The low-level keyboard hook on a thread of its own.
#include "keyboard_hook/keyboard_hook.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.hpp"
#include "platform/input.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::keyboard_hook {

namespace {

using framework::AppHandle;

struct HookState {
  std::atomic<bool> installed{false};
  std::mutex mu;  // guards what follows
  framework::WeakApp app;
  std::thread thread;
  platform::KeyboardHookHandle* handle = nullptr;  // owned by the hook thread
  bool stopping = false;

  ~HookState() {
    std::thread t;
    {
      std::lock_guard lock(mu);
      stopping = true;
      if (handle) handle->quit();
      t = std::move(thread);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // the last user of the application was the hook itself
    else
      t.join();
  }
};

// Kinds whose press the hook reported and whose release it has not: hook thread only.
thread_local std::vector<std::string_view> pressed_kinds;  // views from quote_kind_for

HookState& state_of(const AppHandle& app) {
  if (auto* s = app.try_state<HookState>()) return *s;
  static std::mutex first_use;
  std::lock_guard lock(first_use);
  if (auto* s = app.try_state<HookState>()) return *s;
  app.manage(std::make_shared<HookState>());
  return app.state<HookState>();
}

HookModifiers live_mask(const platform::Input& input) {
  return {.ctrl = input.key_down(platform::vk::kControl),
          .alt = input.key_down(platform::vk::kMenu),
          .shift = input.key_down(platform::vk::kShift),
          .super = input.key_down(platform::vk::kLWin) || input.key_down(platform::vk::kRWin)};
}

void report_quote_keys(const AppHandle& app, bool reports) {
  auto* ports = app.try_state<HookPorts>();
  if (ports && ports->reports_quote_keys) ports->reports_quote_keys(app, reports);
}

void run_hook_thread(framework::WeakApp weak, std::shared_ptr<platform::KeyboardHooks> hooks,
                     HookState* state) {
  platform::name_this_thread("keyboard-hook");
  auto handle_slot = std::make_shared<platform::KeyboardHookHandle*>(nullptr);
  auto installed = hooks->install([weak, handle_slot](const platform::HookedKey& key) {
    if (key.vk != kVkQuote) return;  // every other key goes straight on
    if (auto app = weak.lock()) {
      keyboard_hook_proc(*app, key, *handle_slot);
    } else {
      framework::log_warn(kTarget, "Keyboard hook: AppHandle not set");
    }
  });
  if (!installed) {
    framework::log_warn(kTarget, "Keyboard hook failed to install: " + installed.error());
    return;
  }
  std::unique_ptr<platform::KeyboardHookHandle> handle = std::move(*installed);
  *handle_slot = handle.get();  // read only on this thread, inside `pump`
  {
    std::lock_guard lock(state->mu);
    if (state->stopping) return;
    state->handle = handle.get();
  }
  if (auto app = weak.lock()) report_quote_keys(*app, true);
  state->installed.store(true);
  framework::log_info(kTarget, "Keyboard hook installed for Quote key combos");
  handle->pump();
  {
    std::lock_guard lock(state->mu);
    state->handle = nullptr;
  }
  handle.reset();
  if (auto app = weak.lock()) report_quote_keys(*app, false);
}

}  // namespace

void start_keyboard_hook(const AppHandle& app) {
  auto& state = state_of(app);
  if (state.installed.load()) return;
  std::lock_guard lock(state.mu);
  state.app = framework::WeakApp(app);
  if (state.thread.joinable() || state.stopping) return;
  auto hooks = app.platform().keyboard_hooks();
  if (!hooks) {
    framework::log_warn(kTarget,
                        "Keyboard hook failed to install: this system has no keyboard hooks");
    return;
  }
  state.thread = std::thread(run_hook_thread, state.app, std::move(hooks), &state);
}

bool keyboard_hook_installed(const AppHandle& app) {
  return state_of(app).installed.load();
}

void stop_keyboard_hook(const AppHandle& app) {
  auto& state = state_of(app);
  std::thread t;
  {
    std::lock_guard lock(state.mu);
    if (state.handle) state.handle->quit();
    state.stopping = true;
    t = std::move(state.thread);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void keyboard_hook_proc(const AppHandle& app, const platform::HookedKey& key,
                        platform::KeyboardHookHandle* hook) {
  if (key.vk != kVkQuote) return;
  auto* ports = app.try_state<HookPorts>();
  auto input = app.platform().input();
  if (!input || !ports || !ports->quote_kind_for || !ports->dispatch) return;
  const HookModifiers mask = live_mask(*input);
  const bool up = platform::is_key_up(key.message);
  const std::string_view match = ports->quote_kind_for(app, mask).value_or("");
  // At most the match and the kinds released with it; true for a press.
  std::array<std::pair<std::string_view, bool>, kMaxQuoteKinds + 1> found;
  std::size_t n = 0;
  if (!match.empty()) found[n++] = {match, !up};
  if (!up) {
    if (!match.empty() &&
        std::find(pressed_kinds.begin(), pressed_kinds.end(), match) == pressed_kinds.end())
      pressed_kinds.push_back(match);
  } else {
    // A modifier let go before Quote leaves no match on the key-up; what was pressed is released
    // all the same, or a dictation held down would never stop.
    for (auto kind : pressed_kinds)
      if (kind != match && n < found.size()) found[n++] = {kind, false};
    pressed_kinds.clear();
  }
  if (n == 0) return;
  auto dispatch = [app, to = ports->dispatch, found, n] {
    for (std::size_t i = 0; i < n; ++i) to(app, found[i].first, found[i].second);
  };
  if (hook)
    hook->post(std::move(dispatch));
  else
    dispatch();
}

}  // namespace tarvex::keyboard_hook
