// Region capture's road: the start that freezes and shows the overlay, the completion that crops
// and hands the image on, the cancel, and the overlay window itself.
#include "region_capture/region_capture.hpp"

#include <chrono>
#include <future>

#include "framework/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/numeric.hpp"
#include "platform/raster.hpp"
#include "region_capture/freeze_frame.hpp"
#include "window_manager/capture.hpp"
#include "window_manager/monitors.hpp"

namespace tarvex::region_capture {

namespace {

using framework::log_error;
using framework::log_warn;
using platform::NativeWindow;

// Physical pixels, far outside the screen. The window's creation spec gives the same figures in
// logical units, so the window is moved here again once it exists.
constexpr platform::Point kParkedAt{-32000, -32000};
// About one screen refresh at 60 Hz. It is the wait before a freshly shown overlay is put in its
// place a second time.
constexpr auto kReplaceAfter = std::chrono::milliseconds(16);

// Does nothing without a `main` window, and a failed show is dropped, so the failure and cancel
// paths can end with it and still return their own error.
void show_main(const framework::AppHandle& app) {
  if (auto main = app.window("main")) (void)main->show();
}

// The window scope's rectangle: another application's window of at least 2 x 2 pixels.
std::optional<CaptureRect> target_window_rect(const window_manager::SystemView& system,
                                              std::optional<NativeWindow> target) {
  // A handle of 0 counts as no target, the same as an empty optional.
  if (!target || *target == 0) return std::nullopt;
  // A process id of 0 is not compared. Such a window still has to pass the two ownership checks by
  // handle below.
  const std::uint32_t pid = system.windows.window_process_id(*target);
  if (pid != 0 && pid == system.windows.current_process_id()) return std::nullopt;
  // The target may be a child inside a larger window, so its top-level ancestor is tested too.
  // Otherwise a control within the program's own window could be taken for a foreign one.
  if (auto root = system.windows.root_ancestor(*target); root && system.is_own(*root))
    return std::nullopt;
  if (system.is_own(*target)) return std::nullopt;
  auto rect = system.windows.window_rect(*target);
  // A window 1 pixel wide and 300 high is refused here like a missing one, and the caller then
  // falls back to a monitor.
  if (!rect || rect->width < 2 || rect->height < 2) return std::nullopt;
  return CaptureRect{rect->x, rect->y, platform::clamp_i32(rect->width),
                     platform::clamp_i32(rect->height)};
}

CaptureRect from_monitor(const window_manager::MonitorRect& m) {
  return CaptureRect{m.x, m.y, m.width, m.height};
}

// Chooses the rectangle to freeze. The window scope takes the target window, else the monitor
// under the pointer. The monitor scope takes the monitor under the pointer, else the one belonging
// to the target. With the pointer at (150, 100) over a 200 x 100 window at (100, 50), the window
// scope gives that window, the monitor scope the whole monitor around it.
Result<CaptureRect> region_capture_bounds(const window_manager::SystemView& system,
                                          RegionCaptureScope scope,
                                          std::optional<NativeWindow> target) {
  if (scope == RegionCaptureScope::Window) {
    if (auto rect = target_window_rect(system, target)) return *rect;
    auto monitor = window_manager::monitor_rect_under_cursor(system);
    if (!monitor) return fail(std::move(monitor.error()));
    return from_monitor(*monitor);
  }
  if (auto monitor = window_manager::monitor_rect_under_cursor(system))
    return from_monitor(*monitor);
  std::optional<NativeWindow> of;
  // The target only guides the monitor lookup if it would also pass as a capture target. One of
  // the program's own windows is left out, and the lookup runs with no window.
  if (target && *target != 0 && target_window_rect(system, target)) of = target;
  auto monitor = window_manager::monitor_rect_for_window(system, of);
  if (!monitor) return fail(std::move(monitor.error()));
  return from_monitor(*monitor);
}

Result<> place_region_overlay(const framework::Window& window, const CaptureRect& rect) {
  // Must come before the casts: a width of -1 would turn into 4294967295 as an unsigned size.
  if (rect.width <= 0 || rect.height <= 0) return fail("Invalid capture geometry");
  if (auto r = window.set_size(platform::Size{static_cast<std::uint32_t>(rect.width),
                                              static_cast<std::uint32_t>(rect.height)});
      !r)
    return r;
  return window.set_position(platform::Point{rect.x, rect.y});
}

// Runs the grab on the blocking pool but waits for it, so the calling thread stands still until
// the pixels or an error are there.
Result<window_manager::ScreenGrab> grab_on_blocking_pool(const framework::AppHandle& app,
                                                         const CaptureRect& rect) {
  auto raster = app.platform().raster();
  if (!raster) return fail("Screen capture is not available");
  // A promise can only be moved. Shared ownership lets the task be copied and keeps the promise
  // alive until the task has answered.
  auto done = std::make_shared<std::promise<Result<window_manager::ScreenGrab>>>();
  auto answer = done->get_future();
  app.runtime().spawn_blocking([raster, rect, done] {
    try {
      done->set_value(
          window_manager::grab_screen_rect(*raster, rect.x, rect.y, rect.width, rect.height));
    } catch (const std::exception& e) {
      // The exception becomes an ordinary error value, so the waiting caller gets a text and goes
      // through its usual clean-up.
      done->set_value(fail(std::string("Screen capture task failed: ") + e.what()));
    }
  });
  return answer.get();
}

// The clipboard write of a finished capture, through the core's clipboard.
Result<> put_on_clipboard(const framework::AppHandle& app, const std::string& data_url) {
  // Decodes the very data URL that goes to the pages, so the clipboard and the history get the
  // same PNG bytes.
  auto png = decode_png_data_url(data_url);
  if (!png) return fail("Failed to decode PNG for clipboard: " + png.error());
  auto board = app.platform().clipboard();
  // The core may have registered no ports, or left this function empty. Calling an empty
  // std::function would throw, so it is tested along with the rest and reported as an error.
  auto* ports = app.try_state<CapturePorts>();
  if (!board || !ports || !ports->put_png_on_clipboard)
    return fail("Failed to put region screenshot on clipboard: no clipboard");
  if (auto r = ports->put_png_on_clipboard(app, *board, *png); !r)
    return fail("Failed to put region screenshot on clipboard: " + r.error());
  return {};
}

// Expects the caller to hold `start_mu`. The order matters: the old frame is dropped and the
// overlay parked before the grab, so that the overlay is not in the picture. The frame is stored
// before the page is told its URL, and the overlay is placed before it is shown.
Result<> run_start(const framework::AppHandle& app, RegionCaptureState& state,
                   RegionCapturePurpose purpose) {
  state.set_purpose(purpose);
  state.clear_frame();
  const RegionCaptureScope scope = state.scope();
  auto window = ensure_region_capture_window(app);
  if (!window) return fail(std::move(window.error()));
  reset_region_capture_window(*window);

  // Shared by the failures that follow the overlay's creation: park it, bring `main` back, pass
  // the text on. A failure to create the overlay returns earlier, as there is nothing to park.
  auto failed = [&](std::string error) -> Result<> {
    reset_region_capture_window(*window);
    show_main(app);
    return fail(std::move(error));
  };

  std::optional<NativeWindow> target;
  // A missing port or a failed lookup is not the end of the capture. The target stays empty and
  // the bounds fall back to a monitor.
  if (auto* ports = app.try_state<CapturePorts>(); ports && ports->capture_window_targets) {
    auto captured = ports->capture_window_targets(app);
    if (captured) {
      target = *captured;
    } else {
      log_warn(kTarget, "Failed to store window targets for region capture: " + captured.error());
    }
  }
  auto system = window_manager::system_view(app);
  if (!system) return failed(std::move(system.error()));
  auto rect = region_capture_bounds(*system, scope, target);
  if (!rect) return failed(std::move(rect.error()));
  auto grab = grab_on_blocking_pool(app, *rect);
  if (!grab) return failed(std::move(grab.error()));
  const std::string url = state.store_frame(std::move(*grab), purpose);
  // A cancel does not take `start_mu`, so the frame may already be gone again. The number is then
  // 0, which no frame has since they count from 1, and the delayed placement below does nothing.
  const std::uint64_t number = state.stored_number().value_or(0);
  const RegionCapturePreview preview{url, scope};

  (void)window->set_ignore_cursor_events(false);
  if (auto placed = place_region_overlay(*window, *rect); !placed) return failed(placed.error());
  (void)app.emit("region-capture-ready", Json(to_json(preview)));
  if (auto shown = window->show(); !shown) return failed(shown.error());
  (void)window->set_focus();
  // The window system may still move a window it just showed; placed once more a frame later,
  // unless this capture ended (or another replaced it) in the meantime.
  app.runtime().after(kReplaceAfter, [app, overlay = *window, rect = *rect, number] {
    if (!region_state(app).holds_frame(number)) return;
    (void)place_region_overlay(overlay, rect);
    (void)overlay.set_focus();
  });
  return {};
}

}  // namespace

// These words go out to the pages in the JSON below, so changing one changes what the pages
// receive.
const char* to_text(RegionCaptureScope scope) {
  return scope == RegionCaptureScope::Window ? "window" : "monitor";
}

const char* to_text(RegionCapturePurpose purpose) {
  return purpose == RegionCapturePurpose::Clipboard ? "clipboard" : "history";
}

OrderedJson to_json(const RegionCapturePreview& preview) {
  OrderedJson out;
  out["preview_url"] = preview.preview_url;
  out["scope"] = to_text(preview.scope);
  return out;
}

OrderedJson to_json(const RegionCaptureResult& result) {
  OrderedJson out;
  out["png_base64"] = result.png_base64;
  out["width"] = result.width;
  out["height"] = result.height;
  out["purpose"] = to_text(result.purpose);
  // The key is left out on success rather than sent as null, so its presence alone tells the pages
  // that the copy failed.
  if (result.clipboard_error) out["clipboard_error"] = *result.clipboard_error;
  return out;
}

void register_region_capture(framework::AppBuilder& builder) {
  auto state = std::make_shared<RegionCaptureState>();
  builder.manage(state);
  // The scheme's handler and the application share one state object. A frame stored by a start is
  // therefore the one served to the page, and dropping it ends the serving at once.
  builder.register_uri_scheme(kFreezeScheme, [state](const framework::SchemeRequest& request) {
    return state->serve(request);
  });
}

RegionCaptureScope region_capture_scope(const framework::AppHandle& app) {
  return region_state(app).scope();
}

void set_region_capture_scope(const framework::AppHandle& app, RegionCaptureScope scope) {
  region_state(app).set_scope(scope);
}

// Can be repeated: a second call sends the event again and sets the same values. A start relies on
// this, since both it and the window's lookup reset the overlay.
void reset_region_capture_window(const framework::Window& window) {
  (void)window.app().emit("region-capture-reset", nullptr);
  (void)window.set_ignore_cursor_events(true);
  (void)window.set_size(platform::Size{1, 1});
  (void)window.set_position(kParkedAt);
  (void)window.hide();
}

// More than a lookup: an overlay that already exists is parked and hidden, so calling this during
// a selection takes the overlay off the screen.
Result<framework::Window> ensure_region_capture_window(const framework::AppHandle& app) {
  if (auto window = app.window(kRegionCaptureLabel)) {
    reset_region_capture_window(*window);
    return *window;
  }
  framework::WindowConfig config;
  config.url = "index.html";
  config.spec.label = kRegionCaptureLabel;
  config.spec.title = "Tarvex Region Capture";
  // Logical units, which the window's scale multiplies. That is why size and position are set once
  // more in physical pixels after creation.
  config.spec.inner_size = platform::LogicalSize{1, 1};
  config.spec.position = platform::LogicalPoint{-32000, -32000};
  config.spec.visible = false;
  config.spec.focused = false;
  config.spec.transparent = true;
  config.spec.decorations = false;
  config.spec.resizable = false;
  config.spec.always_on_top = true;
  config.spec.skip_taskbar = true;
  config.spec.shadow = false;
  auto created = app.create_window(config);
  if (!created) return fail(created.error());
  (void)created->set_ignore_cursor_events(true);
  (void)created->set_size(platform::Size{1, 1});
  (void)created->set_position(kParkedAt);
  // Shown once, far off-screen and without taking the focus, so its page loads.
  (void)created->show_inactive();
  // Hides the window again after the showing that got its page loading.
  reset_region_capture_window(*created);
  return *created;
}

Result<> start_region_capture(const framework::AppHandle& app, RegionCapturePurpose purpose) {
  RegionCaptureState& state = region_state(app);
  // Covers the whole start, including the wait for the grab. A second start waits here, then drops
  // the first one's frame and freezes anew. Completing and cancelling do not take this lock.
  std::lock_guard one_at_a_time(state.start_mu);
  return run_start(app, state, purpose);
}

void start_region_capture_from_shortcut(const framework::AppHandle& app,
                                        RegionCapturePurpose purpose) {
  if (auto r = start_region_capture(app, purpose); !r)
    log_error(kTarget, "Failed to show region capture overlay: " + r.error());
}

Result<RegionCaptureResult> complete_region_capture(const framework::AppHandle& app,
                                                    const RegionSelectionPayload& selection) {
  RegionCaptureState& state = region_state(app);
  auto window = app.window(kRegionCaptureLabel);
  if (!window) return fail("Region capture window not found");
  auto scale = window->scale_factor();
  if (!scale) return fail(std::move(scale.error()));
  // The frame is taken out of the state, not copied. A second completion finds none, and the
  // page's URL stops working from here on.
  auto frame = state.take_frame();
  if (!frame) return fail("Freeze frame missing");

  auto failed = [&](std::string error) -> Result<RegionCaptureResult> {
    reset_region_capture_window(*window);
    show_main(app);
    return fail(std::move(error));
  };
  // Turns CSS pixels into frame pixels. At a scale of 1.5 a selection of 200 x 100 at (100, 100)
  // becomes a crop of 300 x 150 at (150, 150).
  auto crop = selection_to_crop(selection, *scale, frame->width, frame->height);
  if (!crop) return failed(std::move(crop.error()));
  auto cropped = crop_freeze_frame(*frame->pixels, frame->width, frame->height, crop->x, crop->y,
                                   crop->width, crop->height);
  // Read before the frame is dropped. The crop's own error is looked at only after the drop, so
  // the pixels are released whether or not the crop worked.
  const RegionCapturePurpose purpose = frame->purpose;
  frame.reset();  // the frozen screen goes as soon as its crop exists
  if (!cropped) return failed(std::move(cropped.error()));
  reset_region_capture_window(*window);

  RegionCaptureResult result{std::move(cropped->png_data_url), cropped->width, cropped->height,
                             purpose, std::nullopt};
  // A failed copy is noted in the result instead of returned at once, because the image still has
  // to be sent to the pages first.
  if (purpose == RegionCapturePurpose::Clipboard) {
    if (auto put = put_on_clipboard(app, result.png_base64); !put) {
      log_warn(kTarget, put.error());
      result.clipboard_error = put.error();
    }
  }
  if (auto main = app.window("main")) {
    (void)app.emit("region-screenshot-captured", Json(to_json(result)));
    (void)main->show();
  }
  // The image still reached the pages for the history; the caller learns the copy failed.
  if (result.clipboard_error) return fail(*result.clipboard_error);
  return result;
}

void cancel_region_capture(const framework::AppHandle& app) {
  // Cleared before the overlay is parked: a placement still waiting on its timer then finds its
  // frame gone and does not bring the overlay back over the screen.
  region_state(app).clear_frame();
  if (auto window = app.window(kRegionCaptureLabel)) reset_region_capture_window(*window);
  show_main(app);
}

std::optional<RegionCapturePreview> region_capture_preview(const framework::AppHandle& app) {
  RegionCaptureState& state = region_state(app);
  // This is the setting of the moment, not one kept with the frame. If the scope is changed after
  // a start, the preview of that frame reports the new scope.
  const RegionCaptureScope scope = state.scope();
  auto url = state.stored_preview_url();
  if (!url) return std::nullopt;
  return RegionCapturePreview{std::move(*url), scope};
}

}  // namespace tarvex::region_capture
