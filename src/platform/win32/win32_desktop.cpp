// This program's top-level windows, owned by one message thread of the desktop's own, and the
// monitors as the system describes them.
//
// How events meet the interface's promise: every operation runs on the windows' thread, and the
// messages the system sends while it runs (moves, activations, WM_CLOSE, WM_DESTROY) are handled
// right there, inside the operation. Their events are gathered while it runs and delivered on the
// calling thread once the operation is over, so a caller sees them before its call returns, with
// no lock of ours held. What the user or the system does on its own (a drag, a click on the close
// box, a new DPI or theme, dropped files) has no calling thread: those events go to a delivery
// thread of ours, never to listeners on the windows' thread, so a listener that waits for a lock
// held by a thread that is calling in here cannot stop the windows' thread.
#include "platform/win32/win32_desktop.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/numeric.hpp"
#include "platform/win32/message_thread.hpp"
#include "platform/win32/win32_util.hpp"
#include "platform/win32/win32_windows.hpp"

namespace tarvex::platform::win32 {
namespace desk {
namespace {

constexpr wchar_t kClassName[] = L"TarvexWindow";
// Every style bit a frame is made of; the rest of a window's style is left as it is.
constexpr DWORD kFrameBits =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;

HWND hwnd_from(WindowId id) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}
WindowId id_from(HWND window) {
  return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

std::string no_window(WindowId id) {
  return "no window with id " + std::to_string(id);
}

DWORD frame_style(bool decorations, bool resizable) {
  if (!decorations) return WS_POPUP;
  DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  if (resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  return style;
}

DWORD style_of(HWND w) {
  return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
}
DWORD ex_style_of(HWND w) {
  return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE));
}

UINT dpi_of(HWND w) {
  const UINT dpi = GetDpiForWindow(w);
  return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window whose client area is `inner`, with these styles at this DPI.
Size outer_for(Size inner, DWORD style, DWORD ex, UINT dpi) {
  RECT r{0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)};
  AdjustWindowRectExForDpi(&r, style, FALSE, ex, dpi);
  return Size{static_cast<std::uint32_t>(r.right - r.left),
              static_cast<std::uint32_t>(r.bottom - r.top)};
}

Size clamp_to_min(Size s, const std::optional<Size>& min) {
  if (!min) return s;
  return Size{std::max(s.width, min->width), std::max(s.height, min->height)};
}

std::string system_theme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
    light = 1;
  return light ? "light" : "dark";
}

std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    paths.push_back(narrow(path));
  }
  DragFinish(drop);
  return paths;
}

// What the system cannot carry for a window, and what was last told of it.
struct WinState {
  std::string label;
  std::optional<Size> min_inner;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;  // a window without a frame has no style bit for it
  bool ready = false;     // created: moves and resizes raise events from here on
  // The last placement while not minimised (a minimised window is parked far off-screen).
  Point position;
  Size inner;
  Size outer;
  bool focused = false;
  double scale = 1;
  // What a hidden window was last told: minimised or not, for when it is shown again.
  std::optional<bool> hidden_minimized;
};

bool minimized_now(HWND w, const WinState& s) {
  if (s.hidden_minimized && !IsWindowVisible(w)) return *s.hidden_minimized;
  return IsIconic(w) != 0;
}

// A hidden window shows in the state it was last told; a minimised one takes no focus.
void show_window(HWND w, WinState& s, bool activate) {
  const bool minimized = minimized_now(w, s);
  s.hidden_minimized.reset();
  if (minimized)
    ShowWindow(w, IsIconic(w) ? SW_SHOWNA : SW_SHOWMINNOACTIVE);
  else if (IsIconic(w))
    ShowWindow(w, activate ? SW_RESTORE : SW_SHOWNOACTIVATE);
  else
    ShowWindow(w, activate ? SW_SHOW : SW_SHOWNA);
  SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, kKeepPlace);
  if (activate && !minimized) SetForegroundWindow(w);
}

// The activation leaves a window that was hidden or minimised for the next window in the
// z-order that can take it, as the system documents for SW_MINIMIZE and SW_HIDE; done here too
// for when the system kept it where it was.
void pass_activation(HWND w) {
  if (GetForegroundWindow() != w) return;
  for (HWND h = GetWindow(w, GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (h == w || !IsWindowVisible(h) || IsIconic(h) || !IsWindowEnabled(h) ||
        (ex_style_of(h) & WS_EX_NOACTIVATE))
      continue;
    SetForegroundWindow(h);
    return;
  }
}

// The listeners, and the events that wait for the delivery thread. That thread shares it, so
// the desktop may go from inside a listener it runs.
struct Hub {
  using Events = std::vector<WindowEvent>;

  void emit(const Events& events) {
    if (events.empty()) return;
    std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>> sinks;
    {
      std::lock_guard lock(listeners_mu);
      for (auto& [id, fn] : listeners) sinks.push_back(fn);
    }
    for (const auto& e : events)
      for (auto& fn : sinks) (*fn)(e);
  }

  void post(WindowEvent e) {
    {
      std::lock_guard lock(queue_mu);
      queue.push_back(std::move(e));
    }
    queue_cv.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(queue_mu);
      stopped = true;
    }
    queue_cv.notify_all();
  }

  // The delivery thread: until stopped with nothing left to deliver.
  void deliver() {
    std::unique_lock lock(queue_mu);
    for (;;) {
      queue_cv.wait(lock, [&] { return stopped || !queue.empty(); });
      if (queue.empty()) return;
      Events batch(queue.begin(), queue.end());
      queue.clear();
      lock.unlock();
      emit(batch);
      lock.lock();
    }
  }

  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<WindowEvent> queue;
  bool stopped = false;

  std::mutex listeners_mu;
  std::map<std::uint64_t, std::shared_ptr<std::function<void(const WindowEvent&)>>> listeners;
  std::uint64_t next_listener = 1;
};

class Win32Desktop final : public Desktop {
 public:
  Win32Desktop() : displays_(make_displays()) {
    auto thread = MessageThread::start();
    if (thread)
      thread_ = std::move(*thread);
    else
      start_error_ = "the windows' thread cannot start: " + thread.error();
    delivery_ = std::thread([hub = hub_] { hub->deliver(); });
  }

  ~Win32Desktop() override {
    // A listener the delivery thread runs may still call in: the windows' thread stays until
    // the delivery is over.
    hub_->stop();
    if (delivery_.get_id() == std::this_thread::get_id())
      delivery_.detach();  // the last owner let go from inside a listener
    else
      delivery_.join();
    if (thread_) {
      thread_->call([&] {
        closing_ = true;
        std::vector<HWND> all;
        for (const auto& [w, s] : states_) all.push_back(w);
        for (HWND w : all) DestroyWindow(w);
      });
      thread_.reset();
    }
  }

  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    for (MonitorHandle h : displays_->enum_monitors())
      if (auto info = displays_->monitor_info(h)) out.push_back(std::move(*info));
    return out;
  }

  std::optional<Monitor> primary_monitor() const override {
    auto all = monitors();
    for (auto& m : all)
      if (m.primary) return m;
    if (!all.empty()) return all.front();
    return std::nullopt;
  }

  std::optional<Monitor> monitor_of(WindowId id) const override {
    HWND w = hwnd_from(id);
    if (!thread_ || w == thread_->window() || !IsWindow(w) ||
        GetWindowThreadProcessId(w, nullptr) != thread_->thread_id())
      return std::nullopt;
    auto handle = displays_->monitor_from_window(native_handle(id));
    if (!handle) return std::nullopt;
    auto info = displays_->monitor_info(*handle);
    if (!info) return std::nullopt;
    return *info;
  }

  Result<WindowId> create_window(const WindowSpec& spec) override {
    if (!(spec.inner_size.width > 0) || !(spec.inner_size.height > 0))
      return fail("window `" + spec.label + "` needs a positive inner size");
    // A logical position belongs to the monitor it lands on at that monitor's own scale.
    const auto all = monitors();
    std::optional<Monitor> mon;
    if (spec.position) {
      for (const auto& m : all) {
        const Point p{physical_coordinate(spec.position->x, m.scale_factor),
                      physical_coordinate(spec.position->y, m.scale_factor)};
        if (m.bounds.contains(p)) {
          mon = m;
          break;
        }
      }
    }
    if (!mon) mon = primary_monitor();
    const double scale = mon ? mon->scale_factor : 1.0;
    return run([&]() -> Result<WindowId> {
      if (!register_class()) return fail(last_error_text());
      const DWORD style = frame_style(spec.decorations, spec.resizable) | WS_CLIPCHILDREN;
      DWORD ex = 0;
      if (spec.always_on_top) ex |= WS_EX_TOPMOST;
      if (spec.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
      if (spec.transparent) ex |= WS_EX_LAYERED;
      if (!spec.focusable) ex |= WS_EX_NOACTIVATE;
      const UINT dpi = static_cast<UINT>(std::lround(scale * USER_DEFAULT_SCREEN_DPI));

      WinState state;
      state.label = spec.label;
      state.transparent = spec.transparent;
      state.shadow = spec.shadow;
      state.resizable = spec.resizable;
      if (spec.min_inner_size)
        state.min_inner = Size{physical_length(spec.min_inner_size->width, scale),
                               physical_length(spec.min_inner_size->height, scale)};
      const Size inner = clamp_to_min(Size{physical_length(spec.inner_size.width, scale),
                                           physical_length(spec.inner_size.height, scale)},
                                      state.min_inner);
      const Size outer = outer_for(inner, style, ex, dpi);
      Point at;
      if (spec.position && !spec.center) {
        at = Point{physical_coordinate(spec.position->x, scale),
                   physical_coordinate(spec.position->y, scale)};
      } else if (mon) {
        const Rect& a = mon->work_area;
        at = Point{clamp_i32(a.x + (static_cast<std::int64_t>(a.width) - outer.width) / 2),
                   clamp_i32(a.y + (static_cast<std::int64_t>(a.height) - outer.height) / 2)};
      }
      pending_ = &state;
      HWND w = CreateWindowExW(ex, kClassName, wide(spec.title).c_str(), style, at.x, at.y,
                               static_cast<int>(outer.width), static_cast<int>(outer.height),
                               nullptr, nullptr, GetModuleHandleW(nullptr), this);
      pending_ = nullptr;
      if (!w) return fail("window `" + spec.label + "` cannot be made: " + last_error_text());
      WinState& s = states_[w];
      if (spec.transparent) SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA);
      DragAcceptFiles(w, TRUE);
      // The window may sit at another DPI than the monitor its logical position named.
      if (dpi_of(w) != dpi) {
        const Size fitted = outer_for(inner, style, ex, dpi_of(w));
        SetWindowPos(w, nullptr, 0, 0, static_cast<int>(fitted.width),
                     static_cast<int>(fitted.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      read_placement(w, s);
      s.scale = dpi_of(w) / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
      s.ready = true;
      if (spec.visible) {
        if (spec.focused && spec.focusable) {
          ShowWindow(w, SW_SHOW);
          SetForegroundWindow(w);
        } else {
          ShowWindow(w, SW_SHOWNA);
        }
      }
      return id_from(w);
    });
  }

  std::optional<WindowProps> window(WindowId id) const override {
    std::optional<WindowProps> out;
    if (!thread_) return out;
    thread_->call([&] {
      HWND w = hwnd_from(id);
      auto it = states_.find(w);
      if (it != states_.end()) out = props_of(w, it->second);
    });
    return out;
  }

  std::vector<WindowId> windows() const override {
    std::vector<WindowId> out;
    if (!thread_) return out;
    thread_->call([&] {
      for (const auto& [w, s] : states_) out.push_back(id_from(w));
    });
    return out;
  }

  Result<> show(WindowId id) override {
    return with_window(id, [](HWND w, WinState& s) -> Result<> {
      show_window(w, s, (ex_style_of(w) & WS_EX_NOACTIVATE) == 0);
      return {};
    });
  }

  Result<> show_inactive(WindowId id) override {
    return with_window(id, [](HWND w, WinState& s) -> Result<> {
      show_window(w, s, false);
      return {};
    });
  }

  Result<> hide(WindowId id) override {
    return with_window(id, [](HWND w, WinState& s) -> Result<> {
      s.hidden_minimized.reset();
      ShowWindow(w, SW_HIDE);
      pass_activation(w);
      return {};
    });
  }

  // Every show command but SW_HIDE would show a hidden window: a hidden one only keeps the
  // state it is to show in.
  Result<> minimize(WindowId id) override {
    return with_window(id, [](HWND w, WinState& s) -> Result<> {
      if (!IsWindowVisible(w)) {
        s.hidden_minimized = true;
        return {};
      }
      if (IsIconic(w)) return {};
      ShowWindow(w, SW_MINIMIZE);
      pass_activation(w);
      return {};
    });
  }

  Result<> unminimize(WindowId id) override {
    return with_window(id, [](HWND w, WinState& s) -> Result<> {
      if (!IsWindowVisible(w)) {
        s.hidden_minimized = false;
        return {};
      }
      if (!IsIconic(w)) return {};
      if (ex_style_of(w) & WS_EX_NOACTIVATE) {
        ShowWindow(w, SW_SHOWNOACTIVATE);
        SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, kKeepPlace);
      } else {
        ShowWindow(w, SW_RESTORE);
        SetForegroundWindow(w);
      }
      return {};
    });
  }

  // Like the system, focusing a hidden, minimised or unfocusable window does nothing.
  Result<> set_focus(WindowId id) override {
    return with_window(id, [](HWND w, WinState&) -> Result<> {
      if (IsWindowVisible(w) && !IsIconic(w) && (ex_style_of(w) & WS_EX_NOACTIVATE) == 0)
        SetForegroundWindow(w);
      return {};
    });
  }

  Result<> request_close(WindowId id) override {
    return with_window(id, [](HWND w, WinState&) -> Result<> {
      SendMessageW(w, WM_CLOSE, 0, 0);
      return {};
    });
  }

  Result<> destroy(WindowId id) override {
    return with_window(id, [](HWND w, WinState&) -> Result<> {
      if (!DestroyWindow(w)) return fail(last_error_text());
      return {};
    });
  }

  Result<> set_title(WindowId id, const std::string& title) override {
    return with_window(id, [&](HWND w, WinState&) -> Result<> {
      if (!SetWindowTextW(w, wide(title).c_str())) return fail(last_error_text());
      return {};
    });
  }

  Result<> set_decorations(WindowId id, bool on) override {
    return with_window(id, [&](HWND w, WinState& s) {
      return restyle(w, s, (style_of(w) & ~kFrameBits) | frame_style(on, s.resizable),
                     ex_style_of(w));
    });
  }

  Result<> set_resizable(WindowId id, bool on) override {
    return with_window(id, [&](HWND w, WinState& s) -> Result<> {
      s.resizable = on;
      const DWORD style = style_of(w);
      if ((style & WS_CAPTION) != WS_CAPTION) return {};
      return restyle(w, s, (style & ~kFrameBits) | frame_style(true, on), ex_style_of(w));
    });
  }

  Result<> set_always_on_top(WindowId id, bool on) override {
    return with_window(id, [&](HWND w, WinState&) -> Result<> {
      if (!SetWindowPos(w, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace))
        return fail(last_error_text());
      return {};
    });
  }

  // The taskbar notices a changed WS_EX_TOOLWINDOW only while the window is hidden; the
  // activations that hiding and showing again stir are settled into one change at the end.
  Result<> set_skip_taskbar(WindowId id, bool on) override {
    return with_window(id, [&](HWND w, WinState& s) -> Result<> {
      const DWORD ex = ex_style_of(w);
      if (((ex & WS_EX_TOOLWINDOW) != 0) == on) return {};
      const bool visible = IsWindowVisible(w);
      const bool foreground = GetForegroundWindow() == w;
      std::map<HWND, bool> before;
      for (const auto& [other, state] : states_) before[other] = state.focused;
      quiet_ = true;
      if (visible) ShowWindow(w, SW_HIDE);
      auto changed =
          restyle(w, s, style_of(w), on ? ex | WS_EX_TOOLWINDOW : ex & ~WS_EX_TOOLWINDOW);
      if (visible) {
        ShowWindow(w, SW_SHOWNA);
        if (foreground) SetForegroundWindow(w);
      }
      quiet_ = false;
      for (const auto& [other, state] : states_)
        if (auto was = before.find(other); was != before.end() && was->second != state.focused)
          raise(focus_event(other, state));
      return changed;
    });
  }

  Result<> set_ignore_cursor_events(WindowId id, bool on) override {
    return with_window(id, [&](HWND w, WinState& s) -> Result<> {
      DWORD ex = ex_style_of(w);
      const bool was_layered = (ex & WS_EX_LAYERED) != 0;
      if (on)
        ex |= WS_EX_TRANSPARENT | WS_EX_LAYERED;
      else
        ex &= s.transparent ? ~DWORD(WS_EX_TRANSPARENT) : ~DWORD(WS_EX_TRANSPARENT | WS_EX_LAYERED);
      SetWindowLongPtrW(w, GWL_EXSTYLE, static_cast<LONG_PTR>(ex));
      // A layered window shows nothing until it is told how to blend.
      if (!was_layered && (ex & WS_EX_LAYERED)) SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA);
      SetWindowPos(w, nullptr, 0, 0, 0, 0, kKeepPlace | SWP_NOZORDER | SWP_FRAMECHANGED);
      return {};
    });
  }

  Result<> set_outer_position(WindowId id, Point p) override {
    return with_window(id, [&](HWND w, WinState& s) -> Result<> {
      if (IsIconic(w)) return place_minimized(w, s, p, s.outer);
      if (!SetWindowPos(w, nullptr, p.x, p.y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER))
        return fail(last_error_text());
      return {};
    });
  }

  Result<> set_inner_size(WindowId id, Size size) override {
    if (size.width == 0 || size.height == 0) return fail("window size must be positive");
    return with_window(id, [&](HWND w, WinState& s) { return resize(w, s, size); });
  }

  Result<> set_min_inner_size(WindowId id, std::optional<Size> size) override {
    return with_window(id, [&](HWND w, WinState& s) {
      s.min_inner = size;
      return resize(w, s, s.inner);
    });
  }

  Result<> raise_topmost(WindowId id) override {
    return with_window(id, [&](HWND w, WinState&) -> Result<> {
      if (!SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace)) return fail(last_error_text());
      return {};
    });
  }

  std::uint64_t subscribe(std::function<void(const WindowEvent&)> listener) override {
    std::lock_guard lock(hub_->listeners_mu);
    const std::uint64_t id = hub_->next_listener++;
    hub_->listeners.emplace(
        id, std::make_shared<std::function<void(const WindowEvent&)>>(std::move(listener)));
    return id;
  }

  void unsubscribe(std::uint64_t subscription) override {
    std::lock_guard lock(hub_->listeners_mu);
    hub_->listeners.erase(subscription);
  }

 private:
  using Events = std::vector<WindowEvent>;

  static ATOM register_class() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Win32Desktop::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc);
    }();
    return atom;
  }

  // Runs `job` on the windows' thread; the events its messages raise are delivered here after.
  template <class Job>
  auto run(Job&& job) -> decltype(job()) {
    if (!thread_) return fail(start_error_);
    decltype(job()) result{};
    Events out;
    thread_->call([&] {
      Events* outer = capture_;
      capture_ = &out;
      result = job();
      capture_ = outer;
    });
    hub_->emit(out);
    return result;
  }

  Result<> with_window(WindowId id, const std::function<Result<>(HWND, WinState&)>& job) {
    return run([&]() -> Result<> {
      HWND w = hwnd_from(id);
      auto it = states_.find(w);
      if (it == states_.end() || !IsWindow(w)) return fail(no_window(id));
      return job(w, it->second);
    });
  }

  // On the windows' thread.
  void raise(WindowEvent e) {
    if (closing_) return;
    if (capture_) {
      capture_->push_back(std::move(e));
      return;
    }
    hub_->post(std::move(e));
  }

  static WindowEvent event_of(HWND w, const WinState& s, WindowEventKind kind) {
    return WindowEvent{.id = id_from(w), .label = s.label, .kind = kind};
  }
  static WindowEvent focus_event(HWND w, const WinState& s) {
    WindowEvent e = event_of(w, s, WindowEventKind::Focused);
    e.focused = s.focused;
    return e;
  }

  static void read_placement(HWND w, WinState& s) {
    RECT r{};
    RECT c{};
    GetWindowRect(w, &r);
    GetClientRect(w, &c);
    s.position = Point{r.left, r.top};
    s.outer = Size{static_cast<std::uint32_t>(r.right - r.left),
                   static_cast<std::uint32_t>(r.bottom - r.top)};
    s.inner = Size{static_cast<std::uint32_t>(c.right - c.left),
                   static_cast<std::uint32_t>(c.bottom - c.top)};
  }

  WindowProps props_of(HWND w, const WinState& s) const {
    WindowProps p;
    p.label = s.label;
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        std::max(0, GetWindowTextW(w, title.data(), static_cast<int>(title.size())))));
    p.title = narrow(title);
    const DWORD style = style_of(w);
    const DWORD ex = ex_style_of(w);
    p.minimized = minimized_now(w, s);
    WinState now = s;
    if (!IsIconic(w)) read_placement(w, now);
    p.outer_position = now.position;
    p.inner_size = now.inner;
    p.outer_size = now.outer;
    p.min_inner_size = s.min_inner;
    p.visible = IsWindowVisible(w) != 0;
    p.focused = GetForegroundWindow() == w;
    p.focusable = (ex & WS_EX_NOACTIVATE) == 0;
    p.transparent = s.transparent;
    p.decorations = (style & WS_CAPTION) == WS_CAPTION;
    p.resizable = p.decorations ? (style & WS_THICKFRAME) != 0 : s.resizable;
    p.always_on_top = (ex & WS_EX_TOPMOST) != 0;
    p.skip_taskbar = (ex & WS_EX_TOOLWINDOW) != 0;
    p.shadow = s.shadow;
    p.ignore_cursor_events = (ex & WS_EX_TRANSPARENT) != 0;
    // Counted from the bottom of the system's z-order.
    std::uint64_t below = 0;
    for (HWND h = GetWindow(w, GW_HWNDNEXT); h; h = GetWindow(h, GW_HWNDNEXT)) ++below;
    p.z_order = below + 1;
    return p;
  }

  // A new frame keeps the window's corner and its client area's size, as a page inside expects.
  Result<> restyle(HWND w, WinState& s, DWORD style, DWORD ex) {
    const bool minimized = IsIconic(w) != 0;
    if (!minimized) read_placement(w, s);
    SetWindowLongPtrW(w, GWL_STYLE, static_cast<LONG_PTR>(style));
    SetWindowLongPtrW(w, GWL_EXSTYLE, static_cast<LONG_PTR>(ex));
    const Size outer = outer_for(s.inner, style, ex, dpi_of(w));
    if (minimized) {
      SetWindowPos(w, nullptr, 0, 0, 0, 0, kKeepPlace | SWP_NOZORDER | SWP_FRAMECHANGED);
      return place_minimized(w, s, s.position, outer);
    }
    if (!SetWindowPos(
            w, nullptr, 0, 0, static_cast<int>(outer.width), static_cast<int>(outer.height),
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_FRAMECHANGED))
      return fail(last_error_text());
    return {};
  }

  Result<> resize(HWND w, WinState& s, Size inner) {
    inner = clamp_to_min(inner, s.min_inner);
    const Size outer = outer_for(inner, style_of(w), ex_style_of(w), dpi_of(w));
    if (IsIconic(w)) return place_minimized(w, s, s.position, outer);
    if (!SetWindowPos(w, nullptr, 0, 0, static_cast<int>(outer.width),
                      static_cast<int>(outer.height),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER))
      return fail(last_error_text());
    return {};
  }

  // A minimised window moves and resizes through the placement it is restored to; the system
  // sends no move for it, so its events are raised here.
  Result<> place_minimized(HWND w, WinState& s, Point p, Size outer) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(w, &wp)) return fail(last_error_text());
    // The restored rectangle may be in workspace coordinates: shift it by the change only.
    wp.rcNormalPosition.left += p.x - s.position.x;
    wp.rcNormalPosition.top += p.y - s.position.y;
    wp.rcNormalPosition.right = wp.rcNormalPosition.left + static_cast<LONG>(outer.width);
    wp.rcNormalPosition.bottom = wp.rcNormalPosition.top + static_cast<LONG>(outer.height);
    wp.showCmd = IsWindowVisible(w) ? SW_SHOWMINNOACTIVE : SW_HIDE;
    if (!SetWindowPlacement(w, &wp)) return fail(last_error_text());
    const Size frame = outer_for(Size{0, 0}, style_of(w), ex_style_of(w), dpi_of(w));
    const Size new_inner{outer.width - frame.width, outer.height - frame.height};
    if (!(p == s.position)) {
      s.position = p;
      WindowEvent e = event_of(w, s, WindowEventKind::Moved);
      e.position = p;
      raise(std::move(e));
    }
    s.outer = outer;
    if (!(new_inner == s.inner)) {
      s.inner = new_inner;
      WindowEvent e = event_of(w, s, WindowEventKind::Resized);
      e.size = new_inner;
      raise(std::move(e));
    }
    return {};
  }

  void note_focus(HWND w, WinState& s, bool on) {
    if (s.focused == on) return;
    s.focused = on;
    if (!quiet_) raise(focus_event(w, s));
  }

  static LRESULT CALLBACK procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<Win32Desktop*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      if (self->pending_) self->states_[w] = *self->pending_;
    }
    auto* self = reinterpret_cast<Win32Desktop*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self) {
      auto it = self->states_.find(w);
      if (it != self->states_.end()) {
        if (auto handled = self->handle(w, it->second, message, wparam, lparam)) return *handled;
      }
    }
    return DefWindowProcW(w, message, wparam, lparam);
  }

  // On the windows' thread. A value: the message is answered with it; none: the system's default.
  std::optional<LRESULT> handle(HWND w, WinState& s, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_GETMINMAXINFO:
        if (s.min_inner) {
          const Size min = outer_for(*s.min_inner, style_of(w), ex_style_of(w), dpi_of(w));
          auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
          info->ptMinTrackSize = POINT{static_cast<LONG>(min.width), static_cast<LONG>(min.height)};
          return 0;
        }
        return std::nullopt;
      case WM_WINDOWPOSCHANGED:
        if (s.ready && !IsIconic(w)) {
          const WinState was = s;
          read_placement(w, s);
          if (!(s.position == was.position)) {
            WindowEvent e = event_of(w, s, WindowEventKind::Moved);
            e.position = s.position;
            raise(std::move(e));
          }
          if (!(s.inner == was.inner)) {
            WindowEvent e = event_of(w, s, WindowEventKind::Resized);
            e.size = s.inner;
            raise(std::move(e));
          }
        }
        return std::nullopt;  // the default sends WM_SIZE and WM_MOVE
      case WM_ACTIVATE:
        if (s.ready) note_focus(w, s, LOWORD(wparam) != WA_INACTIVE);
        return std::nullopt;  // the default gives the window the keyboard focus
      case WM_CLOSE:
        // Closing is the owner's decision: the window stays until destroy().
        raise(event_of(w, s, WindowEventKind::CloseRequested));
        return 0;
      case WM_DESTROY:
        note_focus(w, s, false);
        raise(event_of(w, s, WindowEventKind::Destroyed));
        return 0;
      case WM_NCDESTROY:
        states_.erase(w);
        return DefWindowProcW(w, message, wparam, lparam);
      case WM_DPICHANGED: {
        const double scale = LOWORD(wparam) / static_cast<double>(USER_DEFAULT_SCREEN_DPI);
        if (scale != s.scale) {
          s.scale = scale;
          WindowEvent e = event_of(w, s, WindowEventKind::ScaleFactorChanged);
          e.scale_factor = scale;
          raise(std::move(e));
        }
        // The system's suggestion keeps the window's size the same to the eye.
        const RECT* r = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(w, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        return 0;
      }
      case WM_SETTINGCHANGE:
        if (lparam &&
            std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
          WindowEvent e = event_of(w, s, WindowEventKind::ThemeChanged);
          e.theme = system_theme();
          raise(std::move(e));
        }
        return std::nullopt;
      case WM_DROPFILES: {
        WindowEvent e = event_of(w, s, WindowEventKind::FileDrop);
        e.paths = dropped_paths(reinterpret_cast<HDROP>(wparam));
        raise(std::move(e));
        return 0;
      }
      default:
        return std::nullopt;
    }
  }

  std::shared_ptr<Displays> displays_;
  std::unique_ptr<MessageThread> thread_;
  std::string start_error_;

  // On the windows' thread only.
  std::map<HWND, WinState> states_;
  const WinState* pending_ = nullptr;  // the state of the window CreateWindowExW is making
  Events* capture_ = nullptr;          // the running operation's events
  bool quiet_ = false;                 // activations are settled by the operation itself
  bool closing_ = false;

  std::shared_ptr<Hub> hub_ = std::make_shared<Hub>();
  std::thread delivery_;
};

}  // namespace
}  // namespace desk

std::shared_ptr<Desktop> make_desktop() {
  return std::make_shared<desk::Win32Desktop>();
}

}  // namespace tarvex::platform::win32
