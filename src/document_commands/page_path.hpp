// Paths that pages name to the document commands. A page is not trusted to choose what the
// program reads or watches: a path is taken only absolute, resolved (links and "..") and inside
// what the user picked in a dialog during this run, a registered document source, or a folder the
// program owns, and never in a system location.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"

namespace tarvex::document_commands {

// The resolved path, or why it is refused (a reason for the argument error). Any thread; reads
// the file system and the store's sources.
Result<std::filesystem::path> confine_page_path(const framework::AppHandle& app,
                                                std::string_view given);

// A path argument that passed `confine_page_path`; `text` is the resolved path.
struct PagePath {
  std::string text;
};

}  // namespace tarvex::document_commands

namespace tarvex::framework {

template <>
struct Arg<document_commands::PagePath> {
  static constexpr std::string_view kType = "string";
  static constexpr bool kOptional = false;
  static Result<document_commands::PagePath> take(const Request& request, std::string_view key) {
    auto text = args::required<std::string>(request, key);
    if (!text) return fail(std::move(text.error()));
    if (!request.app) return fail(args::invalid_args(key, request.name, "no application"));
    auto path = document_commands::confine_page_path(*request.app, *text);
    if (!path) return fail(args::invalid_args(key, request.name, path.error()));
    return document_commands::PagePath{path->string()};
  }
};

}  // namespace tarvex::framework
