// The record and choice argument types of the module root's commands, read as the framework
// reads its own: the first argument that fails is the answer, with the framework's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/command.hpp"
#include "framework/ipc.hpp"
#include "lib/app_state.hpp"
#include "region_capture/region_capture.hpp"

namespace tarvex::lib::cmd {

using framework::Request;

using region_capture::RegionCapturePurpose;
using region_capture::RegionCaptureScope;
using region_capture::RegionSelectionPayload;

// A record argument whose fields belong to a subsystem: a JSON object, kept whole until that
// subsystem reads it.
template <class Tag>
struct Record {
  Json value;
};
struct DocumentSourceTag {
  static constexpr const char* kName = "DocumentSource";
};
struct RegisterSourceRequestTag {
  static constexpr const char* kName = "RegisterSourceRequest";
};
using DocumentSourceArg = Record<DocumentSourceTag>;
using RegisterSourceRequestArg = Record<RegisterSourceRequestTag>;

Result<RegionCaptureScope> region_capture_scope_from(const Request& request, std::string_view key,
                                                     const std::string& text);
Result<RegionCapturePurpose> region_capture_purpose_from(const Request& request,
                                                         std::string_view key,
                                                         const std::string& text);
Result<RegionSelectionPayload> region_selection_from(const Request& request, std::string_view key,
                                                     const Json& value);
Result<SurfaceAccessSettings> surface_access_from(const Request& request, std::string_view key,
                                                  const Json& value);
Result<Json> record_from(const Request& request, std::string_view key, const Json& value,
                         const char* record_name);

}  // namespace tarvex::lib::cmd

namespace tarvex::framework {

template <>
struct Arg<lib::cmd::RegionCaptureScope> {
  static constexpr std::string_view kType = "\"window\" | \"monitor\"";
  static constexpr bool kOptional = false;
  static Result<lib::cmd::RegionCaptureScope> take(const Request& request, std::string_view key) {
    auto text = args::required<std::string>(request, key);
    if (!text) return fail(text.error());
    return lib::cmd::region_capture_scope_from(request, key, *text);
  }
};
template <>
struct Arg<lib::cmd::RegionCapturePurpose> {
  static constexpr std::string_view kType = "\"clipboard\" | \"history\"";
  static constexpr bool kOptional = false;
  static Result<lib::cmd::RegionCapturePurpose> take(const Request& request, std::string_view key) {
    auto text = args::required<std::string>(request, key);
    if (!text) return fail(text.error());
    return lib::cmd::region_capture_purpose_from(request, key, *text);
  }
};
template <>
struct Arg<lib::cmd::RegionSelectionPayload> {
  static constexpr std::string_view kType =
      "{ x: number; y: number; width: number; height: number }";
  static constexpr bool kOptional = false;
  static Result<lib::cmd::RegionSelectionPayload> take(const Request& request,
                                                       std::string_view key) {
    auto value = args::required<Json>(request, key);
    if (!value) return fail(value.error());
    return lib::cmd::region_selection_from(request, key, *value);
  }
};
template <>
struct Arg<lib::SurfaceAccessSettings> {
  static constexpr std::string_view kType =
      "{ mode: \"edge-touch\" | \"floating\"; edge: \"bottom\" | \"top\" | \"left\" | "
      "\"right\"; dwellMs: number }";
  static constexpr bool kOptional = false;
  static Result<lib::SurfaceAccessSettings> take(const Request& request, std::string_view key) {
    auto value = args::required<Json>(request, key);
    if (!value) return fail(value.error());
    return lib::cmd::surface_access_from(request, key, *value);
  }
};
template <class Tag>
struct Arg<lib::cmd::Record<Tag>> {
  static constexpr std::string_view kType = "Record<string, unknown>";
  static constexpr bool kOptional = false;
  static Result<lib::cmd::Record<Tag>> take(const Request& request, std::string_view key) {
    auto value = args::required<Json>(request, key);
    if (!value) return fail(value.error());
    auto record = lib::cmd::record_from(request, key, *value, Tag::kName);
    if (!record) return fail(record.error());
    return lib::cmd::Record<Tag>{std::move(*record)};
  }
};

}  // namespace tarvex::framework
