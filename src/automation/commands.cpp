// The commands of the selection capture, UI Automation, the paste and its clipboard copies, and
// the capture of the window a paste aims at. The selection capture, the paste and the copies sleep
// between simulated keys and clipboard retries: they run on the blocking pool; the rest as tasks.
#include "automation/commands.hpp"

#include <string>

#include "automation/desk.hpp"
#include "automation/paste.hpp"
#include "automation/selection.hpp"
#include "automation/uia.hpp"
#include "platform/services.hpp"
#include "window_manager/app_state.hpp"

namespace tarvex::automation {

namespace {

using framework::Request;
using framework::Runs;
using window_manager::AppState;

// Builds a fresh Desk for the one call. A missing application or a missing clipboard, input or
// window service comes back as the error, so a handler that has tested the result can use those
// three pointers without testing them again.
Result<Desk> desk_for(const Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return desk_of(**app);
}

// Unlike desk_for, which lets a null UI Automation through, this turns null into an error. That is
// why the handlers below can write **uia straight after testing the result. The shared pointer
// keeps the service alive for the length of the call.
Result<std::shared_ptr<platform::UiAutomation>> uia_for(const Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto uia = (*app)->platform().ui_automation();
  if (!uia) return fail("UI Automation is not available");
  return uia;
}

Result<Json> capture_selected_text(Request& request) {
  auto desk = desk_for(request);
  if (!desk) return fail(std::move(desk.error()));
  auto text = automation::capture_selected_text(*desk);
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

Result<Json> check_uia_support(Request& request) {
  auto uia = uia_for(request);
  if (!uia) return fail(std::move(uia.error()));
  // The qualifier is needed: plain lookup would stop at this handler of the same name.
  // read_focused_text_uia below shares its name with no handler and goes without.
  auto supported = automation::check_uia_support(**uia);
  if (!supported) return fail(std::move(supported.error()));
  // A false is an ordinary answer here, sent as a boolean; only a failed check becomes an error.
  return Json(*supported);
}

Result<Json> detect_selected_text_uia(Request& request) {
  auto uia = uia_for(request);
  if (!uia) return fail(std::move(uia.error()));
  auto text = automation::detect_selected_text_uia(**uia);
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

Result<Json> get_document_context_uia(Request& request) {
  auto uia = uia_for(request);
  if (!uia) return fail(std::move(uia.error()));
  auto text = read_focused_text_uia(**uia);
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

// Hands over the whole application instead of going through uia_for, so an absent UI Automation
// service is not reported at this level.
Result<> start_document_change_monitoring(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return automation::start_document_change_monitoring(**app);
}

// Needs only the Desk: no key is sent, so no paste target is looked up and no focus is checked.
Result<> copy_text_for_paste(Request& request, std::string text) {
  auto desk = desk_for(request);
  if (!desk) return fail(std::move(desk.error()));
  return automation::copy_text_for_paste(*desk, text);
}

// The record's paste target (its handle and key), as the focus check reads and writes it.
TargetStore paste_target_store(AppState& state) {
  // Both functions hold a reference to the state, so the store must not outlive it. The paste
  // handlers keep the store in a local that ends with the call.
  automation::TargetStore store;
  store.load = [&state]() -> std::optional<PasteTarget> {
    auto hwnd = state.paste_target.get();
    auto key = state.paste_target_key.get();
    // Handle and key count only as a pair. With a handle stored but no key, the load gives nothing
    // and the focus check answers kNoTarget.
    if (!hwnd || !key) return std::nullopt;
    return PasteTarget{static_cast<platform::NativeWindow>(*hwnd), *key};
  };
  store.store = [&state](const PasteTarget& target) {
    state.paste_target.set(static_cast<window_manager::NativeWindowHandle>(target.hwnd));
    state.paste_target_key.set(target.key);
  };
  return store;
}

// What both paste handlers need. The Desk shares ownership of its services, while the targets only
// borrow the application's state.
struct PasteContext {
  Desk desk;
  TargetStore targets;
};

// Looks up state, application and Desk in that order and answers with the first failure, before
// the clipboard is touched. The restore that runs after a paste has answered captures neither the
// Desk nor the targets, so the context may end with the handler.
Result<PasteContext> context_of(const Request& request) {
  auto state = framework::state<AppState>(request);
  if (!state) return fail(std::move(state.error()));
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto desk = desk_of(**app);
  if (!desk) return fail(std::move(desk.error()));
  return PasteContext{std::move(*desk), paste_target_store(**state)};
}

// A successful paste sleeps 50 ms before the key and 100 ms after it, plus the two gaps inside the
// key chord and possibly 100 ms for a second focus read. This is why its row below says
// Runs::Blocking. The clipboard's restore is scheduled for later and is not part of that wait.
Result<> paste_text_to_active_window(Request& request, std::string text) {
  auto context = context_of(request);
  if (!context) return fail(std::move(context.error()));
  return automation::paste_text_to_active_window(context->desk, context->targets, text);
}

// Two pastes under one transaction: the sleeps add up to 50 + 120 + 50 + 100 = 320 ms, plus the
// gaps of two key chords. An error may come after the image has already gone in, so a caller
// cannot take failure to mean that nothing was pasted.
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
  // Works from the application and its state without a Desk, so an absent clipboard or input
  // service does not stop the capture at this level.
  return window_manager::capture_active_window_for_paste(**app, **state);
}

Result<> copy_image_to_clipboard(Request& request, std::string image_base64) {
  auto desk = desk_for(request);
  if (!desk) return fail(std::move(desk.error()));
  return automation::copy_image_to_clipboard(*desk, image_base64);
}

using framework::command;

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&capture_active_window_for_paste>       ("capture_active_window_for_paste",        Runs::Task),
    command<&capture_selected_text>                 ("capture_selected_text",                  Runs::Blocking, {}, "string"),
    command<&check_uia_support>                     ("check_uia_support",                      Runs::Task,     {}, "boolean"),
    command<&copy_image_to_clipboard>               ("copy_image_to_clipboard",                Runs::Blocking, {"imageBase64"}),
    command<&copy_text_for_paste>                   ("copy_text_for_paste",                    Runs::Blocking, {"text"}),
    command<&detect_selected_text_uia>              ("detect_selected_text_uia",               Runs::Task,     {}, "string"),
    command<&get_document_context_uia>              ("get_document_context_uia",               Runs::Task,     {}, "string"),
    command<&paste_image_then_text_to_active_window>("paste_image_then_text_to_active_window", Runs::Blocking, {"imageBase64", "text"}),
    command<&paste_text_to_active_window>           ("paste_text_to_active_window",            Runs::Blocking, {"text"}),
    command<&start_document_change_monitoring>      ("start_document_change_monitoring",       Runs::Task),
};
// clang-format on

}  // namespace

// The table has static storage, so the span stays valid after the return. A handler is reachable
// by name only through its row there, and the argument names in a row must follow the order of the
// handler's parameters.
std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::automation
