// Region capture's commands, and how their arguments are read.
#pragma once

#include <span>
#include <string_view>

#include "framework/command.hpp"
#include "region_capture/region_capture.hpp"

namespace tarvex::region_capture {

// The table has static storage, so the span stays valid for the whole run.
std::span<const framework::CommandSpec> commands();

// The texts of the JSON reader: unknown variants list both, a record names its missing field.
Result<RegionCaptureScope> scope_from(const framework::Request& request, std::string_view key,
                                      const std::string& text);
Result<RegionCapturePurpose> purpose_from(const framework::Request& request, std::string_view key,
                                          const std::string& text);
// Fails on the first fault found. Success promises four numbers, not a rectangle that lies inside
// a frame.
Result<RegionSelectionPayload> selection_from(const framework::Request& request,
                                              std::string_view key, const Json& value);

}  // namespace tarvex::region_capture

namespace tarvex::framework {

// Lets a command take the scope as a plain parameter: the text is fetched first, then matched, so
// a bad argument is refused before the command body runs.
template <>
struct Arg<region_capture::RegionCaptureScope> {
  // Written by hand, so it must list the same words scope_from accepts.
  static constexpr std::string_view kType = "\"window\" | \"monitor\"";
  static constexpr bool kOptional = false;
  static Result<region_capture::RegionCaptureScope> take(const Request& request,
                                                         std::string_view key) {
    auto text = args::required<std::string>(request, key);
    if (!text) return fail(text.error());
    return region_capture::scope_from(request, key, *text);
  }
};
// Follows the same two steps as the scope, with purpose_from deciding which words are valid.
template <>
struct Arg<region_capture::RegionCapturePurpose> {
  static constexpr std::string_view kType = "\"clipboard\" | \"history\"";
  // Describes the bare type. show_region_capture_overlay can do without a purpose because it takes
  // a std::optional of it.
  static constexpr bool kOptional = false;
  static Result<region_capture::RegionCapturePurpose> take(const Request& request,
                                                           std::string_view key) {
    auto text = args::required<std::string>(request, key);
    if (!text) return fail(text.error());
    return region_capture::purpose_from(request, key, *text);
  }
};
template <>
struct Arg<region_capture::RegionSelectionPayload> {
  // Names the object form only, although selection_from also reads an array of four numbers.
  static constexpr std::string_view kType =
      "{ x: number; y: number; width: number; height: number }";
  static constexpr bool kOptional = false;
  static Result<region_capture::RegionSelectionPayload> take(const Request& request,
                                                             std::string_view key) {
    // Fetched as raw JSON, since the value may be an object or an array and selection_from tells
    // them apart.
    auto value = args::required<Json>(request, key);
    if (!value) return fail(value.error());
    return region_capture::selection_from(request, key, *value);
  }
};

}  // namespace tarvex::framework
