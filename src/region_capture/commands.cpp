// Region capture's commands. The scope commands and the preview query answer inside the dispatch
// call; the start and cancel run as tasks, so their window work is posted and awaited; the
// completion, which encodes the image and retries a busy clipboard, on the blocking pool.
#include "region_capture/commands.hpp"

#include <optional>

namespace tarvex::region_capture {

namespace {

using framework::Request;
using framework::Runs;
using framework::args::describe_json;
using framework::args::invalid_args;

// Leaving out `purpose` means a capture for the clipboard; an unknown text has already been
// refused while the arguments were read.
Result<> show_region_capture_overlay(Request& request,
                                     std::optional<RegionCapturePurpose> purpose) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return start_region_capture(**app, purpose.value_or(RegionCapturePurpose::Clipboard));
}

// Turns the capture's record into JSON for the page. An error from the capture is passed on
// unchanged, so its text is what the page sees.
Result<Json> complete_region_capture(Request& request, RegionSelectionPayload selection) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto result = region_capture::complete_region_capture(**app, selection);
  if (!result) return fail(std::move(result.error()));
  return Json(to_json(*result));
}

Result<> cancel_region_capture(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  // Qualified because the plain name would find this wrapper, which takes a Request and not an
  // application.
  region_capture::cancel_region_capture(**app);
  return {};
}

Result<Json> get_region_capture_freeze(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto preview = region_capture_preview(**app);
  // Having no frozen frame is a normal answer, sent as null rather than as an error, which is why
  // kFreeze includes null.
  if (!preview) return Json(nullptr);
  return Json(to_json(*preview));
}

// Once the application is found this cannot fail; the scope is already a valid enum value when it
// arrives here.
Result<> set_region_capture_scope(Request& request, RegionCaptureScope scope) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  region_capture::set_region_capture_scope(**app, scope);
  return {};
}

Result<std::string> get_region_capture_scope(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return std::string(to_text(region_capture_scope(**app)));
}

using framework::command;

// The answers' types, as `to_json` of the capture's records writes them.
constexpr std::string_view kCapture =
    "{ png_base64: string; width: number; height: number; purpose: \"clipboard\" | \"history\"; "
    "clipboard_error?: string }";
// Has to follow both roads of get_region_capture_freeze, the record and the null.
constexpr std::string_view kFreeze =
    "{ preview_url: string; scope: \"window\" | \"monitor\" } | null";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&cancel_region_capture>      ("cancel_region_capture",       Runs::Task),
    command<&complete_region_capture>    ("complete_region_capture",     Runs::Blocking, {"selection"}, kCapture),
    command<&get_region_capture_freeze>  ("get_region_capture_freeze",   Runs::Inside,   {},            kFreeze),
    command<&get_region_capture_scope>   ("get_region_capture_scope",    Runs::Inside),
    command<&set_region_capture_scope>   ("set_region_capture_scope",    Runs::Inside,   {"scope"}),
    command<&show_region_capture_overlay>("show_region_capture_overlay", Runs::Task,     {"purpose"}),
};
// clang-format on

Result<double> number_at(const Json& value, const char* what) {
  // Integers and fractions both count as numbers; a numeric text such as "12" does not. `what` is
  // joined straight after "f64", so a caller wanting a space must include it.
  if (!value.is_number())
    return fail("invalid type: " + describe_json(value) + ", expected f64" + what);
  return value.get<double>();
}

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

// The match is exact, so "Window" is refused. The error carries the argument's key and the
// command's name.
Result<RegionCaptureScope> scope_from(const Request& request, std::string_view key,
                                      const std::string& text) {
  if (text == "window") return RegionCaptureScope::Window;
  if (text == "monitor") return RegionCaptureScope::Monitor;
  return fail(invalid_args(key, request.name,
                           "unknown variant `" + text + "`, expected `window` or `monitor`"));
}

Result<RegionCapturePurpose> purpose_from(const Request& request, std::string_view key,
                                          const std::string& text) {
  if (text == "clipboard") return RegionCapturePurpose::Clipboard;
  if (text == "history") return RegionCapturePurpose::History;
  return fail(invalid_args(key, request.name,
                           "unknown variant `" + text + "`, expected `clipboard` or `history`"));
}

// Reads the record in two forms: [10, 20, 300, 200] by position, or an object by field name, where
// extra fields are ignored. Values are not checked for range, so negative or oversized rectangles
// pass through and are dealt with by selection_to_crop.
Result<RegionSelectionPayload> selection_from(const Request& request, std::string_view key,
                                              const Json& value) {
  RegionSelectionPayload out;
  // The slots and kNames run in parallel; a change in the order of one must be made in the other,
  // or values land in the wrong fields without an error.
  double* slots[] = {&out.x, &out.y, &out.width, &out.height};
  static constexpr const char* kNames[] = {"x", "y", "width", "height"};
  if (value.is_array()) {
    // Both shorter and longer arrays are refused, so [1, 2, 3] gives "invalid length 3".
    if (value.size() != 4) {
      return fail(invalid_args(key, request.name,
                               "invalid length " + std::to_string(value.size()) +
                                   ", expected struct RegionSelectionPayload with 4 elements"));
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto number = number_at(value[i], "");
      if (!number) return fail(invalid_args(key, request.name, number.error()));
      *slots[i] = *number;
    }
    return out;
  }
  if (!value.is_object()) {
    return fail(invalid_args(
        key, request.name,
        "invalid type: " + describe_json(value) + ", expected struct RegionSelectionPayload"));
  }
  // Fields are checked in the order of kNames and the first fault is returned: an empty object
  // reports only `x` as missing.
  for (std::size_t i = 0; i < 4; ++i) {
    auto it = value.find(kNames[i]);
    if (it == value.end())
      return fail(
          invalid_args(key, request.name, std::string("missing field `") + kNames[i] + "`"));
    auto number = number_at(*it, "");
    if (!number) return fail(invalid_args(key, request.name, number.error()));
    *slots[i] = *number;
  }
  return out;
}

}  // namespace tarvex::region_capture
