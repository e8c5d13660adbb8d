// Page files from a folder (tests and development), confined to that folder, and content types.
#include "framework/assets.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarvex::framework {
namespace {

bool inside(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

class DirectoryAssets final : public AssetSource {
 public:
  explicit DirectoryAssets(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::optional<ServedAsset>> load(std::string_view path) const override {
    namespace fs = std::filesystem;
    if (path.find('\0') != std::string_view::npos) return std::optional<ServedAsset>();
    while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
    std::string rel = path.empty() ? "index.html" : std::string(path);
    fs::path relative(rel);
    if (relative.is_absolute() || relative.has_root_name()) return std::optional<ServedAsset>();
    std::error_code ec;
    // Canonical after symlinks and "..", then checked against the root: nothing outside is served.
    fs::path full = fs::weakly_canonical(root_ / relative, ec);
    if (ec || !inside(root_, full)) return std::optional<ServedAsset>();
    if (!fs::is_regular_file(full, ec)) return std::optional<ServedAsset>();
    std::ifstream in(full, std::ios::binary);
    if (!in) return fail("cannot read asset " + rel);
    ServedAsset asset;
    asset.content_type = content_type_for(rel);
    asset.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read asset " + rel);
    return std::optional<ServedAsset>(std::move(asset));
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<AssetSource> directory_assets(std::filesystem::path root) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(root, ec);
  return std::make_shared<DirectoryAssets>(ec ? root : canonical);
}

std::string content_type_for(std::string_view path) {
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},    {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},     {"json", "application/json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"webp", "image/webp"},  {"ico", "image/x-icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},   {"map", "application/json"},
      {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},   {"mp4", "video/mp4"},
      {"bmp", "image/bmp"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace tarvex::framework
