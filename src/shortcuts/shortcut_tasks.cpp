// What the quick-actions and context-capture shortcuts start when released.
#include "shortcuts/shortcut_tasks.hpp"

#include <future>

#include "automation/selection.hpp"
#include "base/text.hpp"
#include "framework/log.hpp"
#include "platform/raster.hpp"
#include "window_manager/visibility.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::shortcuts {

namespace {

using framework::log_error;
using framework::log_info;
using framework::log_warn;

constexpr std::string_view kTasksLog = "tarvex_lib";

Result<Json> window_info_on_blocking_pool(const framework::AppHandle& app,
                                          std::shared_ptr<window_manager::IconCache> cache) {
  auto windows = app.platform().native_windows();
  auto raster = app.platform().raster();
  if (!windows || !raster) return fail("The desktop's windows are not available");
  if (!cache) cache = std::make_shared<window_manager::IconCache>();
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  app.runtime().spawn_blocking([windows, raster, cache, done] {
    try {
      auto info = window_manager::foreground_window_info_with_icon(*windows, *raster, *cache);
      if (!info) return done->set_value(fail(std::move(info.error())));
      done->set_value(Json(window_manager::to_json(*info)));
    } catch (const std::exception& e) {
      done->set_value(fail(std::string("window information task failed: ") + e.what()));
    }
  });
  return answer.get();
}

void quick_actions_after_wait(const framework::AppHandle& app) {
  auto* ports = app.try_state<ShortcutTaskPorts>();
  if (ports && ports->capture_active_window_for_paste) {
    if (auto r = ports->capture_active_window_for_paste(app); !r)
      log_warn(kTasksLog, "🎯 Failed to capture active window: " + r.error());
  }
  std::string text;
  if (auto captured = automation::capture_selected_text(app); !captured) {
    log_warn(kTasksLog, "🎯 Failed to capture selected text: " + captured.error());
  } else if (blank(*captured)) {
    log_info(kTasksLog, "🎯 No text selected");
  } else {
    log_info(kTasksLog, "🎯 Captured " + std::to_string(captured->size()) + " chars");
    text = std::move(*captured);
  }
  auto main = app.window("main");
  if (!main) return;
  window_manager::recover_main_window_visibility(*main, "quick-actions-shortcut");
  (void)main->show();
  (void)main->set_focus();
  const bool selection = !blank(text);
  Json payload{{"content", text}, {"content_markdown", text}, {"isSelection", selection}};
  if (auto sent = app.emit_to("main", "toggle-quick-actions", std::move(payload)); !sent)
    log_error(kTasksLog, "🎯 Failed to emit toggle-quick-actions event: " + sent.error());
  else
    log_info(kTasksLog, "🎯 Quick actions mode triggered");
}

void context_capture_after_wait(const framework::AppHandle& app) {
  auto captured = automation::capture_selected_text(app);
  if (!captured) {
    log_error(kTasksLog, "📋 Failed to capture selected text: " + captured.error());
    return;
  }
  if (blank(*captured)) {
    log_info(kTasksLog, "📋 No text was selected");
    return;
  }
  log_info(kTasksLog, "📋 Captured " + std::to_string(captured->size()) + " characters");
  auto* ports = app.try_state<ShortcutTaskPorts>();
  auto info = window_info_on_blocking_pool(app, ports ? ports->icon_cache : nullptr);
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
  std::size_t i = 0;
  while (i < text.size()) {
    if (!base::is_white_space(base::next_code_point(text, i))) return false;
  }
  return true;
}

void run_quick_actions_shortcut(const framework::AppHandle& app) {
  log_info(kTasksLog, "🎯 Handling quick actions shortcut...");
  app.runtime().after(kQuickActionsDelay, [app] { quick_actions_after_wait(app); });
}

void run_context_capture_shortcut(const framework::AppHandle& app) {
  log_info(kTasksLog, "📋 Starting context capture process");
  app.runtime().after(kContextCaptureDelay, [app] { context_capture_after_wait(app); });
}

}  // namespace tarvex::shortcuts
