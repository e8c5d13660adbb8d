// The page server's source: answers page requests from the embedded asset table.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"
#include "framework/assets.hpp"

namespace tarvex::config {

class EmbeddedAssetSource : public framework::AssetSource {
 public:
  using DebugLog = std::function<void(const std::string&)>;
  // `csp` goes with every HTML answer as its Content-Security-Policy header.
  EmbeddedAssetSource(AssetTable table, std::string csp, DebugLog debug_log = {});

  // The path as asked for, then with ".html", then with "/index.html", and last the entry page
  // (logged at debug level). A stream that does not decode is an error, never a stand-in page.
  // Each entry is decoded on its first request and kept; its Brotli stream goes with it.
  Result<std::optional<framework::ServedAsset>> load(std::string_view path) const override;

  const AssetTable& table() const { return table_; }

 private:
  Result<std::shared_ptr<const std::vector<std::uint8_t>>> decoded(std::size_t index) const;

  AssetTable table_;
  std::string csp_;
  DebugLog debug_log_;
  mutable std::mutex decoded_mu_;
  mutable std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> decoded_;  // by index
};

}  // namespace tarvex::config
