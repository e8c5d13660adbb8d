// The compiled-in configuration and the one pass that turns it into the application context.
#include "config/app_context.hpp"

#include <algorithm>
#include <cmath>

#include "config/build_settings.hpp"
#include "config/embedded_assets.hpp"
#include "config/permissions.hpp"

namespace tarvex::config {
namespace {

// Scripts only from the program (and the inference runtime's WebAssembly); styles from the
// program, inline ones included because the component kit and toasts add style elements at run
// time; connections only to the program's own origin, the loopback companions and https
// addresses (the settings test a model provider's endpoint from the page).
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "img-src 'self' data: blob:; "
    "media-src 'self' blob:; "
    "worker-src 'self' blob:; "
    // The agent server's port is chosen at launch (4111 when free) and told to the pages.
    "connect-src 'self' http://127.0.0.1:* "
    "http://localhost:17607 "
    "http://localhost:17608 https:; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'none'; "
    // Our own pages only: the simulated desktop shows the windows' pages in frames.
    "frame-ancestors 'self'";

std::optional<std::filesystem::path> ok_or_none(Result<std::filesystem::path> r) {
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

AppConfiguration app_configuration() {
  AppConfiguration c;
  c.product_name = "Tarvex";
  c.version = kVersion;
  c.identifier = "com.tarvex.app";
  c.windows.push_back(WindowDefinition{});
  // Pages load local files only to play meeting recordings; the temporary folders hold other
  // people's uploads and the extraction workers' files, which no page script may read.
  c.asset_scope = {"$APPDATA/meetings/**", "$APPLOCALDATA/meetings/**"};
  c.security.csp = kContentSecurityPolicy;
  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
  c.packaging.external_bin = {"bin/mastra-sidecar"};
  c.updater.endpoints = {kUpdaterEndpoint};
  c.updater.pubkey = kUpdaterPubkey;
  return c;
}

PackageDescription package_description() {
  PackageDescription p;
  p.name = "Tarvex";
  p.version = SemanticVersion{kVersionMajor, kVersionMinor, kVersionPatch, "", ""};
  p.description = "Tarvex - AI Productivity Assistant";
  p.authors = "you";
  p.short_name = "tarvex";
  return p;
}

framework::Icon default_window_icon() {
  constexpr int kSize = 32;
  constexpr int kSub = 4;  // 4 x 4 samples a pixel smooth the curved edges
  struct Vec {
    double x, y;
  };
  const Vec tri[3] = {{16.0, 8.0}, {24.6, 23.2}, {7.4, 23.2}};
  const auto segment_distance = [](Vec p, Vec a, Vec b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double t =
        std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
  };
  const auto in_rounded_square = [](Vec p) {
    constexpr double lo = 1.0, hi = 31.0, r = 7.0;
    const double cx = std::clamp(p.x, lo + r, hi - r);
    const double cy = std::clamp(p.y, lo + r, hi - r);
    return p.x >= lo && p.x <= hi && p.y >= lo && p.y <= hi && std::hypot(p.x - cx, p.y - cy) <= r;
  };

  framework::Icon icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.rgba.resize(kSize * kSize * 4);
  constexpr double navy[3] = {14, 24, 48};
  constexpr double silver[3] = {214, 218, 226};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int square = 0, stroke = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const Vec p{x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub};
          if (!in_rounded_square(p)) continue;
          ++square;
          const double d =
              std::min({segment_distance(p, tri[0], tri[1]), segment_distance(p, tri[1], tri[2]),
                        segment_distance(p, tri[2], tri[0])});
          if (d <= 1.3) ++stroke;  // a line of 2.6 px whose joins come out round
        }
      }
      std::uint8_t* px = &icon.rgba[(y * kSize + x) * 4];
      const double t = square ? double(stroke) / square : 0.0;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>(std::lround(navy[c] + (silver[c] - navy[c]) * t));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / (kSub * kSub)));
    }
  }
  return icon;
}

ScopeFolders scope_folders(std::string_view identifier, const platform::EnvLookup& env) {
  ScopeFolders f;
  // The temporary folder is shared by every user: our folder in it is made ours, and one that
  // someone else made first (and may have filled) is left out of the scope.
  if (auto temp = platform::temp_dir(env)) {
    const auto ours = *temp / std::string(identifier);
    if (platform::ensure_private_dir(ours)) f.temp = ours;
  }
  f.app_data = ok_or_none(platform::app_data_dir(identifier, env));
  f.app_local_data = ok_or_none(platform::app_local_data_dir(identifier, env));
  return f;
}

std::vector<std::string> expand_scope(const std::vector<std::string>& patterns,
                                      const ScopeFolders& folders) {
  const std::pair<std::string_view, const std::optional<std::filesystem::path>*> vars[] = {
      {"$TEMP", &folders.temp},
      {"$APPLOCALDATA", &folders.app_local_data},
      {"$APPDATA", &folders.app_data},
  };
  std::vector<std::string> out;
  for (const std::string& pattern : patterns) {
    for (const auto& [name, folder] : vars) {
      if (!pattern.starts_with(name)) continue;
      const std::string_view rest = std::string_view(pattern).substr(name.size());
      if (!rest.empty() && rest.front() != '/') continue;  // $APPDATAX is no variable
      if (*folder && folder->value().is_absolute()) {
        out.push_back(folder->value().lexically_normal().generic_string() + std::string(rest));
      }
      break;
    }
  }
  return out;
}

AppContext generate_app_context(AssetTable assets) {
  return generate_app_context(assets, permission_table(), platform::process_env());
}

AppContext generate_app_context(AssetTable assets,
                                std::shared_ptr<const framework::PermissionTable> permissions,
                                const platform::EnvLookup& env) {
  AppContext ctx;
  ctx.configuration = app_configuration();
  ctx.package = package_description();
  ctx.default_icon = default_window_icon();
  ctx.permissions = std::move(permissions);
  ctx.assets = assets;
  ctx.expanded_scope =
      expand_scope(ctx.configuration.asset_scope, scope_folders(ctx.configuration.identifier, env));
  return ctx;
}

framework::Context AppContext::framework_context(
    std::function<void(const std::string&)> debug_log) const {
  framework::Context c;
  c.product_name = configuration.product_name;
  c.version = configuration.version;
  c.identifier = configuration.identifier;
  for (const WindowDefinition& w : configuration.windows) {
    if (!w.create) continue;
    framework::WindowConfig wc;
    wc.url = w.url;
    wc.spec.label = w.label;
    wc.spec.title = w.title;
    wc.spec.inner_size = {w.width, w.height};
    wc.spec.center = w.center;
    wc.spec.visible = w.visible;
    wc.spec.focused = w.focus;
    wc.spec.focusable = w.focusable;
    wc.spec.transparent = w.transparent;
    wc.spec.decorations = w.decorations;
    wc.spec.resizable = w.resizable;
    wc.spec.always_on_top = w.always_on_top;
    wc.spec.skip_taskbar = w.skip_taskbar;
    wc.spec.shadow = w.shadow;
    c.windows.push_back(std::move(wc));
  }
  c.asset_scope = expanded_scope;
  c.plugins = Json::object();
  c.plugins["updater"] = {{"endpoints", configuration.updater.endpoints},
                          {"pubkey", configuration.updater.pubkey}};
  c.package = framework::PackageInfo{package.name, package.version.text(), package.description,
                                     package.authors, package.short_name};
  c.default_icon = default_icon;
  c.permissions = permissions;
  c.assets = std::make_shared<EmbeddedAssetSource>(assets, configuration.security.csp,
                                                   std::move(debug_log));
  return c;
}

}  // namespace tarvex::config
