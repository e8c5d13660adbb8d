// Fallbacks of the page server over the embedded table.
#include "config/embedded_assets.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace tarvex::config {

EmbeddedAssetSource::EmbeddedAssetSource(AssetTable table, std::string csp, DebugLog debug_log)
    : table_(table), csp_(std::move(csp)), debug_log_(std::move(debug_log)) {}

Result<std::optional<framework::ServedAsset>> EmbeddedAssetSource::load(
    std::string_view path) const {
  std::string key(path.substr(0, path.find_first_of("?#")));
  if (!key.starts_with('/')) key.insert(key.begin(), '/');

  std::optional<std::size_t> index = table_.index_of(key);
  if (!index) index = table_.index_of(key + ".html");
  if (!index)
    index = table_.index_of(key.ends_with('/') ? key + "index.html" : key + "/index.html");
  if (!index) {
    index = table_.index_of("/index.html");
    if (!index) return std::optional<framework::ServedAsset>{};
    if (debug_log_) debug_log_("asset " + key + " not found, serving /index.html");
  }

  auto bytes = table_.decode(*index);
  if (!bytes) return fail(bytes.error());
  framework::ServedAsset asset;
  const std::string_view found = table_.entries()[*index].key;
  asset.content_type = base::content_type_for(found);
  if (found.ends_with(".html")) asset.csp = csp_;
  asset.body = std::move(*bytes);
  return std::optional<framework::ServedAsset>(std::move(asset));
}

}  // namespace tarvex::config
