// The six global shortcuts with the system's hot-key service.
#include "shortcuts/shortcuts.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "platform/known_folders.hpp"
#include "platform/thread_name.hpp"
#include "shortcuts/shortcut_tasks.hpp"

namespace tarvex::shortcuts {

namespace {

namespace fs = std::filesystem;
using framework::AppHandle;
using framework::log_debug;
using framework::log_error;
using framework::log_info;
using framework::log_warn;

// Registers the six combinations with the hot-key service, listens for its events on a thread of
// its own and runs the matching work from one queue per application. An event passes from the
// event thread to `handle_hotkey_event`, which finds its kind by id, then to `dispatch_shortcut`,
// which queues it; `drain` hands the items to `act` one by one. A timer meanwhile looks for
// releases that were not reported. Initialisation must have registered a set before
// `update_shortcut_config` can work, and an update is stored and saved only after its registration
// succeeded.
struct ShortcutManager {
  std::unique_ptr<platform::HotKeyService> service;  // main thread only
  std::mutex mu;
  std::vector<ParsedHotKey> registered;

  // Hands out a copy so the caller can walk the list while calling the service, without keeping
  // the lock.
  std::vector<ParsedHotKey> copy() {
    std::lock_guard lock(mu);
    return registered;
  }
  void replace(std::vector<ParsedHotKey> list) {
    std::lock_guard lock(mu);
    registered = std::move(list);
  }
  // Called from the event path, so that an event still under way for an id that has since been
  // replaced is dropped.
  bool holds(std::uint32_t id) {
    std::lock_guard lock(mu);
    return std::any_of(registered.begin(), registered.end(),
                       [&](const ParsedHotKey& k) { return k.hotkey_id == id; });
  }
};

struct Queued {
  std::string_view kind;  // one of kKinds
  ShortcutState state;
  ShortcutSource source;
};

// Everything of one application's shortcuts. Each mutex guards what follows it; no code holds
// two at once.
struct ShortcutSystem {
  bool init_ran = false;  // main thread only

  std::mutex manager_mu;
  std::shared_ptr<ShortcutManager> manager;  // set once

  std::mutex stored_mu;
  // Stays empty until initialisation has registered a set. Until then `current_shortcuts` answers
  // with the defaults and hot-key events are dropped.
  std::optional<AppShortcuts> stored;
  // The hook kinds' Quote-key combinations of `stored`: (index in kHookKinds, modifiers).
  std::vector<std::pair<std::size_t, std::uint32_t>> quote_combos;

  std::atomic<bool> hook_reports{false};

  std::mutex queue_mu;
  std::deque<Queued> queue;
  // True from the dispatch that spawns a drain until that drain finds the queue empty. Both
  // changes happen under `queue_mu`, so at most one drain runs and items keep their order.
  bool draining = false;
  DispatchObserver observer;

  // Presses still waiting for their release: kind → virtual key of its main key.
  std::mutex press_mu;
  std::map<std::string, std::uint16_t> awaiting;
  // Kinds the key-state check released whose reported release may still come in late.
  std::set<std::string> released_by_check;
  // True while a check's timer is pending, which keeps several held shortcuts down to one timer.
  bool check_scheduled = false;

  std::shared_ptr<ShortcutManager> current_manager() {
    std::lock_guard lock(manager_mu);
    return manager;
  }
  std::optional<AppShortcuts> stored_set() {
    std::lock_guard lock(stored_mu);
    return stored;
  }
  // Parses before locking, then changes the set and its Quote list under one lock so that they
  // stay in step. A text that does not parse gets no entry; "Ctrl+'" gives the kind's index with
  // modifiers 0x0008.
  void store(const AppShortcuts& set) {
    std::vector<std::pair<std::size_t, std::uint32_t>> combos;
    for (std::size_t i = 0; i < kHookKinds.size(); ++i) {
      // `of` gives none for an unknown name and is dereferenced unchecked, so every entry of
      // `kHookKinds` has to be one of `kKinds`.
      auto key = parse_key_combination(*set.of(kHookKinds[i]));
      if (key && key->key_code == kKeyQuote) combos.emplace_back(i, key->modifiers);
    }
    std::lock_guard lock(stored_mu);
    stored = set;
    quote_combos = std::move(combos);
  }
};

ShortcutSystem& system_of(const AppHandle& app) {
  if (auto* s = app.try_state<ShortcutSystem>()) return *s;
  static std::mutex first_use;
  std::lock_guard lock(first_use);
  // Looks again under the lock, because another thread may have created the system since the first
  // look; without this, two threads could each create one.
  if (auto* s = app.try_state<ShortcutSystem>()) return *s;
  app.manage(std::make_shared<ShortcutSystem>());
  return app.state<ShortcutSystem>();
}

const char* state_name(ShortcutState state) {
  return state == ShortcutState::Pressed ? "Pressed" : "Released";
}

// ---- registration ------------------------------------------------------------------------------

Result<> register_one(platform::HotKeyService& service, const ParsedHotKey& key) {
  // The no-repeat flag is added only here. It is not part of the parsed modifiers, so it does not
  // change the id.
  return service.register_hotkey(key.hotkey_id,
                                 service_modifiers(key.modifiers) | platform::mod::kNoRepeat,
                                 virtual_key_of(key.key_code));
}

// Replaces the registered set as a whole. All six texts are parsed and compared before the service
// is touched, so a bad text or a conflict leaves the old set in force. If the service refuses one
// of the new keys, the ones already added are taken back and the old ones registered again.
Result<> apply_shortcut_config(ShortcutManager& manager, const AppShortcuts& shortcuts) {
  std::vector<ParsedHotKey> parsed;
  std::map<std::uint32_t, std::size_t> seen;  // id → first kind with it
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const std::string kind(kKinds[i]);
    const std::string& text = shortcuts.at(i);
    auto key = parse_key_combination(text);
    if (!key) return fail("Invalid shortcut '" + kind + "' (" + text + "): " + key.error());
    // Ids are compared, not texts: "ctrl+alt+a" and " Alt +  Ctrl + A " both give 589843 and
    // therefore conflict.
    if (auto it = seen.find(key->hotkey_id); it != seen.end()) {
      return fail("Shortcut conflict: '" + kind + "' (" + text + ") duplicates '" +
                  std::string(kKinds[it->second]) + "' (" + shortcuts.at(it->second) + ")");
    }
    seen.emplace(key->hotkey_id, i);
    parsed.push_back(*key);
  }

  // The old keys go first, since a combination kept by the new set has the same id as before. One
  // that cannot be unregistered is logged and the swap goes on.
  const std::vector<ParsedHotKey> old = manager.copy();
  for (const auto& key : old) {
    if (auto r = manager.service->unregister_hotkey(key.hotkey_id); !r)
      log_warn(kTarget, "Failed to unregister shortcut during update: " + r.error());
  }
  std::vector<ParsedHotKey> added;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (auto r = register_one(*manager.service, parsed[i]); !r) {
      // The new keys are removed before the old ones return, because the two sets may share ids.
      // `added` holds only what was really registered, so nothing else is undone.
      for (const auto& key : added) (void)manager.service->unregister_hotkey(key.hotkey_id);
      for (const auto& key : old) {
        if (auto back = register_one(*manager.service, key); !back)
          log_error(kTarget,
                    "🎹 Failed to restore old shortcut after registration failure: " + back.error());
      }
      manager.replace(old);
      return fail("Failed to register shortcut '" + std::string(kKinds[i]) + "' (" +
                  shortcuts.at(i) + "): " + r.error());
    }
    added.push_back(parsed[i]);
    log_info(kTarget, "🎹 Registered shortcut '" + std::string(kKinds[i]) + "': " + shortcuts.at(i));
  }
  manager.replace(std::move(added));
  return {};
}

// ---- the saved set -----------------------------------------------------------------------------

Result<fs::path> shortcuts_file(const AppHandle& app) {
  auto folders = app.platform().folders();
  if (!folders) return fail("no known folders on this system");
  auto dir = folders->app_data_dir(app.context().identifier);
  if (!dir) return fail(dir.error());
  return *dir / kShortcutsFile;
}

// None when nothing was saved; an error when the file is there but unusable.
Result<std::optional<AppShortcuts>> load_saved(const AppHandle& app) {
  auto path = shortcuts_file(app);
  if (!path) return fail(path.error());
  std::error_code ec;
  // With an error code, `exists` answers false when the check itself fails, so that case also
  // counts as nothing saved.
  if (!fs::exists(*path, ec)) return std::optional<AppShortcuts>{};
  std::ifstream in(*path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened shows here. An empty file passes and is left to the decoder.
  if (!in) return fail("cannot read " + path->string());
  auto set = decode_shortcuts_text(text.str());
  if (!set) return fail(path->string() + ": " + set.error());
  return std::optional<AppShortcuts>{*set};
}

// A failure is only logged: the new set is already registered and in force, so the update still
// counts as done.
void save(const AppHandle& app, const AppShortcuts& shortcuts) {
  auto path = shortcuts_file(app);
  std::error_code ec;
  if (path) fs::create_directories(path->parent_path(), ec);
  auto written =
      path ? platform::write_file_atomically(*path, write_shortcuts_json(shortcuts).dump(2))
           : Result<>(fail(path.error()));
  if (!written) log_error(kTarget, "🎹 Failed to save shortcuts: " + written.error());
}

// ---- the hot-key event thread ------------------------------------------------------------------

void run_event_thread(framework::WeakApp weak, std::shared_ptr<platform::HotKeyEvents> events) {
  platform::name_this_thread("hotkeys");
  while (auto event = events->next()) {
    // Between events the thread holds only a weak reference, so it does not keep the application
    // alive. The strong handle lasts for one pass, and the thread ends once the application is
    // gone.
    auto app = weak.lock();
    if (!app) return;
    const auto state = event->state == platform::HotKeyState::Pressed ? ShortcutState::Pressed
                                                                      : ShortcutState::Released;
    log_debug(kTarget,
              "🎹 Hot key event: id " + std::to_string(event->id) + ", " + state_name(state));
    handle_hotkey_event(*app, event->id, state);
  }
}

// Tries the saved set, then the defaults. The manager is published only when one of them was
// registered; after an early return, updates fail with "Shortcut manager not initialized".
void run_shortcut_init(const AppHandle& app, ShortcutSystem& sys) {
  auto hotkeys = app.platform().hotkeys();
  auto made = hotkeys ? hotkeys->create()
                      : Result<std::unique_ptr<platform::HotKeyService>>(
                            fail("this system has no hot-key service"));
  if (!made) {
    log_error(kTarget, "Failed to create shortcut manager: " + made.error());
    return;
  }
  auto manager = std::make_shared<ShortcutManager>();
  manager->service = std::move(*made);

  AppShortcuts in_force = default_shortcuts();
  bool registered = false;
  if (auto saved = load_saved(app); !saved) {
    log_warn(kTarget, "🎹 Saved shortcuts unreadable (" + saved.error() + "); using the defaults");
  } else if (*saved) {
    // Nothing is registered yet, so a failure here takes back just what this call added, and the
    // defaults start from an empty list.
    if (auto r = apply_shortcut_config(*manager, **saved); r) {
      in_force = **saved;
      registered = true;
    } else {
      log_warn(kTarget, "🎹 Saved shortcuts not registered (" + r.error() + "); using the defaults");
    }
  }
  if (!registered) {
    if (auto r = apply_shortcut_config(*manager, in_force); !r) {
      log_error(kTarget, "Failed to register default shortcuts: " + r.error());
      return;
    }
  }

  // The thread gets the event source and not the manager. It is detached, so nothing joins it; an
  // event that arrives before the set is stored below is logged and dropped.
  std::thread(run_event_thread, framework::WeakApp(app), manager->service->events()).detach();
  {
    std::lock_guard lock(sys.manager_mu);
    sys.manager = std::move(manager);
  }
  sys.store(in_force);
  log_info(kTarget, "🎹 Shortcuts system initialized successfully");
}

// ---- dispatch ----------------------------------------------------------------------------------

void check_releases(const framework::WeakApp& weak);

void schedule_release_check(const AppHandle& app, ShortcutSystem& sys) {
  {
    std::lock_guard lock(sys.press_mu);
    // With nothing awaited the chain of timers ends here; the next press starts it again.
    if (sys.check_scheduled || sys.awaiting.empty()) return;
    sys.check_scheduled = true;
  }
  app.runtime().after(kReleaseCheck, [weak = framework::WeakApp(app)] { check_releases(weak); });
}

// A release the system never reported: the key is up, so the shortcut is released.
void check_releases(const framework::WeakApp& weak) {
  auto held = weak.lock();
  if (!held) return;
  const AppHandle& app = *held;
  auto& sys = system_of(app);
  auto input = app.platform().input();
  std::vector<std::string> lost;
  {
    std::lock_guard lock(sys.press_mu);
    // Cleared first, so that the call at the end, or a press noted in the meantime, can set the
    // next timer.
    sys.check_scheduled = false;
    for (auto it = sys.awaiting.begin(); it != sys.awaiting.end();) {
      if (input && !input->key_down(it->second)) {
        lost.push_back(it->first);
        // Leaves a mark for `note_press`, which uses it to recognise the system's own release if
        // that still comes.
        sys.released_by_check.insert(it->first);
        it = sys.awaiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Dispatching waits until `press_mu` is free, because it takes `queue_mu` and no two of these
  // locks may be held together.
  for (const auto& kind : lost) {
    log_warn(kTarget, "🎹 The release of '" + kind + "' was not reported; its key is up");
    dispatch_shortcut(app, kind, ShortcutState::Released, ShortcutSource::KeyState);
  }
  schedule_release_check(app, sys);
}

// Whether the event is still to be acted on: a release the system reports after the key-state
// check released the shortcut (on busy cores it can come that late) was acted on already.
bool note_press(const AppHandle& app, ShortcutSystem& sys, const std::string& kind,
                ShortcutState state, ShortcutSource source) {
  if (state == ShortcutState::Released) {
    std::lock_guard lock(sys.press_mu);
    sys.awaiting.erase(kind);
    // `erase` returns 1 when the check had already released this kind: the late release is then
    // refused and the mark used up. With no mark it returns 0 and the release counts. A release
    // from the check itself always counts and leaves the mark in place.
    return source == ShortcutSource::KeyState || sys.released_by_check.erase(kind) == 0;
  }
  {
    std::lock_guard lock(sys.press_mu);
    // A new press drops an old mark; otherwise the release of this press would be mistaken for the
    // late one and ignored.
    sys.released_by_check.erase(kind);
  }
  auto text = current_shortcuts(app).of(kind);
  auto key = text ? parse_key_combination(*text) : Result<ParsedHotKey>(fail(""));
  // Without a readable key or an input service there is no key state to poll, but the press itself
  // is still acted on.
  if (!key || !app.platform().input()) return true;
  {
    std::lock_guard lock(sys.press_mu);
    sys.awaiting[kind] = virtual_key_of(key->key_code);
  }
  schedule_release_check(app, sys);
  return true;
}

void start_region_capture(const AppHandle& app, const ShortcutPorts& ports, ScreenshotFor purpose) {
  if (!ports.start_region_capture) return;
  // The port is copied into the task, and the queue does not wait for the capture to finish.
  app.runtime().spawn([app, start = ports.start_region_capture, purpose] { start(app, purpose); });
}

void act(const AppHandle& app, const Queued& item) {
  const ShortcutPorts& ports = ports_of(app);
  auto& sys = system_of(app);
  DispatchObserver observer;
  {
    std::lock_guard lock(sys.queue_mu);
    // Copied under the lock and called outside it, so an observer may itself dispatch or set
    // another observer without a deadlock.
    observer = sys.observer;
  }
  // This comes before the observer and the work, so a late duplicate release reaches neither.
  if (!note_press(app, sys, std::string(item.kind), item.state, item.source)) return;
  if (observer) observer(item.kind, item.state, item.source);

  if (item.kind == "voice_recording") {
    log_info(kTarget, item.state == ShortcutState::Pressed
                          ? "🎙️ Voice recording key pressed"
                          : "🎙️ Voice recording key released");
    // Runs directly in the drain, so the press handler has returned before the release handler is
    // called. Work spawned as a task has no such order.
    const auto& press = item.state == ShortcutState::Pressed ? ports.recording_key_press
                                                             : ports.recording_key_release;
    if (press) press(app);
    return;
  }
  // The remaining kinds act on release only. Their presses have still passed through `note_press`,
  // which is how an unreported release gets noticed.
  if (item.state != ShortcutState::Released) return;
  if (item.kind == "action_bubble") {
    log_info(kTarget, "💬 Action bubble shortcut triggered");
    app.runtime().spawn([app] { run_quick_actions_shortcut(app); });
  } else if (item.kind == "chat") {
    log_info(kTarget, "💭 Chat shortcut triggered");
    auto main = app.window("main");
    if (!main) return;
    if (ports.recover_panel) ports.recover_panel(*main, "chat-shortcut");
    (void)app.emit_to("main", "global-shortcut", Json("assistant-mode"));
  } else if (item.kind == "context_capture") {
    log_info(kTarget, "📋 Context capture shortcut triggered");
    app.runtime().spawn([app] { run_context_capture_shortcut(app); });
  } else if (item.kind == "region_screenshot") {
    log_info(kTarget, "📷 Region screenshot shortcut triggered (clipboard)");
    start_region_capture(app, ports, ScreenshotFor::Clipboard);
  } else if (item.kind == "screenshot_history") {
    log_info(kTarget, "📷 Screenshot history shortcut triggered");
    start_region_capture(app, ports, ScreenshotFor::History);
  }
}

void drain(const AppHandle& app) {
  auto& sys = system_of(app);
  while (true) {
    Queued item;
    {
      std::lock_guard lock(sys.queue_mu);
      // Finding the queue empty and clearing the flag share one lock. Otherwise an item added in
      // between would see a drain still running, start none and stay in the queue.
      if (sys.queue.empty()) {
        sys.draining = false;
        return;
      }
      item = std::move(sys.queue.front());
      sys.queue.pop_front();
    }
    // Called without the lock, so other threads can go on queueing while the item is handled.
    act(app, item);
  }
}

}  // namespace

Result<> init_shortcuts_once(const AppHandle& app) {
  auto& sys = system_of(app);
  if (sys.init_ran) return {};
  // Set before the attempt, so a failed initialisation is not tried again. Its cause goes to the
  // log, and the caller gets success either way.
  sys.init_ran = true;
  run_shortcut_init(app, sys);
  return {};
}

Result<> update_shortcut_config(const AppHandle& app, const AppShortcuts& shortcuts) {
  auto& sys = system_of(app);
  auto manager = sys.current_manager();
  if (!manager) return fail("Shortcut manager not initialized");
  // Registration comes first: a refused set returns here, with the stored set and the file
  // unchanged.
  if (auto r = apply_shortcut_config(*manager, shortcuts); !r) return r;
  sys.store(shortcuts);
  log_info(kTarget, "🎹 Updated shortcuts configuration");
  save(app, shortcuts);
  return {};
}

AppShortcuts current_shortcuts(const AppHandle& app) {
  return system_of(app).stored_set().value_or(default_shortcuts());
}

void handle_hotkey_event(const AppHandle& app, std::uint32_t hotkey_id, ShortcutState state) {
  auto& sys = system_of(app);
  auto stored = sys.stored_set();
  if (!stored) {
    log_warn(kTarget, "🎹 No current shortcuts available for event handling");
    return;
  }
  auto manager = sys.current_manager();
  if (!manager || !manager->holds(hotkey_id)) return;
  // The stored texts are parsed again to find the kind. Registration refuses duplicate ids, so the
  // first match is the only one.
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    auto key = parse_key_combination(stored->at(i));
    if (!key) {
      log_warn(kTarget, "🎹 Failed to parse current shortcut '" + std::string(kKinds[i]) + "' (" +
                            stored->at(i) + "): " + key.error());
      continue;
    }
    if (key->hotkey_id != hotkey_id) continue;
    // The hook reports its Quote-key combinations itself; acting on both would act twice.
    const bool hook_kind =
        std::find(kHookKinds.begin(), kHookKinds.end(), kKinds[i]) != kHookKinds.end();
    if (hook_kind && key->key_code == kKeyQuote && sys.hook_reports.load()) return;
    dispatch_shortcut(app, kKinds[i], state, ShortcutSource::HotKey);
    return;
  }
}

void dispatch_shortcut(const AppHandle& app, std::string_view kind, ShortcutState state,
                       ShortcutSource source) {
  auto known = std::find(kKinds.begin(), kKinds.end(), kind);
  if (known == kKinds.end()) return;
  auto& sys = system_of(app);
  {
    std::lock_guard lock(sys.queue_mu);
    // Stores the view from `kKinds` and not the caller's, which may point into a string that is
    // gone before the drain runs.
    sys.queue.push_back(Queued{*known, state, source});
    // A drain that is already running will pick the item up, since it only stops after seeing the
    // queue empty under this lock.
    if (sys.draining) return;
    sys.draining = true;
  }
  app.runtime().spawn([app] { drain(app); });
}

std::optional<std::string_view> quote_kind_for(const AppHandle& app, std::uint32_t modifiers) {
  auto& sys = system_of(app);
  std::lock_guard lock(sys.stored_mu);
  // The modifiers must match exactly: with "Ctrl+'" stored, 0x0008 matches, while 0x0009, with Alt
  // added, does not.
  for (const auto& [kind, mods] : sys.quote_combos)
    if (mods == modifiers) return kHookKinds[kind];
  return std::nullopt;
}

const ShortcutPorts& ports_of(const AppHandle& app) {
  // A shared set of unset ports stands in when the application manages none, so callers test
  // single ports and not a pointer.
  static const ShortcutPorts none;
  auto* ports = app.try_state<ShortcutPorts>();
  return ports ? *ports : none;
}

void set_hook_reports_quote_keys(const AppHandle& app, bool reports) {
  // Atomic because the hot-key event thread reads it while another thread may be changing it.
  system_of(app).hook_reports.store(reports);
}

void set_dispatch_observer(const AppHandle& app, DispatchObserver observer) {
  auto& sys = system_of(app);
  std::lock_guard lock(sys.queue_mu);
  // Applies from the next item on; one that `act` has already begun keeps the observer it copied.
  sys.observer = std::move(observer);
}

}  // namespace tarvex::shortcuts
