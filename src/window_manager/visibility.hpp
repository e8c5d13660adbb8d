// Keeping the overlay panel reachable: the recovery that brings it back on a visible monitor, its
// unhide without activation, the handler of its window events, and the background watchers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"

namespace tarvex::window_manager {

// Whether the recovery ends by showing the panel. A silent start places the panel but keeps it
// hidden, so it is never shown, not even for a moment.
enum class RecoveryShow { Show, Keep };

// Puts the panel back on a visible monitor at its saved spot (or where it is, kept visible),
// saves the spot it restored, and shows it topmost without activating it. Skips everything while
// the monitor layout is unstable. Failures are logged, never returned. Calling thread.
void recover_main_window_visibility(const framework::Window& window, const std::string& reason,
                                    RecoveryShow show = RecoveryShow::Show);

// Shows `main` topmost without activating, moving or resizing it, when it exists and is hidden.
void show_window_no_activate(const framework::AppHandle& app);

// Whether a move of the panel must not be saved now (an edge-touch activation just moved it).
using MoveSaveSuppressed = std::function<bool()>;

// The panel's window events: a move saves the spot 300 ms later (one save pending at a time, the
// flag), a resize or scale change repairs the size, losing the focus emits "window_focus_lost".
void on_main_window_event(const framework::AppHandle& app, const framework::Window& window,
                          const std::shared_ptr<std::atomic<bool>>& save_pending,
                          const MoveSaveSuppressed& suppressed, const platform::WindowEvent& event);

// Window events reach handlers by window label; the program's run-event handler passes every
// window event to `dispatch_window_event`. Main thread.
using WindowEventHandler = std::function<void(const platform::WindowEvent&)>;
void set_window_event_handler(const framework::AppHandle& app, const std::string& label,
                              WindowEventHandler handler);
void dispatch_window_event(const framework::AppHandle& app, const platform::WindowEvent& event);

// Hides the panel while a full-screen application is in front, every 500 ms. Does nothing yet:
// the foreground classification joins with the window information of other applications.
void run_fullscreen_watcher(const framework::AppHandle& app);

// Recovers the panel when the monitor layout changes, every 8 s. Does nothing yet: it joins with
// the rest of the visibility guard.
void run_monitor_watchdog(const framework::AppHandle& app);

}  // namespace tarvex::window_manager
