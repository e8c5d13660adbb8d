// The file-asset protocol: pages load local files (meeting recordings) by absolute path, confined
// to the configured scope, with byte ranges for seeking.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::config {

struct FileAssetOptions {
  // An open-ended range ("bytes=N-", what media elements send) gets at most this many bytes, so
  // a long recording is never read whole; players ask again for the rest.
  std::uint64_t max_open_range = 8u << 20;
  std::size_t max_ranges = 64;  // more than this: the Range header is ignored
};

// `encoded_path`: the absolute path as the URL carries it, percent-encoded, with or without one
// leading "/". `range`: the Range header's value, empty when absent. `scope`: the expanded
// patterns of the context ("<folder>/**" for everything below the folder, else one exact file).
// The path is canonicalised (".." and symbolic links resolved) before the scope is checked, and
// the file that was then opened is checked again, so a path changed meanwhile cannot escape.
// Answers: 400 bad path text; 403 outside the scope; 404 no such file in the scope; 200 the file;
// 206 one range, or several as multipart/byteranges; 416 no range can be satisfied. File bytes
// come in the answer's `source`, read while it is sent; every answer is sandboxed (no script of
// a served file runs on the pages' origin).
framework::SchemeResponse serve_file_asset(std::string_view encoded_path, std::string_view range,
                                           std::span<const std::string> scope,
                                           const FileAssetOptions& options = {});

// The URI scheme that carries file-asset requests: "asset://localhost/<percent-encoded absolute
// path>", which the loopback host serves under "/scheme/asset/<percent-encoded absolute path>".
inline constexpr const char* kFileAssetScheme = "asset";

// A scheme handler answering with serve_file_asset from the request's path and Range header.
framework::SchemeHandler file_asset_scheme(std::vector<std::string> scope,
                                           FileAssetOptions options = {});

}  // namespace tarvex::config
