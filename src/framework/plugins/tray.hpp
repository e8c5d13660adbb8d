// The tray icon model: image, tooltip and menu, and the icon and menu events that reach the
// program's handlers on the main thread. When the app's platform has notification icons, the
// model's icon is shown there and the user's actions come from there (a test may inject them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "platform/notify_icons.hpp"

namespace tarvex::framework {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
  static TrayMenuItem item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), std::move(text), enabled, false};
  }
  static TrayMenuItem make_separator() { return {"", "", false, true}; }
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;  // Click and DoubleClick
  ButtonState state = ButtonState::Up;     // Click only
  platform::Point position;
  std::string tray_id;
};

// A menu item's id as the menu event carries it.
struct MenuId {
  std::string value;
  // The debug rendering, e.g. MenuId("exit").
  std::string debug() const;
};

struct TrayIconSpec {
  std::optional<std::string> id;  // none: one is assigned
  Icon icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  // Both run on the main thread.
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
  std::function<void(AppHandle&, const MenuId&)> on_menu_event;
};

// One icon in the notification area. Thread-safe; the framework keeps it for the life of the app.
class TrayIcon {
 public:
  std::string id() const;
  Icon icon() const;
  std::string tooltip() const;
  std::vector<TrayMenuItem> menu() const;
  bool menu_on_left_click() const;
  bool visible() const;
  bool menu_open() const;  // the menu the last click opened, until an item is chosen or dismissed
  void set_icon(Icon icon);
  void set_tooltip(std::string tooltip);
  Result<> set_menu(std::vector<TrayMenuItem> menu);
  void set_menu_on_left_click(bool on);
  void set_visible(bool on);

  // The user's actions. The handler runs on the main thread and these return after it ran.
  // A right click (or a left one while the menu opens on left click) opens the menu on release.
  void inject_icon_event(TrayIconEvent event);
  // Chooses an item of the open or closed menu. Error: no enabled item with this id.
  Result<> inject_menu_choice(const std::string& item_id);
  void dismiss_menu();

  TrayIcon(const AppHandle& app, TrayIconSpec spec, std::string id);
  ~TrayIcon();  // takes the icon off the platform

 private:
  friend Result<std::shared_ptr<TrayIcon>> create_tray_icon(const AppHandle&, TrayIconSpec);
  friend bool remove_tray_icon(const AppHandle&, const std::string&);

  // Shows the icon on `icons` under a fresh id. Error: the platform refused it.
  Result<> attach(std::shared_ptr<platform::NotifyIcons> icons);
  // Adds (or deletes) the platform's icon. Under mu_.
  Result<> show_locked();
  void hide_locked();
  // The user's mouse on the platform's icon; a click that opens the menu shows the platform's
  // menu and feeds its answer back as a choice or a dismissal. On the platform's thread.
  void platform_event(const platform::NotifyIconEvent& event);

  std::weak_ptr<detail::AppCore> app_;  // the app keeps its icons: no cycle
  mutable std::mutex mu_;
  TrayIconSpec spec_;
  std::string id_;
  bool visible_ = true;
  bool menu_open_ = false;
  std::shared_ptr<platform::NotifyIcons> platform_;
  std::weak_ptr<TrayIcon> self_;
  std::uint32_t platform_id_ = 0;
  bool shown_ = false;
  bool removed_ = false;  // taken out of the app: never shown again
};

// Validates the icon (RGBA, width * height * 4 bytes, not empty) and the menu (items have ids,
// unique) and keeps the icon in the app. Error: what is wrong, or an id already in use.
Result<std::shared_ptr<TrayIcon>> create_tray_icon(const AppHandle& app, TrayIconSpec spec);
std::shared_ptr<TrayIcon> tray_by_id(const AppHandle& app, const std::string& id);
std::vector<std::shared_ptr<TrayIcon>> tray_icons(const AppHandle& app);
bool remove_tray_icon(const AppHandle& app, const std::string& id);

}  // namespace tarvex::framework
