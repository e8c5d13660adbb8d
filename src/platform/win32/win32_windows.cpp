/*
 * Implements the display and window queries on plain Win32 calls, handing handles out as integers
 * and geometry as position plus unsigned size. A call turns the integer back into a native handle,
 * asks the system, and converts the answer; both classes are stateless, so nothing is cached and a
 * window may vanish between two calls. A missing object becomes an empty optional, false, zero or
 * empty text, while the two Result-returning queries carry the system's error text. The factory
 * for the displays also sets the DPI awareness of the whole process, which the coordinates of both
 * classes depend on, so it should run before rectangles or points are exchanged.
 */
#include "platform/win32/win32_windows.hpp"

#include <shellscalingapi.h>

#include <vector>

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

// These four casts come in inverse pairs: a handle that went out through native_of or handle_of
// must come back unchanged here, so change both sides together.
HWND hwnd_of(NativeWindow window) {
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
}
NativeWindow native_of(HWND window) {
  return static_cast<NativeWindow>(reinterpret_cast<std::intptr_t>(window));
}
HMONITOR hmonitor_of(MonitorHandle monitor) {
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(monitor));
}
MonitorHandle handle_of(HMONITOR monitor) {
  return static_cast<MonitorHandle>(reinterpret_cast<std::uintptr_t>(monitor));
}

// Right and bottom are exclusive, so the size is a plain difference. A monitor left of the primary
// with left -1920 and right 0 keeps x = -1920 and gets width 1920. An inverted rectangle, such as
// left 100 and right 90, gives 0 instead of wrapping to a huge unsigned width.
Rect rect_of(const RECT& r) {
  return Rect{r.left, r.top, static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
              static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

// wchar_t is 16 bits wide on Windows, so the text is copied unit for unit without conversion. n
// counts units without the terminator and must not be negative.
std::u16string units(const wchar_t* text, int n) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(n));
}

class Win32Displays final : public Displays {
 public:
  std::vector<MonitorHandle> enum_monitors() const override {
    std::vector<MonitorHandle> out;
    // The enumeration finishes before the call returns, so passing the address of the local vector
    // is sound. The lambda can capture nothing, as the system takes a plain function pointer; the
    // vector travels through the LPARAM instead.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          reinterpret_cast<std::vector<MonitorHandle>*>(data)->push_back(handle_of(monitor));
          // Returning FALSE would end the enumeration at this monitor.
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }
  Result<Monitor> monitor_info(MonitorHandle monitor) const override {
    MONITORINFOEXW info{};
    // The size tells the system that this is the extended structure; without it the call fails or
    // leaves szDevice unfilled.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(hmonitor_of(monitor), &info))
      return fail("cannot read the monitor's information: " + last_error_text());
    Monitor out;
    out.name = narrow(info.szDevice);
    out.bounds = rect_of(info.rcMonitor);
    out.work_area = rect_of(info.rcWork);
    out.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    // 96 DPI is Windows' 100 % scale, so 144 gives 1.5. If the DPI can't be read, the rest of the
    // information is still returned and scale_factor keeps its default.
    UINT dpi_x = 96, dpi_y = 96;
    if (SUCCEEDED(GetDpiForMonitor(hmonitor_of(monitor), MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) &&
        dpi_x > 0)
      out.scale_factor = dpi_x / 96.0;
    return out;
  }
  std::optional<MonitorHandle> monitor_from_point(Point p) const override {
    // A point in a gap between monitors, or beyond them, resolves to the nearest one rather than
    // to nothing.
    HMONITOR m = MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONEAREST);
    if (!m) return std::nullopt;
    return handle_of(m);
  }
  std::optional<MonitorHandle> monitor_from_window(NativeWindow window) const override {
    // Checked first because the nearest-monitor flag is meant to find an answer even for a window
    // lying off screen; a destroyed window should give none.
    if (!IsWindow(hwnd_of(window))) return std::nullopt;
    HMONITOR m = MonitorFromWindow(hwnd_of(window), MONITOR_DEFAULTTONEAREST);
    if (!m) return std::nullopt;
    return handle_of(m);
  }
  Result<Rect> primary_work_area() const override {
    // This setting covers the primary monitor alone, less the taskbar and docked bars. For another
    // monitor use the work area from monitor_info.
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
      return fail("cannot read the work area: " + last_error_text());
    return rect_of(r);
  }
  Size primary_screen_size() const override {
    return Size{static_cast<std::uint32_t>(std::max(0, GetSystemMetrics(SM_CXSCREEN))),
                static_cast<std::uint32_t>(std::max(0, GetSystemMetrics(SM_CYSCREEN)))};
  }
};

class Win32NativeWindows final : public NativeWindows {
 public:
  std::optional<NativeWindow> foreground() const override {
    HWND w = GetForegroundWindow();
    if (!w) return std::nullopt;
    return native_of(w);
  }
  bool set_foreground(NativeWindow window) override {
    // The system restricts which process may take the foreground, so false can also mean that a
    // living window was refused.
    return IsWindow(hwnd_of(window)) && SetForegroundWindow(hwnd_of(window));
  }
  std::optional<NativeWindow> window_from_point(Point p) const override {
    HWND w = WindowFromPoint(POINT{p.x, p.y});
    if (!w) return std::nullopt;
    return native_of(w);
  }
  std::optional<NativeWindow> root_ancestor(NativeWindow window) const override {
    if (!IsWindow(hwnd_of(window))) return std::nullopt;
    // GA_ROOT climbs the chain of parents but not of owners: a button leads to its dialog, while a
    // dialog owned by another window is its own root.
    HWND root = GetAncestor(hwnd_of(window), GA_ROOT);
    if (!root) return std::nullopt;
    return native_of(root);
  }
  bool is_window(NativeWindow window) const override { return IsWindow(hwnd_of(window)) != 0; }
  std::optional<Rect> window_rect(NativeWindow window) const override {
    RECT r{};
    if (!GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
    return rect_of(r);
  }
  std::optional<std::u16string> class_name(NativeWindow window,
                                           std::size_t buffer_units) const override {
    // Both text readers need room for a terminator. The system cuts longer text to fit, so a
    // buffer of 256 units yields at most 255, and n leaves the terminator out.
    if (buffer_units == 0) return std::nullopt;
    std::vector<wchar_t> buffer(buffer_units);
    const int n = GetClassNameW(hwnd_of(window), buffer.data(), static_cast<int>(buffer_units));
    if (n <= 0) return std::nullopt;
    return units(buffer.data(), n);
  }
  std::u16string window_text(NativeWindow window, std::size_t buffer_units) const override {
    if (buffer_units == 0) return {};
    std::vector<wchar_t> buffer(buffer_units);
    const int n = GetWindowTextW(hwnd_of(window), buffer.data(), static_cast<int>(buffer_units));
    // An untitled window and a failed read both give empty text here, unlike class_name, which
    // reports failure as an empty optional.
    if (n <= 0) return {};
    return units(buffer.data(), n);
  }
  std::uint32_t window_process_id(NativeWindow window) const override {
    DWORD pid = 0;
    // The return value is the thread's id and is zero for an invalid window; 0 then stands for no
    // process.
    if (!GetWindowThreadProcessId(hwnd_of(window), &pid)) return 0;
    return pid;
  }
  std::uint32_t current_process_id() const override { return GetCurrentProcessId(); }
  std::optional<std::u16string> process_base_name(std::uint32_t pid,
                                                  std::size_t buffer_units) const override {
    // The limited right is enough for the image path and is granted for more processes than full
    // query access. Handle closes the process on each return below.
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || buffer_units == 0) return std::nullopt;
    // Room for the longest extended path, 32767 units and a terminator. On success size is
    // replaced by the length without the terminator, hence the resize.
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return std::nullopt;
    path.resize(size);
    const auto slash = path.find_last_of(L"\\/");
    std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // As a fixed buffer of that many units keeps it.
    if (base.size() > buffer_units - 1) base.resize(buffer_units - 1);
    return units(base.data(), static_cast<int>(base.size()));
  }
  IconHandle class_icon(NativeWindow window) const override {
    // Zero when the class has no icon or the window is gone. The icon belongs to the window class,
    // so the caller must not destroy it.
    return static_cast<IconHandle>(GetClassLongPtrW(hwnd_of(window), GCLP_HICON));
  }
};

}  // namespace

// The static makes the awareness call run once per process, however often this factory is used.
// Its result is dropped because it also fails when awareness was already set, for instance by a
// manifest.
std::shared_ptr<Displays> make_displays() {
  // Physical pixels everywhere: the process sees monitors and windows unscaled.
  static const bool aware =
      SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  (void)aware;
  return std::make_shared<Win32Displays>();
}

std::shared_ptr<NativeWindows> make_native_windows() {
  return std::make_shared<Win32NativeWindows>();
}

}  // namespace tarvex::platform::win32
