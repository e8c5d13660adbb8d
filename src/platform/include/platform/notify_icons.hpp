// The program's icons in the notification area, as Windows gives them: each icon is added under an
// id of ours with an image and a tooltip, changed and deleted by that id; the user's mouse on it
// comes back as events, and a popup menu shown at a point answers the item chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/geometry.hpp"
#include "platform/utf16.hpp"

namespace tarvex::platform {

// A 32-bit image, rows top to bottom, 4 bytes a pixel in the order R, G, B, A (not premultiplied).
struct NotifyIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The system keeps at most this many UTF-16 units of a tooltip; a longer one is cut there.
inline constexpr std::size_t kNotifyTipUnits = 127;

enum class NotifyButton { Left, Right, Middle };

// Down, Up and DoubleClick carry a button; Enter and Leave are the system's hover popup opening
// and closing over the icon (the standard tooltip shows besides).
enum class NotifyIconEventKind { Down, Up, DoubleClick, Enter, Move, Leave };

struct NotifyIconEvent {
  std::uint32_t icon = 0;
  NotifyIconEventKind kind = NotifyIconEventKind::Up;
  NotifyButton button = NotifyButton::Left;
  Point position;  // the cursor, physical screen pixels
};

struct NotifyMenuItem {
  std::uint32_t command = 0;  // what the menu answers when this item is chosen; not 0
  std::string text;
  bool enabled = true;
  bool separator = false;  // a line; its command and text are unused
};

// Thread-safe. The listeners run on the service's own thread, one event at a time; a listener
// may call the service (show_menu among others) but must not wait for a thread that is itself
// waiting on show_menu.
class NotifyIcons {
 public:
  using Listener = std::function<void(const NotifyIconEvent&)>;
  virtual ~NotifyIcons() = default;

  // Adds an icon; its events go to `listener`. Error: the id is in use or above
  // kMaxNotifyIconId, the image is empty or not
  // width * height * 4 bytes, or the system refused the icon.
  virtual Result<> add(std::uint32_t id, const NotifyIconImage& image, const std::string& tooltip,
                       Listener listener) = 0;
  // Error: no icon with this id, a bad image, or the system refused.
  virtual Result<> set_image(std::uint32_t id, const NotifyIconImage& image) = 0;
  virtual Result<> set_tooltip(std::uint32_t id, const std::string& tooltip) = 0;
  // Error: no icon with this id.
  virtual Result<> remove(std::uint32_t id) = 0;
  // Shows `items` as a popup menu at `at` for icon `id` and blocks until the user chooses an
  // enabled item (its command) or dismisses the menu (none). Error: no icon with this id, an item's
  // command is 0, or the menu could not be made.
  virtual Result<std::optional<std::uint32_t>> show_menu(std::uint32_t id,
                                                         const std::vector<NotifyMenuItem>& items,
                                                         Point at) = 0;
};

// The shell names the icon of an event by the low 16 bits of its id, so ids stay below this.
inline constexpr std::uint32_t kMaxNotifyIconId = 0xFFFF;

// Error: the id is out of range.
inline Result<> check_notify_id(std::uint32_t id) {
  if (id > kMaxNotifyIconId)
    return fail("a notification icon id is at most 65535, not " + std::to_string(id));
  return {};
}

// Error: an item that is not a separator has the command 0 (what a dismissed menu answers).
inline Result<> check_notify_menu(const std::vector<NotifyMenuItem>& items) {
  for (const auto& item : items)
    if (!item.separator && item.command == 0) return fail("a menu item's command is 0");
  return {};
}

// Error: the image is empty or its bytes do not match its size.
inline Result<> check_notify_image(const NotifyIconImage& image) {
  if (image.width == 0 || image.height == 0) return fail("the icon image is empty");
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return fail("the icon image is not " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " RGBA pixels");
  return {};
}

// The tooltip as the system keeps it: at most kNotifyTipUnits units, never half a surrogate pair.
inline std::u16string notify_tip_units(const std::string& tooltip) {
  std::u16string units = utf16_from_utf8(tooltip);
  if (units.size() <= kNotifyTipUnits) return units;
  std::size_t n = kNotifyTipUnits;
  if (units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  units.resize(n);
  return units;
}

}  // namespace tarvex::platform
