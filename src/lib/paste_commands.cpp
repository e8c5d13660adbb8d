// The paste commands over the shared record's paste target, and the capture of that target.
#include "lib/paste_commands.hpp"

#include <string>

#include "automation/desk.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "lib/logs.hpp"
#include "lib/window_commands.hpp"

namespace tarvex::lib {

namespace {

using framework::Request;
using framework::Runs;

// What one paste needs. The store's callbacks hold a reference to the application record, not a
// copy, so a context must not outlive that record.
struct PasteContext {
  automation::Desk desk;
  automation::TargetStore targets;
};

// Looks up the record, then the application, then its desk, and returns the first failure. Both
// paste commands call it before anything else, so a failed lookup leaves the desktop and the kept
// target untouched.
Result<PasteContext> context_of(const Request& request) {
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto desk = automation::desk_of(**app);
  if (!desk) return fail(std::move(desk.error()));
  return PasteContext{std::move(*desk), paste_target_store(**state)};
}

Result<> paste_text_to_active_window(Request& request, std::string text) {
  auto context = context_of(request);
  if (!context) return fail(std::move(context.error()));
  return automation::paste_text_to_active_window(context->desk, context->targets, text);
}

// The parameters follow the order of the names in this command's row: `imageBase64` first, then
// `text`. The image is passed on still encoded.
Result<> paste_image_then_text_to_active_window(Request& request, std::string image_base64,
                                                std::string text) {
  auto context = context_of(request);
  if (!context) return fail(std::move(context.error()));
  return automation::paste_image_then_text_to_active_window(context->desk, context->targets,
                                                            image_base64, text);
}

// Remembers the window in front for the paste to come, at most once in 500 ms.
Result<> capture_active_window_for_paste(Request& request) {
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  // A call that does not get the claim answers success and keeps the earlier target, so a repeated
  // shortcut is no error to the page. The claim comes before the capture, and a capture that then
  // fails does not give it back here. Steady time keeps the interval independent of changes to the
  // wall clock.
  if (!(*state)->claim_capture_for_paste((*app)->runtime().time().steady_now())) return {};
  auto captured = capture_window_targets(**app, **state);
  if (!captured) return fail(std::move(captured.error()));
  framework::log_info(
      kRootTarget,
      "Captured paste target (foreground) + screenshot target (cursor): " + captured->key);
  return {};
}

using framework::command;

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&capture_active_window_for_paste>       ("capture_active_window_for_paste",        Runs::Task),
    command<&paste_image_then_text_to_active_window>("paste_image_then_text_to_active_window", Runs::Task, {"imageBase64", "text"}),
    command<&paste_text_to_active_window>           ("paste_text_to_active_window",            Runs::Task, {"text"}),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> paste_commands() {
  return kCommands;
}

// Both callbacks capture `state` by reference, so the record must outlive the returned store and
// its copies.
automation::TargetStore paste_target_store(AppState& state) {
  automation::TargetStore store;
  store.load = [&state]() -> std::optional<automation::PasteTarget> {
    auto hwnd = state.paste_target.get();
    auto key = state.paste_target_key.get();
    // Handle and key describe one window together. If either is absent, for example a handle of 42
    // with no key, the answer is no target.
    if (!hwnd || !key) return std::nullopt;
    return automation::PasteTarget{static_cast<platform::NativeWindow>(*hwnd), *key};
  };
  store.store = [&state](const automation::PasteTarget& target) {
    state.paste_target.set(static_cast<NativeWindowHandle>(target.hwnd));
    state.paste_target_key.set(target.key);
  };
  return store;
}

}  // namespace tarvex::lib
