// The tray icon model and the registry of the app's icons.
#include "framework/plugins/tray.hpp"

#include <set>

namespace tarvex::framework {

std::string MenuId::debug() const {
  std::string out = "MenuId(\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

namespace {

// Kept as a managed state of the app, added with the first icon.
struct TrayRegistry {
  std::mutex mu;
  std::vector<std::shared_ptr<TrayIcon>> icons;
  std::uint64_t next = 0;
};

TrayRegistry& registry(const AppHandle& app) {
  static std::mutex add_mu;  // one registry per app, even when two threads make the first icon
  std::lock_guard lock(add_mu);
  if (auto* r = app.try_state<TrayRegistry>()) return *r;
  app.manage(std::make_shared<TrayRegistry>());
  return app.state<TrayRegistry>();
}

Result<> check_menu(const std::vector<TrayMenuItem>& menu) {
  std::set<std::string> ids;
  for (const auto& item : menu) {
    if (item.separator) continue;
    if (item.id.empty()) return fail("a tray menu item has no id");
    if (!ids.insert(item.id).second)
      return fail("the tray menu holds the id " + item.id + " twice");
  }
  return {};
}

Result<> check_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0) return fail("the tray icon image is empty");
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return fail("the tray icon image is not " + std::to_string(icon.width) + " x " +
                std::to_string(icon.height) + " RGBA pixels");
  return {};
}

}  // namespace

TrayIcon::TrayIcon(const AppHandle& app, TrayIconSpec spec, std::string id)
    : app_(app.core()), spec_(std::move(spec)), id_(std::move(id)) {}

std::string TrayIcon::id() const {
  return id_;
}
Icon TrayIcon::icon() const {
  std::lock_guard lock(mu_);
  return spec_.icon;
}
std::string TrayIcon::tooltip() const {
  std::lock_guard lock(mu_);
  return spec_.tooltip;
}
std::vector<TrayMenuItem> TrayIcon::menu() const {
  std::lock_guard lock(mu_);
  return spec_.menu;
}
bool TrayIcon::menu_on_left_click() const {
  std::lock_guard lock(mu_);
  return spec_.menu_on_left_click;
}
bool TrayIcon::visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}
bool TrayIcon::menu_open() const {
  std::lock_guard lock(mu_);
  return menu_open_;
}
void TrayIcon::set_icon(Icon icon) {
  std::lock_guard lock(mu_);
  spec_.icon = std::move(icon);
}
void TrayIcon::set_tooltip(std::string tooltip) {
  std::lock_guard lock(mu_);
  spec_.tooltip = std::move(tooltip);
}
Result<> TrayIcon::set_menu(std::vector<TrayMenuItem> menu) {
  if (auto ok = check_menu(menu); !ok) return ok;
  std::lock_guard lock(mu_);
  spec_.menu = std::move(menu);
  return {};
}
void TrayIcon::set_menu_on_left_click(bool on) {
  std::lock_guard lock(mu_);
  spec_.menu_on_left_click = on;
}
void TrayIcon::set_visible(bool on) {
  std::lock_guard lock(mu_);
  visible_ = on;
}
void TrayIcon::dismiss_menu() {
  std::lock_guard lock(mu_);
  menu_open_ = false;
}

void TrayIcon::inject_icon_event(TrayIconEvent event) {
  event.tray_id = id_;
  std::function<void(AppHandle&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = spec_.on_icon_event;
    bool release = event.kind == TrayIconEventKind::Click && event.state == ButtonState::Up;
    if (release && !spec_.menu.empty() &&
        (event.button == MouseButton::Right ||
         (event.button == MouseButton::Left && spec_.menu_on_left_click)))
      menu_open_ = true;
  }
  auto core = app_.lock();
  if (!handler || !core) return;
  AppHandle app(core);
  app.run_on_main([handler, app, event]() mutable { handler(app, event); });
}

Result<> TrayIcon::inject_menu_choice(const std::string& item_id) {
  std::function<void(AppHandle&, const MenuId&)> handler;
  {
    std::lock_guard lock(mu_);
    bool found = false;
    for (const auto& item : spec_.menu)
      if (!item.separator && item.id == item_id && item.enabled) found = true;
    if (!found) return fail("the tray menu has no enabled item " + item_id);
    menu_open_ = false;
    handler = spec_.on_menu_event;
  }
  auto core = app_.lock();
  if (!handler || !core) return {};
  AppHandle app(core);
  app.run_on_main([handler, app, id = MenuId{item_id}]() mutable { handler(app, id); });
  return {};
}

Result<std::shared_ptr<TrayIcon>> create_tray_icon(const AppHandle& app, TrayIconSpec spec) {
  if (auto ok = check_icon(spec.icon); !ok) return fail(ok.error());
  if (auto ok = check_menu(spec.menu); !ok) return fail(ok.error());
  auto& r = registry(app);
  std::lock_guard lock(r.mu);
  std::string id = spec.id ? *spec.id : "tray-" + std::to_string(r.next++);
  for (const auto& icon : r.icons)
    if (icon->id() == id) return fail("a tray icon with the id " + id + " exists already");
  auto icon = std::make_shared<TrayIcon>(app, std::move(spec), id);
  r.icons.push_back(icon);
  return icon;
}

std::shared_ptr<TrayIcon> tray_by_id(const AppHandle& app, const std::string& id) {
  auto* r = app.try_state<TrayRegistry>();
  if (!r) return nullptr;
  std::lock_guard lock(r->mu);
  for (const auto& icon : r->icons)
    if (icon->id() == id) return icon;
  return nullptr;
}

std::vector<std::shared_ptr<TrayIcon>> tray_icons(const AppHandle& app) {
  auto* r = app.try_state<TrayRegistry>();
  if (!r) return {};
  std::lock_guard lock(r->mu);
  return r->icons;
}

bool remove_tray_icon(const AppHandle& app, const std::string& id) {
  auto* r = app.try_state<TrayRegistry>();
  if (!r) return false;
  std::lock_guard lock(r->mu);
  return std::erase_if(r->icons, [&](const auto& icon) { return icon->id() == id; }) > 0;
}

}  // namespace tarvex::framework
