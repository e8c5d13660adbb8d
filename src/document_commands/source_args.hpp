// The record arguments of the source commands, read strictly as the store reads its files; a
// record that does not read is the framework's argument error.
#pragma once

#include <string_view>

#include "document_types/document_records.hpp"
#include "framework/command.hpp"

namespace tarvex::document_commands {

struct SourceArg {
  document_types::DocumentSource value;
};
struct RegisterRequestArg {
  document_types::RegisterSourceRequest value;
};

}  // namespace tarvex::document_commands

namespace tarvex::framework {

template <class T, auto Read>
struct RecordArg {
  static constexpr std::string_view kType = "Record<string, unknown>";
  static constexpr bool kOptional = false;
  static Result<T> take(const Request& request, std::string_view key) {
    auto value = args::required<Json>(request, key);
    if (!value) return fail(std::move(value.error()));
    auto record = Read(*value);
    if (!record) return fail(args::invalid_args(key, request.name, record.error()));
    return T{std::move(*record)};
  }
};

template <>
struct Arg<document_commands::SourceArg>
    : RecordArg<document_commands::SourceArg, &document_types::document_source_from_json> {};
template <>
struct Arg<document_commands::RegisterRequestArg>
    : RecordArg<document_commands::RegisterRequestArg,
                &document_types::register_source_request_from_json> {};

}  // namespace tarvex::framework
