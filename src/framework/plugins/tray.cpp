// The tray icon model and the registry of the app's icons.
#include "framework/plugins/tray.hpp"

#include <atomic>
#include <set>

namespace tarvex::framework {

// Quotes the id and puts a backslash before each quote and backslash: a"b becomes MenuId("a\"b").
// Other characters pass unchanged.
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
  // Guards icons and next. When an icon's own mutex is needed as well, this one is taken first.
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

// Ids must be present and unique because a choice is looked up by id alone. Separators cannot be
// chosen, so theirs are not checked; an empty menu passes.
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
  // Four bytes per pixel: a 2 x 2 image needs exactly 16. The cast comes first so that the product
  // is formed in size_t.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return fail("the tray icon image is not " + std::to_string(icon.width) + " x " +
                std::to_string(icon.height) + " RGBA pixels");
  return {};
}

platform::NotifyIconImage image_of(const Icon& icon) {
  return {icon.width, icon.height, icon.rgba};
}

// Ids of the platform's icons, unique in the process; they wrap within what the system reports.
std::uint32_t next_platform_id() {
  static std::atomic<std::uint32_t> next{0};
  // Maps the counter to 1..kMaxNotifyIconId: the first call gives 1, and the call after the one
  // that gave the maximum gives 1 again. Zero is never used.
  return next.fetch_add(1) % platform::kMaxNotifyIconId + 1;
}

TrayIconEvent tray_event_of(const platform::NotifyIconEvent& event) {
  using Kind = platform::NotifyIconEventKind;
  TrayIconEvent out;
  out.position = event.position;
  out.button = event.button == platform::NotifyButton::Right    ? MouseButton::Right
               : event.button == platform::NotifyButton::Middle ? MouseButton::Middle
                                                                : MouseButton::Left;
  switch (event.kind) {
    case Kind::Down:
      out.state = ButtonState::Down;
      break;
    // Nothing to set: a release is what a fresh TrayIconEvent already describes, a click with the
    // button up.
    case Kind::Up:
      break;
    case Kind::DoubleClick:
      out.kind = TrayIconEventKind::DoubleClick;
      break;
    case Kind::Enter:
      out.kind = TrayIconEventKind::Enter;
      break;
    case Kind::Move:
      out.kind = TrayIconEventKind::Move;
      break;
    case Kind::Leave:
      out.kind = TrayIconEventKind::Leave;
      break;
  }
  // A button means something only for clicks; the other kinds get the fixed value Left whatever
  // the platform sent.
  if (out.kind != TrayIconEventKind::Click && out.kind != TrayIconEventKind::DoubleClick)
    out.button = MouseButton::Left;
  return out;
}

}  // namespace

// The core is held weakly: the registry is a state of the app and owns its icons, so a strong
// pointer would form a cycle.
TrayIcon::TrayIcon(const AppHandle& app, TrayIconSpec spec, std::string id)
    : app_(app.core()), spec_(std::move(spec)), id_(std::move(id)) {}

TrayIcon::~TrayIcon() {
  std::lock_guard lock(mu_);
  hide_locked();
}

Result<> TrayIcon::attach(std::shared_ptr<platform::NotifyIcons> icons) {
  std::lock_guard lock(mu_);
  platform_ = std::move(icons);
  platform_id_ = next_platform_id();
  return show_locked();
}

// The caller holds mu_. Having nothing to do counts as success: no platform icons, already shown,
// or removed. After a failed add shown_ stays false, so a later set_visible(true) tries again.
Result<> TrayIcon::show_locked() {
  if (!platform_ || shown_ || removed_) return {};
  // The platform's callback must not keep the icon alive; an event that comes after the icon is
  // gone is ignored.
  std::weak_ptr<TrayIcon> weak = self_;
  auto added = platform_->add(platform_id_, image_of(spec_.icon), spec_.tooltip,
                              [weak](const platform::NotifyIconEvent& event) {
                                if (auto icon = weak.lock()) icon->platform_event(event);
                              });
  if (!added) return added;
  shown_ = true;
  return {};
}

// The caller holds mu_. Safe to repeat, so the destructor may run it after remove_tray_icon did.
// The platform id is kept and serves again at the next show.
void TrayIcon::hide_locked() {
  if (!platform_ || !shown_) return;
  (void)platform_->remove(platform_id_);
  shown_ = false;
}

void TrayIcon::platform_event(const platform::NotifyIconEvent& event) {
  const TrayIconEvent tray_event = tray_event_of(event);
  // Must come first: it decides whether this event opens the menu and sets menu_open_, which is
  // read below.
  inject_icon_event(tray_event);
  const bool release =
      tray_event.kind == TrayIconEventKind::Click && tray_event.state == ButtonState::Up;
  std::vector<TrayMenuItem> menu;
  {
    std::lock_guard lock(mu_);
    if (!release || !menu_open_ || !platform_ || !shown_) return;
    // A copy, so the numbers given to the platform still match these entries if set_menu replaces
    // the list while the menu is on screen.
    menu = spec_.menu;
  }
  std::vector<platform::NotifyMenuItem> items;
  // Platform ids are the index plus 1, separators counted too: in a menu of item, separator, item,
  // the last has id 3 and is found again as menu[2].
  for (std::size_t i = 0; i < menu.size(); ++i)
    items.push_back(
        {static_cast<std::uint32_t>(i + 1), menu[i].text, menu[i].enabled, menu[i].separator});
  auto chosen = platform_->show_menu(platform_id_, items, event.position);
  // An error, no choice, or an item that has meanwhile been disabled or replaced ends in
  // dismiss_menu, so menu_open_ does not stay set.
  if (chosen && *chosen && **chosen <= menu.size() && inject_menu_choice(menu[**chosen - 1].id))
    return;
  dismiss_menu();
}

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
// The model takes the change whatever the platform answers; a refused change leaves the icon
// shown as it was.
void TrayIcon::set_icon(Icon icon) {
  std::lock_guard lock(mu_);
  spec_.icon = std::move(icon);
  // No null check is needed: shown_ becomes true only in show_locked, after it has found platform_
  // set.
  if (shown_) (void)platform_->set_image(platform_id_, image_of(spec_.icon));
}
void TrayIcon::set_tooltip(std::string tooltip) {
  std::lock_guard lock(mu_);
  spec_.tooltip = std::move(tooltip);
  if (shown_) (void)platform_->set_tooltip(platform_id_, spec_.tooltip);
}
Result<> TrayIcon::set_menu(std::vector<TrayMenuItem> menu) {
  // Checked before anything changes, so a refused menu leaves the old one in place.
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
  // visible_ records what was asked for and shown_ what the platform accepted; they differ when
  // the add fails or the icon has been removed.
  visible_ = on;
  if (on)
    (void)show_locked();
  else
    hide_locked();
}
void TrayIcon::dismiss_menu() {
  std::lock_guard lock(mu_);
  menu_open_ = false;
}

// Updates the menu state, then hands the event to the main thread. The handler is copied under mu_
// but called without it, so it may use the icon's own methods.
void TrayIcon::inject_icon_event(TrayIconEvent event) {
  // Overwrites whatever id the caller put in, so handlers can rely on it.
  event.tray_id = id_;
  std::function<void(AppHandle&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = spec_.on_icon_event;
    bool release = event.kind == TrayIconEventKind::Click && event.state == ButtonState::Up;
    // A right release opens a non-empty menu, a left one only if menu_on_left_click is set, and a
    // middle one never does.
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

// Accepts only an enabled item of the current menu. An unknown or disabled id or a separator is an
// error and leaves menu_open_ as it was; a valid choice closes the menu even when no handler is
// set. The menu need not be open.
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
  // Held until the icon is in the list, so two threads cannot both find the same id free.
  std::lock_guard lock(r.mu);
  // Generated ids count from tray-0. A number is used up even if the icon then fails to show.
  std::string id = spec.id ? *spec.id : "tray-" + std::to_string(r.next++);
  for (const auto& icon : r.icons)
    if (icon->id() == id) return fail("a tray icon with the id " + id + " exists already");
  auto icon = std::make_shared<TrayIcon>(app, std::move(spec), id);
  // Must precede attach, which copies self_ into the platform's callback; an unset self_ would
  // make that callback drop every event.
  icon->self_ = icon;
  // Without platform icons the tray icon lives as a model only. If the platform refuses it, it is
  // not registered and its id stays free.
  if (auto icons = app.platform().notify_icons())
    if (auto shown = icon->attach(std::move(icons)); !shown) return fail(shown.error());
  r.icons.push_back(icon);
  return icon;
}

std::shared_ptr<TrayIcon> tray_by_id(const AppHandle& app, const std::string& id) {
  // A lookup uses try_state so that it does not create a registry; before the first icon there is
  // simply nothing to find.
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
  // A copy of the list: the caller can walk it without the lock, and an icon in it may be removed
  // in the meantime.
  return r->icons;
}

bool remove_tray_icon(const AppHandle& app, const std::string& id) {
  auto* r = app.try_state<TrayRegistry>();
  if (!r) return false;
  std::lock_guard lock(r->mu);
  // Gone from the notification area now, though a caller may still hold the model.
  return std::erase_if(r->icons, [&](const auto& icon) {
           if (icon->id() != id) return false;
           // The registry's lock is already held here, the same order as in create_tray_icon when
           // it attaches; the reverse order elsewhere could deadlock.
           std::lock_guard icon_lock(icon->mu_);
           icon->hide_locked();
           // Stops a holder of the model from bringing the icon back with set_visible(true).
           icon->removed_ = true;
           return true;
         }) > 0;
}

}  // namespace tarvex::framework
