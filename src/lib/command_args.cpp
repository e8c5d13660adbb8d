// Conversions of the record and choice arguments of the module root's commands.
#include "lib/command_args.hpp"

namespace tarvex::lib::cmd {

namespace {

using framework::args::invalid_args;

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

Result<double> number_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_number()) return fail("invalid type: " + json_kind(*it) + ", expected f64");
  return it->get<double>();
}

}  // namespace

Result<RegionCaptureScope> region_capture_scope_from(const Request& request, std::string_view key,
                                                     const std::string& text) {
  if (text == "window") return RegionCaptureScope::Window;
  if (text == "monitor") return RegionCaptureScope::Monitor;
  return fail(invalid_args(key, request.name,
                           "unknown variant `" + text + "`, expected `window` or `monitor`"));
}

Result<RegionCapturePurpose> region_capture_purpose_from(const Request& request,
                                                         std::string_view key,
                                                         const std::string& text) {
  if (text == "clipboard") return RegionCapturePurpose::Clipboard;
  if (text == "history") return RegionCapturePurpose::History;
  return fail(invalid_args(key, request.name,
                           "unknown variant `" + text + "`, expected `clipboard` or `history`"));
}

Result<RegionSelectionPayload> region_selection_from(const Request& request, std::string_view key,
                                                     const Json& value) {
  if (!value.is_object()) {
    return fail(invalid_args(
        key, request.name,
        "invalid type: " + json_kind(value) + ", expected struct RegionSelectionPayload"));
  }
  RegionSelectionPayload out;
  const std::pair<const char*, double*> fields[] = {
      {"x", &out.x}, {"y", &out.y}, {"width", &out.width}, {"height", &out.height}};
  for (const auto& [name, slot] : fields) {
    auto number = number_field(value, name);
    if (!number) return fail(invalid_args(key, request.name, number.error()));
    *slot = *number;
  }
  return out;
}

Result<SurfaceAccessSettings> surface_access_from(const Request& request, std::string_view key,
                                                  const Json& value) {
  auto settings = surface_access_from_json(value);
  if (!settings) return fail(invalid_args(key, request.name, settings.error()));
  return *settings;
}

Result<Json> record_from(const Request& request, std::string_view key, const Json& value,
                         const char* record_name) {
  if (!value.is_object()) {
    return fail(
        invalid_args(key, request.name,
                     "invalid type: " + json_kind(value) + ", expected struct " + record_name));
  }
  return value;
}

}  // namespace tarvex::lib::cmd
