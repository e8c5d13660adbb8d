// The shortcuts' commands. The registration itself runs on the main thread, which owns the
// hot-key service; the command waits for its answer there.
#include "shortcuts/commands.hpp"

#include <future>
#include <memory>
#include <string>

#include "framework/log.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tarvex::framework {

Result<shortcuts::AppShortcuts> Arg<shortcuts::AppShortcuts>::take(const Request& request,
                                                                   std::string_view key) {
  auto value = args::required<Json>(request, key);
  if (!value) return fail(value.error());
  auto set = shortcuts::decode_shortcuts_argument(*value);
  if (!set) return fail(args::invalid_args(key, request.name, set.error()));
  return *set;
}

}  // namespace tarvex::framework

namespace tarvex::shortcuts {

namespace {

using framework::Request;
using framework::Runs;

Result<> update_shortcuts(Request& request, AppShortcuts shortcuts) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  framework::log_info(kTarget, "🎹 SHORTCUTS: Updating shortcuts configuration");
  auto reply = std::make_shared<std::promise<Result<>>>();
  auto answer = reply->get_future();
  (*app)->post([app = **app, shortcuts = std::move(shortcuts), reply]() mutable {
    auto outcome = update_shortcut_config(app, shortcuts);
    if (!outcome)
      framework::log_error(kTarget,
                           "🎹 SHORTCUTS: Failed to register shortcuts: " + outcome.error());
    reply->set_value(std::move(outcome));
  });
  reply.reset();  // a job dropped unrun leaves the answer broken rather than pending
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    framework::log_error(
        kTarget, std::string("🎹 SHORTCUTS: Main thread task did not complete: ") + e.what());
    return fail("Main thread task did not complete");
  }
}

Result<Json> get_shortcuts(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return Json::parse(write_shortcuts_json(current_shortcuts(**app)).dump());
}

// Every kind's shortcut, as `write_shortcuts_json` writes them.
constexpr std::string_view kShortcuts =
    "{ voice_recording: string; action_bubble: string; chat: string; context_capture: string; "
    "region_screenshot: string; screenshot_history: string }";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&get_shortcuts>   ("get_shortcuts",    Runs::Task, {}, kShortcuts),
    framework::command<&update_shortcuts>("update_shortcuts", Runs::Task, {"shortcuts"}),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::shortcuts
