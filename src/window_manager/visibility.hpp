// Keeping the overlay panel reachable: the recovery that brings it back on a visible monitor, its
// unhide without activation, the handlers of its window events and of the application window's
// close, the background watchers, and the end of all of it when the application stops.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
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
// The same for any window, whatever its state. Error: "Failed to show window without activating
// it".
Result<> show_without_activating(const framework::Window& window);

// The panel's window events: a move saves the spot 300 ms later (one save waiting at a time;
// none for a move the edge-touch strip made), a resize or scale change repairs the size, losing
// the focus emits "window_focus_lost". Main thread.
void on_main_window_event(const framework::AppHandle& app, const framework::Window& window,
                          const platform::WindowEvent& event);

// On the application window's close request its frame is saved; the close goes on.
void on_unified_window_close(const framework::Window& window, const platform::WindowEvent& event);
// Makes every window labelled `unified`, whoever creates it, save its frame when it closes.
void watch_unified_window_close(const framework::AppHandle& app);

// Shows the application window (un-minimised and focused), or creates it at its saved frame;
// then unhides the panel. Error: a failed window operation or the saved frame's.
Result<> show_unified_window(const framework::AppHandle& app);

// Window events reach handlers by window label; the program's run-event handler passes every
// window event to `dispatch_window_event`. Main thread.
using WindowEventHandler = std::function<void(const platform::WindowEvent&)>;
void set_window_event_handler(const framework::AppHandle& app, const std::string& label,
                              WindowEventHandler handler);
void dispatch_window_event(const framework::AppHandle& app, const platform::WindowEvent& event);

// Every 500 ms: hides the panel while a full-screen application is in front and shows it again
// once it is gone, if it was visible before. Returns at once; the ticks run on the runtime.
void run_fullscreen_watcher(const framework::AppHandle& app);

// Every 8 s (every 400 ms while the layout cannot be read): repairs the panel's size, and
// recovers it when the monitor layout changed. Returns at once; the checks run on the runtime.
void run_monitor_watchdog(const framework::AppHandle& app);

// The application is stopping: the watchers end, a spot still waiting to be saved after a move
// is saved now, and from then on nothing writes this application's window state files. Main
// thread (the exit handler); idempotent.
void stop_window_guard(const framework::AppHandle& app);

}  // namespace tarvex::window_manager
