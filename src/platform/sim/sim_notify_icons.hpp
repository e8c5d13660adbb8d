// The sim back-end's notification area: the icons as the program added them, the user's mouse on
// them sent by a test or the stage, and popup menus answered from a script.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/input.hpp"
#include "platform/notify_icons.hpp"
#include "platform/sim/change_hook.hpp"

namespace tarvex::platform::sim {

class SimNotifyIcons final : public NotifyIcons {
 public:
  // An icon as the system keeps it (the tooltip cut as the system cuts it).
  struct Shown {
    std::uint32_t id = 0;
    NotifyIconImage image;
    std::string tooltip;
  };
  struct ShownMenu {
    std::uint32_t icon = 0;
    std::vector<NotifyMenuItem> items;
    Point at;
  };

  Result<> add(std::uint32_t id, const NotifyIconImage& image, const std::string& tooltip,
               Listener listener) override;
  Result<> set_image(std::uint32_t id, const NotifyIconImage& image) override;
  Result<> set_tooltip(std::uint32_t id, const std::string& tooltip) override;
  Result<> remove(std::uint32_t id) override;
  // Answers with the next scripted answer; a scripted command that names no enabled item of this
  // menu dismisses it, as a click beside it would. With the script empty the menu is dismissed at
  // once, or, while it takes keys, stays open until `menu_key` answers it. A menu shown while
  // another is open dismisses that one.
  Result<std::optional<std::uint32_t>> show_menu(std::uint32_t id,
                                                 const std::vector<NotifyMenuItem>& items,
                                                 Point at) override;

  // The icons in the order added.
  std::vector<Shown> icons() const;
  // The user's mouse on an icon: its listener runs on the calling thread before this returns.
  // Error: no icon with the event's id.
  Result<> send(const NotifyIconEvent& event);
  // The answer of the next menu shown: a command, or none (dismissed).
  void script_menu(std::optional<std::uint32_t> answer);
  std::vector<ShownMenu> menus() const;
  // Whether menus shown with nothing scripted wait for the keyboard (the world's keys).
  void take_keys(bool on);
  // A key the user pressed: the open menu's (true), as Windows menus take the keyboard while
  // open. Up and Down move over the items, skipping lines and wrapping; Return chooses the
  // highlighted item when it is enabled; Escape dismisses.
  bool menu_key(const KeyInput& key);
  // Runs after an icon is added, changes its picture or goes, on that thread, unlocked.
  void set_on_change(std::function<void()> changed);

 private:
  struct Entry {
    Shown shown;
    Listener listener;
    std::uint64_t order = 0;
  };
  mutable std::mutex mu_;
  std::map<std::uint32_t, Entry> icons_;
  std::uint64_t next_order_ = 0;
  std::deque<std::optional<std::uint32_t>> script_;
  std::vector<ShownMenu> menus_;
  struct OpenMenu {
    std::vector<NotifyMenuItem> items;
    std::ptrdiff_t highlight = -1;
    bool done = false;
    std::optional<std::uint32_t> answer;
  };
  bool keys_ = false;
  OpenMenu* open_ = nullptr;  // the waiting show_menu's
  std::condition_variable answered_;
  ChangeHook changed_;
};

}  // namespace tarvex::platform::sim
