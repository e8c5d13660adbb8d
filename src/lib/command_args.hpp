// The record and choice argument types of the module root's commands, read as the framework
// reads its own: the first argument that fails is the answer, with the framework's texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/command.hpp"
#include "framework/ipc.hpp"

namespace tarvex::lib::cmd {

using framework::Request;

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

Result<Json> record_from(const Request& request, std::string_view key, const Json& value,
                         const char* record_name);

}  // namespace tarvex::lib::cmd

namespace tarvex::framework {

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
