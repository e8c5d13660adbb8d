// Conversions of the record and choice arguments of the module root's commands.
#include "lib/command_args.hpp"

namespace tarvex::lib::cmd {

namespace {

using framework::args::invalid_args;

// Words a value for an error message, with the value itself for scalars: true becomes boolean
// `true`, and -5 becomes integer `-5`.
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // dump() adds the quotes and escapes the content.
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

}  // namespace

// Checks only that the value is an object: an empty one passes, and its fields are not looked at.
// An array for a DocumentSource fails with "invalid type: sequence, expected struct
// DocumentSource".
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
