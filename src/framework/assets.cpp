// Page files from a folder (tests and development), confined to that folder.
#include "framework/assets.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/text.hpp"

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
    asset.content_type = base::content_type_for(rel);
    // Read on every request: the folder's files may change while the program runs.
    asset.body = std::make_shared<const std::vector<std::uint8_t>>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

}  // namespace tarvex::framework
