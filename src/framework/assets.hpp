// Where the pages' files come from: the embedded table in the program, or a folder in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvex::framework {

struct ServedAsset {
  std::string content_type;
  // Decoded, and shared with the source's own copy, so an answer neither decodes nor copies it.
  std::shared_ptr<const std::vector<std::uint8_t>> body;
  // The same bytes as a Brotli stream when the source stores them so (empty otherwise), for a
  // client that accepts that encoding; valid as long as the source.
  std::span<const std::uint8_t> brotli;
  std::string csp;  // Content-Security-Policy header, empty for none
};

// Thread-safe. `load` takes the path as the page asked for it (leading "/" optional, no query).
// Nothing: not found (after any fallbacks). An error: the asset exists but cannot be served.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual Result<std::optional<ServedAsset>> load(std::string_view path) const = 0;
};

// Serves files under `root`; "" and "/" serve index.html; paths never leave the root.
std::shared_ptr<AssetSource> directory_assets(std::filesystem::path root);

}  // namespace tarvex::framework
