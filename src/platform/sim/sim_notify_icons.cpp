// The sim back-end's notification area.
#include "platform/sim/sim_notify_icons.hpp"

#include <algorithm>

namespace tarvex::platform::sim {

namespace {

std::string no_notify_icon_text(std::uint32_t id) {
  return "no notification icon with id " + std::to_string(id);
}

}  // namespace

Result<> SimNotifyIcons::add(std::uint32_t id, const NotifyIconImage& image,
                             const std::string& tooltip, Listener listener) {
  // Both checks need no state, so they run before the lock; a bad image is reported ahead of a bad
  // id.
  if (auto ok = check_notify_image(image); !ok) return ok;
  if (auto ok = check_notify_id(id); !ok) return ok;
  {
    std::lock_guard lock(mu_);
    if (icons_.contains(id))
      return fail("a notification icon with id " + std::to_string(id) + " exists already");
    // Order numbers aren't reused: with icons 0 and 1 added, removing the first and adding it
    // again gives it 2, so it moves to the end of `icons()`.
    icons_.emplace(id, Entry{Shown{id, image, utf8_from_utf16(notify_tip_units(tooltip))},
                             std::move(listener), next_order_++});
  }
  // Called once `mu_` is released, so the hook can call `icons()`; the mutex is not recursive and
  // would deadlock otherwise.
  changed_();
  return {};
}

Result<> SimNotifyIcons::set_image(std::uint32_t id, const NotifyIconImage& image) {
  {
    std::lock_guard lock(mu_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return fail(no_notify_icon_text(id));
    if (auto ok = check_notify_image(image); !ok) return ok;
    it->second.shown.image = image;
  }
  changed_();
  return {};
}

Result<> SimNotifyIcons::set_tooltip(std::uint32_t id, const std::string& tooltip) {
  std::lock_guard lock(mu_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return fail(no_notify_icon_text(id));
  it->second.shown.tooltip = utf8_from_utf16(notify_tip_units(tooltip));
  return {};
}

Result<> SimNotifyIcons::remove(std::uint32_t id) {
  {
    std::lock_guard lock(mu_);
    if (icons_.erase(id) == 0) return fail(no_notify_icon_text(id));
  }
  changed_();
  return {};
}

void SimNotifyIcons::set_on_change(std::function<void()> changed) {
  changed_.set(std::move(changed));
}

Result<std::optional<std::uint32_t>> SimNotifyIcons::show_menu(
    std::uint32_t id, const std::vector<NotifyMenuItem>& items, Point at) {
  std::unique_lock lock(mu_);
  if (!icons_.contains(id)) return fail(no_notify_icon_text(id));
  if (auto ok = check_notify_menu(items); !ok) return fail(ok.error());
  // Recorded before any answer is known, so dismissed menus are kept too, while a refused id or
  // item list leaves no trace.
  menus_.push_back(ShownMenu{id, items, at});
  // The earlier call wakes with its answer still empty, which is a dismissal. This happens even
  // when the new menu is answered from the script.
  if (open_) {
    open_->done = true;
    open_ = nullptr;
    answered_.notify_all();
  }
  std::optional<std::uint32_t> answer;
  if (!script_.empty()) {
    answer = script_.front();
    script_.pop_front();
  } else if (keys_) {
    // Lives on this call's stack. Whoever sets `done` must also clear `open_` under the same lock,
    // or `open_` would dangle once this returns.
    OpenMenu menu{items};
    open_ = &menu;
    // Waiting releases `mu_`, so the key has to come from another thread. The test reads this
    // menu's own `done`, since `open_` may already point to a newer menu.
    answered_.wait(lock, [&] { return menu.done; });
    return menu.answer;
  }
  if (answer && std::none_of(items.begin(), items.end(), [&](const NotifyMenuItem& item) {
        return !item.separator && item.enabled && item.command == *answer;
      }))
    answer.reset();
  return answer;
}

std::vector<SimNotifyIcons::Shown> SimNotifyIcons::icons() const {
  std::lock_guard lock(mu_);
  // The map runs by id, so pointers are sorted by order instead; they stay valid while the lock is
  // held.
  std::vector<const Entry*> entries;
  for (const auto& [id, entry] : icons_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->order < b->order; });
  std::vector<Shown> out;
  for (const Entry* entry : entries) out.push_back(entry->shown);
  return out;
}

Result<> SimNotifyIcons::send(const NotifyIconEvent& event) {
  Listener listener;
  {
    std::lock_guard lock(mu_);
    auto it = icons_.find(event.icon);
    if (it == icons_.end()) return fail(no_notify_icon_text(event.icon));
    // Copied so it can run unlocked: a listener may then remove its own icon without deadlock or
    // destroying itself mid-call.
    listener = it->second.listener;
  }
  if (listener) listener(event);
  return {};
}

void SimNotifyIcons::script_menu(std::optional<std::uint32_t> answer) {
  std::lock_guard lock(mu_);
  // A menu already waiting for keys is not woken by this; the answer goes to the next `show_menu`.
  script_.push_back(answer);
}

void SimNotifyIcons::take_keys(bool on) {
  std::lock_guard lock(mu_);
  keys_ = on;
}

bool SimNotifyIcons::menu_key(const KeyInput& key) {
  std::lock_guard lock(mu_);
  if (!open_) return false;
  if (!key.down) return true;
  OpenMenu& menu = *open_;
  const auto count = static_cast<std::ptrdiff_t>(menu.items.size());
  auto step = [&](std::ptrdiff_t by) {
    // With nothing highlighted, Down starts at -1 to land on 0, and Up starts at `count` to land
    // on the last item.
    std::ptrdiff_t at = menu.highlight < 0 ? (by > 0 ? -1 : count) : menu.highlight;
    // At most one full round, so a menu of separators alone leaves the highlight unchanged.
    // Disabled items can be highlighted.
    for (std::ptrdiff_t tried = 0; tried < count; ++tried) {
      // C++ remainders keep the sign: with 3 items, Up from 0 gives -1 % 3 = -1, then (-1 + 3) % 3
      // = 2.
      at = ((at + by) % count + count) % count;
      if (!menu.items[static_cast<std::size_t>(at)].separator) {
        menu.highlight = at;
        return;
      }
    }
  };
  if (key.vk == vk::kEscape) {
    menu.done = true;
  } else if (key.vk == vk::kDown && count > 0) {
    step(1);
  } else if (key.vk == vk::kUp && count > 0) {
    step(-1);
  } else if (key.vk == vk::kReturn && menu.highlight >= 0) {
    const auto& item = menu.items[static_cast<std::size_t>(menu.highlight)];
    if (item.enabled) {
      menu.answer = item.command;
      menu.done = true;
    }
  }
  if (menu.done) {
    open_ = nullptr;
    answered_.notify_all();
  }
  return true;
}

std::vector<SimNotifyIcons::ShownMenu> SimNotifyIcons::menus() const {
  std::lock_guard lock(mu_);
  return menus_;
}

}  // namespace tarvex::platform::sim
