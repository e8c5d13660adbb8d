// What the quick-actions and context-capture shortcuts start when released.
#include "shortcuts/shortcut_tasks.hpp"

#include <future>

#include "base/text.hpp"
#include "framework/log.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tarvex::shortcuts {

namespace {

using framework::log_error;
using framework::log_info;
using framework::log_warn;

// Both tasks wait on a runtime timer, read the selection through the ports and end in one event to
// the `main` window. The quick-actions task carries on with empty text when the capture fails or
// is blank; the context-capture task stops there, and also when the front window cannot be
// described. The work happens after the starting function has returned, so failures are only
// logged.
constexpr std::string_view kTasksLog = "tarvex_lib";

// An unset port becomes an ordinary error here, so both tasks treat it like a failed capture;
// calling an empty std::function would throw.
Result<std::string> selected_text(const framework::AppHandle& app) {
  const auto& ports = ports_of(app);
  if (!ports.capture_selected_text) return fail("the selection cannot be read");
  return ports.capture_selected_text(app);
}

Result<Json> window_info_on_blocking_pool(const framework::AppHandle& app) {
  auto describe = ports_of(app).foreground_window_info;
  if (!describe) return fail("The desktop's windows are not available");
  // A std::promise cannot be copied; holding it by shared pointer keeps the closure copyable and
  // the promise alive until the job has answered.
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  app.runtime().spawn_blocking([app, describe, done] {
    // An exception has to become a value here, or the waiting get() below would receive no result.
    try {
      done->set_value(describe(app));
    } catch (const std::exception& e) {
      done->set_value(fail(std::string("window information task failed: ") + e.what()));
    }
  });
  return answer.get();
}

void quick_actions_after_wait(const framework::AppHandle& app) {
  const auto& ports = ports_of(app);
  // The paste target is taken before the panel is shown and focused, because after that the panel
  // itself may be the active window. A failure here does not stop the task.
  if (ports.capture_active_window_for_paste) {
    if (auto r = ports.capture_active_window_for_paste(app); !r)
      log_warn(kTasksLog, "🎯 Failed to capture active window: " + r.error());
  }
  std::string text;
  if (auto captured = selected_text(app); !captured) {
    log_warn(kTasksLog, "🎯 Failed to capture selected text: " + captured.error());
  } else if (blank(*captured)) {
    log_info(kTasksLog, "🎯 No text selected");
  } else {
    log_info(kTasksLog, "🎯 Captured " + std::to_string(captured->size()) + " chars");
    text = std::move(*captured);
  }
  auto main = app.window("main");
  if (!main) return;
  if (ports.recover_panel) ports.recover_panel(*main, "quick-actions-shortcut");
  (void)main->show();
  (void)main->set_focus();
  // By now the text is either empty or not blank, so this is false exactly when the capture failed
  // or gave only blanks. Text that is kept goes out untrimmed.
  const bool selection = !blank(text);
  Json payload{{"content", text}, {"content_markdown", text}, {"isSelection", selection}};
  if (auto sent = app.emit_to("main", "toggle-quick-actions", std::move(payload)); !sent)
    log_error(kTasksLog, "🎯 Failed to emit toggle-quick-actions event: " + sent.error());
  else
    log_info(kTasksLog, "🎯 Quick actions mode triggered");
}

void context_capture_after_wait(const framework::AppHandle& app) {
  auto captured = selected_text(app);
  if (!captured) {
    log_error(kTasksLog, "📋 Failed to capture selected text: " + captured.error());
    return;
  }
  if (blank(*captured)) {
    log_info(kTasksLog, "📋 No text was selected");
    return;
  }
  log_info(kTasksLog, "📋 Captured " + std::to_string(captured->size()) + " characters");
  auto info = window_info_on_blocking_pool(app);
  if (!info) {
    log_error(kTasksLog, "📋 Failed to get window info: " + info.error());
    return;
  }
  if (!app.window("main")) return;
  Json payload{
      {"text", std::move(*captured)}, {"windowInfo", std::move(*info)}, {"source", "shortcut"}};
  if (auto sent = app.emit_to("main", "context-capture-completed", std::move(payload)); !sent)
    log_error(kTasksLog, "📋 Failed to emit context capture event: " + sent.error());
  else
    log_info(kTasksLog, "📋 Context capture completed successfully");
}

}  // namespace

bool blank(std::string_view text) {
  // Going by code point matters: U+3000 takes three bytes in UTF-8, none of which is a blank
  // alone. Empty text skips the loop and counts as blank.
  std::size_t i = 0;
  while (i < text.size()) {
    if (!base::is_white_space(base::next_code_point(text, i))) return false;
  }
  return true;
}

void run_quick_actions_shortcut(const framework::AppHandle& app) {
  log_info(kTasksLog, "🎯 Handling quick actions shortcut...");
  // The handle is captured by value, since the caller's reference may be gone when the timer
  // fires.
  app.runtime().after(kQuickActionsDelay, [app] { quick_actions_after_wait(app); });
}

void run_context_capture_shortcut(const framework::AppHandle& app) {
  log_info(kTasksLog, "📋 Starting context capture process");
  app.runtime().after(kContextCaptureDelay, [app] { context_capture_after_wait(app); });
}

}  // namespace tarvex::shortcuts
