// Fallbacks and content types of the page server over the embedded table.
#include "config/embedded_assets.hpp"

#include <array>
#include <utility>

namespace tarvex::config {

std::string asset_content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".txt", "text/plain; charset=utf-8"},
      {".onnx", "application/octet-stream"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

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
  asset.content_type = asset_content_type(found);
  if (found.ends_with(".html")) asset.csp = csp_;
  asset.body = std::move(*bytes);
  return std::optional<framework::ServedAsset>(std::move(asset));
}

}  // namespace tarvex::config
