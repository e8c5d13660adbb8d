// Fallbacks of the page server over the embedded table.
#include "config/embedded_assets.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace tarvex::config {

EmbeddedAssetSource::EmbeddedAssetSource(AssetTable table, std::string csp, DebugLog debug_log)
    : table_(table),
      csp_(std::move(csp)),
      debug_log_(std::move(debug_log)),
      decoded_(table_.size()) {}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> EmbeddedAssetSource::decoded(
    std::size_t index) const {
  {
    std::lock_guard lock(decoded_mu_);
    if (decoded_[index]) return decoded_[index];
  }
  // Decoded outside the lock, so a large script never holds up other requests; two first
  // requests at once may both decode, and the later one keeps the copy already stored.
  auto bytes = table_.decode(index);
  if (!bytes) return fail(bytes.error());
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  std::lock_guard lock(decoded_mu_);
  if (!decoded_[index]) decoded_[index] = std::move(shared);
  return decoded_[index];
}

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

  auto body = decoded(*index);
  if (!body) return fail(body.error());
  framework::ServedAsset asset;
  const std::string_view found = table_.entries()[*index].key;
  asset.content_type = base::content_type_for(found);
  if (found.ends_with(".html")) asset.csp = csp_;
  asset.body = std::move(*body);
  asset.brotli = table_.compressed(*index);
  return std::optional<framework::ServedAsset>(std::move(asset));
}

}  // namespace tarvex::config
