// The notification area on Shell_NotifyIconW, popup menus on TrackPopupMenuEx.
#include "platform/win32/win32_notify_icons.hpp"

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/win32/message_thread.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

// Puts icons in the notification area, turns the shell's callbacks into listener events and shows
// popup menus. Service owns a message thread and a hidden window made on it; start() has to
// succeed before the other methods are used, as each shell call names that window. Callers change
// icons_ under mu_, and the window procedure reads it on the message thread. A mouse message
// arrives as kIconMessage, is looked up in kForms and goes to a copy of the icon's listener,
// called with mu_ free. Each Entry keeps what show() needs to add its icon again when the taskbar
// restarts.
constexpr UINT kIconMessage = WM_APP + 2;
constexpr wchar_t kNotifyClass[] = L"TarvexNotifyIcons";

// The callback's mouse messages as events (version 4: the message in the low word of lParam).
struct Form {
  UINT message;
  NotifyIconEventKind kind;
  NotifyButton button;
};
using Kind = NotifyIconEventKind;
using Button = NotifyButton;
// Messages without a row here are dropped by icon_message. Move, Enter and Leave concern no
// button, so Left merely fills the field.
constexpr Form kForms[] = {
    {WM_LBUTTONDOWN, Kind::Down, Button::Left},
    {WM_LBUTTONUP, Kind::Up, Button::Left},
    {WM_LBUTTONDBLCLK, Kind::DoubleClick, Button::Left},
    {WM_RBUTTONDOWN, Kind::Down, Button::Right},
    {WM_RBUTTONUP, Kind::Up, Button::Right},
    {WM_RBUTTONDBLCLK, Kind::DoubleClick, Button::Right},
    {WM_MBUTTONDOWN, Kind::Down, Button::Middle},
    {WM_MBUTTONUP, Kind::Up, Button::Middle},
    {WM_MBUTTONDBLCLK, Kind::DoubleClick, Button::Middle},
    {WM_MOUSEMOVE, Kind::Move, Button::Left},
    {NIN_POPUPOPEN, Kind::Enter, Button::Left},
    {NIN_POPUPCLOSE, Kind::Leave, Button::Left},
};

std::string no_icon_text(std::uint32_t id) {
  return "no notification icon with id " + std::to_string(id);
}

// A colour bitmap with alpha and an all-opaque mask: the system draws from the alpha.
Result<HICON> icon_from(const NotifyIconImage& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) return fail("CreateDIBSection failed: " + last_error_text());
  auto* out = static_cast<std::uint8_t*>(bits);
  // Turns RGBA into the BGRA order of a 32-bit DIB: 10 20 30 40 becomes 30 20 10 40. Such rows
  // need no padding, so one index serves both buffers. The bitmap has room for width * height * 4
  // bytes, and rgba must not be longer.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // Monochrome rows are padded to 16 bits.
  std::vector<std::uint8_t> zeros(((image.width + 15) / 16) * 2 * image.height, 0);
  // Width 17 gives (17 + 15) / 16 = 2 words, so 4 bytes a row; width 16 gives 2 bytes.
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              zeros.data());
  if (!mask) {
    const std::string error = last_error_text();
    DeleteObject(colour);
    return fail("CreateBitmap failed: " + error);
  }
  ICONINFO parts{};
  parts.fIcon = TRUE;
  parts.hbmMask = mask;
  parts.hbmColor = colour;
  HICON icon = CreateIconIndirect(&parts);
  const DWORD error = icon ? 0 : GetLastError();
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it made an icon;
  // its error is saved first, as these calls could overwrite it.
  DeleteObject(mask);
  DeleteObject(colour);
  if (!icon) return fail("CreateIconIndirect failed: " + error_text(error));
  return icon;
}

// A menu item's text shown as given: '&' would otherwise mark a mnemonic.
std::wstring menu_text(const std::string& text) {
  std::wstring out;
  // "Save & exit" becomes "Save && exit", which the menu draws with one ampersand.
  for (wchar_t c : wide(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

class Service final : public NotifyIcons {
 public:
  ~Service() override {
    {
      std::lock_guard lock(mu_);
      for (auto& [id, entry] : icons_) {
        NOTIFYICONDATAW data = base_data(id);
        Shell_NotifyIconW(NIM_DELETE, &data);
        DestroyIcon(entry.icon);
      }
      icons_.clear();
    }
    // A window can be destroyed only by the thread that created it. mu_ has to be free here,
    // because that thread may be waiting for it in icon_message or taskbar_restarted and would not
    // get to this call.
    if (thread_) thread_->call([&] { DestroyWindow(window_); });
  }

  Result<> start() {
    auto made = MessageThread::start();
    if (!made) return fail(made.error());
    thread_ = std::move(*made);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    DWORD error = 0;
    // The window is made on the message thread because its messages go to the thread that created
    // it. The last error belongs to that thread too, so it is read inside the lambda.
    thread_->call([&] {
      // Registered once per process: services made later share the class, as registering the same
      // name again would fail.
      static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Service::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kNotifyClass;
        return RegisterClassExW(&wc);
      }();
      if (!atom) {
        error = GetLastError();
        return;
      }
      // Top-level (never shown) so that it receives the taskbar's broadcast.
      window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kNotifyClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
      if (!window_) error = GetLastError();
    });
    if (!window_) return fail(error_text(error));
    // An elevated program would otherwise never hear that the taskbar came back.
    if (taskbar_created_)
      ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    return {};
  }

  Result<> add(std::uint32_t id, const NotifyIconImage& image, const std::string& tooltip,
               Listener listener) override {
    if (auto ok = check_notify_image(image); !ok) return ok;
    if (auto ok = check_notify_id(id); !ok) return ok;
    std::lock_guard lock(mu_);
    if (icons_.contains(id))
      return fail("a notification icon with id " + std::to_string(id) + " exists already");
    auto icon = icon_from(image);
    if (!icon) return fail(icon.error());
    Entry entry{*icon, notify_tip_units(tooltip), std::move(listener)};
    // Shown first and stored after, so a refused icon leaves no entry for taskbar_restarted to try
    // again.
    if (auto shown = show(id, entry); !shown) {
      DestroyIcon(entry.icon);
      return shown;
    }
    icons_.emplace(id, std::move(entry));
    return {};
  }

  Result<> set_image(std::uint32_t id, const NotifyIconImage& image) override {
    std::lock_guard lock(mu_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return fail(no_icon_text(id));
    if (auto ok = check_notify_image(image); !ok) return ok;
    auto icon = icon_from(image);
    if (!icon) return fail(icon.error());
    NOTIFYICONDATAW data = base_data(id);
    data.uFlags = NIF_ICON;
    data.hIcon = *icon;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      DestroyIcon(*icon);
      return fail("the system refused the icon's new image");
    }
    // The old icon goes once the shell has taken the new one; a refusal above leaves the entry as
    // it was.
    DestroyIcon(it->second.icon);
    it->second.icon = *icon;
    return {};
  }

  Result<> set_tooltip(std::uint32_t id, const std::string& tooltip) override {
    std::lock_guard lock(mu_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return fail(no_icon_text(id));
    std::u16string tip = notify_tip_units(tooltip);
    NOTIFYICONDATAW data = base_data(id);
    // Under version 4 the shell hides the standard tooltip unless NIF_SHOWTIP is given.
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    put_tip(data, tip);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data))
      return fail("the system refused the icon's new tooltip");
    it->second.tip = std::move(tip);
    return {};
  }

  Result<> remove(std::uint32_t id) override {
    std::lock_guard lock(mu_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return fail(no_icon_text(id));
    NOTIFYICONDATAW data = base_data(id);
    Shell_NotifyIconW(NIM_DELETE, &data);  // gone from our side whatever the shell says
    DestroyIcon(it->second.icon);
    icons_.erase(it);
    return {};
  }

  Result<std::optional<std::uint32_t>> show_menu(std::uint32_t id,
                                                 const std::vector<NotifyMenuItem>& items,
                                                 Point at) override {
    {
      // The lock covers just the lookup: the menu blocks until the user is done, and holding mu_
      // that long would stall events and other calls.
      std::lock_guard lock(mu_);
      if (!icons_.contains(id)) return fail(no_icon_text(id));
    }
    if (auto ok = check_notify_menu(items); !ok) return fail(ok.error());
    Result<std::optional<std::uint32_t>> out = std::optional<std::uint32_t>();
    thread_->call([&] {
      HMENU menu = CreatePopupMenu();
      if (!menu) {
        out = fail("CreatePopupMenu failed: " + last_error_text());
        return;
      }
      for (const auto& item : items) {
        const BOOL added =
            item.separator ? AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                           : AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED),
                                         item.command, menu_text(item.text).c_str());
        if (!added) {
          out = fail("AppendMenuW failed: " + last_error_text());
          DestroyMenu(menu);
          return;
        }
      }
      // Without the foreground the menu would stay open when the user clicks elsewhere.
      SetForegroundWindow(window_);
      const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
      // TPM_RETURNCMD makes the call return the chosen item's id: 7 for command 7, and 0 when the
      // menu was dismissed or failed. In that case out keeps its empty value, so a command of 0
      // could not be told from no choice.
      const BOOL command =
          TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | align, at.x, at.y,
                           window_, nullptr);
      // Lets the menu close properly should it be shown again at once.
      PostMessageW(window_, WM_NULL, 0, 0);
      DestroyMenu(menu);
      if (command > 0) out = static_cast<std::uint32_t>(command);
    });
    return out;
  }

 private:
  struct Entry {
    // Owned by the entry but not freed by it: each path that drops an entry calls DestroyIcon
    // itself.
    HICON icon = nullptr;
    std::u16string tip;
    Listener listener;
  };

  NOTIFYICONDATAW base_data(std::uint32_t id) const {
    // The shell finds an icon by the pair of hWnd and uID, so later calls must name the same two
    // as NIM_ADD did.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = id;
    return data;
  }

  static void put_tip(NOTIFYICONDATAW& data, const std::u16string& tip) {
    // szTip holds 128 units, so the tip may have at most 127 before the terminator. Both character
    // types are 16 bits wide on Windows, which lets the units be copied as they are.
    std::memcpy(data.szTip, tip.data(), tip.size() * sizeof(wchar_t));
    data.szTip[tip.size()] = L'\0';
  }

  // Adds the icon to the shell and asks for the current callback form. Under mu_.
  Result<> show(std::uint32_t id, const Entry& entry) {
    NOTIFYICONDATAW data = base_data(id);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = entry.icon;
    put_tip(data, entry.tip);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail("the system refused the icon");
    // The version is set on an icon already added, and again after each NIM_ADD. icon_message
    // decodes the version 4 layout, so an icon that cannot have it is taken away again.
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) {
      Shell_NotifyIconW(NIM_DELETE, &data);
      return fail("the system refused the icon's callback version");
    }
    return {};
  }

  void taskbar_restarted() {
    std::lock_guard lock(mu_);
    // A new taskbar knows none of the icons. A refusal is ignored and the entry stays, so the next
    // restart tries again.
    for (const auto& [id, entry] : icons_) (void)show(id, entry);
  }

  void icon_message(WPARAM wparam, LPARAM lparam) {
    NotifyIconEvent event;
    // Icon 5 with WM_LBUTTONUP (0x0202) arrives as lParam 0x00050202. The id comes back in 16
    // bits, so one above 65535 would not find its entry.
    event.icon = HIWORD(lparam);
    // The words are read as signed: 0xFFF6 is -10, a point on a monitor left of or above the
    // primary one.
    event.position = Point{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    const UINT message = LOWORD(lparam);
    const auto* form = std::find_if(std::begin(kForms), std::end(kForms),
                                    [&](const Form& f) { return f.message == message; });
    // Others: selection by key, the context-menu key, balloons.
    if (form == std::end(kForms)) return;
    event.kind = form->kind;
    event.button = form->button;
    Listener listener;
    {
      std::lock_guard lock(mu_);
      auto it = icons_.find(event.icon);
      if (it == icons_.end()) return;
      // With a copy the listener runs without mu_ and can call set_image or remove without
      // deadlock. An event already past this point can still reach the listener after remove() has
      // returned.
      listener = it->second.listener;
    }
    if (listener) listener(event);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // lpCreateParams is the Service given to CreateWindowExW. Messages that come before this one
    // find a null pointer and get the default handling, as does WM_NCCREATE itself, whose default
    // answer lets creation go on.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Service*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kIconMessage) {
      self->icon_message(wparam, lparam);
      return 0;
    }
    // The test for zero matters if registration failed: WM_NULL, which show_menu posts, is message
    // 0 and would pass for a restart.
    if (self && self->taskbar_created_ && message == self->taskbar_created_) {
      self->taskbar_restarted();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::unique_ptr<MessageThread> thread_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  std::mutex mu_;
  std::map<std::uint32_t, Entry> icons_;
};

}  // namespace

Result<std::shared_ptr<NotifyIcons>> make_notify_icons() {
  auto service = std::make_shared<Service>();
  if (auto ok = service->start(); !ok) return fail(ok.error());
  return std::shared_ptr<NotifyIcons>(std::move(service));
}

}  // namespace tarvex::platform::win32
