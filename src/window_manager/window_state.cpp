// Reading and writing the window state files.
#include "window_manager/window_state.hpp"

#include "platform/numeric.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "base/outside_json.hpp"
#include "framework/app.hpp"
#include "framework/plugins/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/services.hpp"
#include "window_manager/app_local.hpp"
#include "window_manager/panel.hpp"

namespace tarvex::window_manager {

namespace fs = std::filesystem;

namespace {

// Refuses a key given twice in one object, which the plain parser would let the last one win.
Result<Json> parse_strict(const std::string& text) {
  auto value = parse_json_unique_keys(text);
  if (value) return std::move(*value);
  // Text that is no JSON at all gets words naming the file; other faults, such as a repeated key,
  // keep the parser's message.
  if (value.error().kind == JsonFault::NotJson)
    return fail("invalid JSON in the window state file");
  return fail(std::move(value.error()));
}

// Integers and floats both pass and come back as a double; a number inside a string is refused.
// `key` serves the error text alone.
Result<double> number_of(const Json& value, const char* key) {
  if (!value.is_number())
    return fail(std::string("invalid type for `") + key + "`: expected a number");
  return value.get<double>();
}

Result<std::uint8_t> version_of(const Json& value) {
  // A float is refused even when it is whole: 2.0 is no version.
  if (!value.is_number_integer())
    return fail("invalid type for `v`: expected an integer from 0 to 255");
  // The parser stores non-negative integers as unsigned, so 256 fails in the first branch and -1
  // in the second. The range check must precede the narrowing below, which would turn 256 into 0.
  if (value.is_number_unsigned()
          ? value.get<std::uint64_t>() > 255
          : value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255) {
    return fail("invalid value for `v`: expected an integer from 0 to 255");
  }
  return static_cast<std::uint8_t>(value.get<std::int64_t>());
}

Result<std::string> read_file(const fs::path& path) {
  // Binary mode hands the bytes to the parser without newline translation. An empty file is read
  // successfully as an empty text, which the parser then refuses.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail("failed to read " + path.string() + ": " + std::generic_category().message(errno));
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return fail("failed to read " + path.string());
  return text;
}

// Whether the application still writes its files; held while one is written, so once stopped
// nothing of it reaches the disk any more.
struct StateWrites {
  std::mutex mu;
  bool stopped = false;  // guarded by mu
};

// Whole-file replace, so a crash never leaves half a file.
Result<> write_file_atomically(const framework::AppHandle& app, const fs::path& path,
                               const std::string& text) {
  auto& writes = app_local<StateWrites>(app);
  // Held until the file is replaced, so stop_window_state_writes waits for a write in progress,
  // and two writes of one application cannot overlap.
  std::lock_guard lock(writes.mu);
  // An error and not a silent success, so the caller does not log a save that never happened.
  if (writes.stopped) return fail("the application has stopped; " + path.string() + " is kept");
  auto done = platform::replace_file(path, std::as_bytes(std::span(text.data(), text.size())));
  if (done) return {};
  const auto& error = done.error();
  // Failures in these two steps are reported with the path alone; those of the other steps add the
  // system's message.
  if (error.step == platform::AtomicWriteStep::Write ||
      error.step == platform::AtomicWriteStep::Sync)
    return fail("failed to write " + path.string());
  return fail("failed to write " + path.string() + ": " + error.code.message());
}

std::string float_text(double value) {
  Json j = value;
  std::string s = j.dump();
  // Keeps a whole number readable as a float: text with neither a point nor an exponent gets ".0",
  // while 960.5 stays as it is. NaN and infinity have no JSON form and are dumped as null, which
  // must not become "null.0".
  if (s.find_first_of(".eE") == std::string::npos && s != "null") s += ".0";
  return s;
}

}  // namespace

// Creates the folder when it is missing, so loading can create it as well as saving. A folder that
// already exists is no error.
Result<fs::path> window_state_dir(const framework::AppHandle& app) {
  const auto folders = app.platform().folders();
  if (!folders) return fail("Could not get config directory");
  auto config = folders->config_dir();
  if (!config) return fail("Could not get config directory");
  fs::path dir = *config / "kestrune";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

// Accepts an object or an array in the order x, y, v. Parsing stops at the first fault and returns
// its message, so a caller never gets a half-filled state.
Result<MainWindowState> parse_main_window_state(const std::string& text) {
  auto json = parse_strict(text);
  if (!json) return fail(json.error());
  MainWindowState state;
  if (json->is_array()) {
    if (json->size() < 2 || json->size() > 3)
      return fail("invalid length: expected 2 or 3 elements");
    auto x = number_of((*json)[0], "x");
    if (!x) return fail(x.error());
    auto y = number_of((*json)[1], "y");
    if (!y) return fail(y.error());
    state.x = *x;
    state.y = *y;
    // The version may be left out in both forms; the state then keeps its default.
    if (json->size() == 3) {
      auto v = version_of((*json)[2]);
      if (!v) return fail(v.error());
      state.v = *v;
    }
    return state;
  }
  if (!json->is_object()) return fail("invalid type: expected a MainWindowState object");
  // Both keys are checked before operator[] is used: on a non-const object it would insert a null
  // for a missing key, and the error would speak of a wrong type instead of a missing field.
  if (!json->contains("x")) return fail("missing field `x`");
  if (!json->contains("y")) return fail("missing field `y`");
  auto x = number_of((*json)["x"], "x");
  if (!x) return fail(x.error());
  auto y = number_of((*json)["y"], "y");
  if (!y) return fail(y.error());
  state.x = *x;
  state.y = *y;
  if (json->contains("v")) {
    auto v = version_of((*json)["v"]);
    if (!v) return fail(v.error());
    state.v = *v;
  }
  return state;
}

// Put together by hand to fix the key order and the layout. The version is a small integer that
// to_string promotes to int, so 2 is written as the digit and not as a character.
std::string main_window_state_text(const MainWindowState& state) {
  return "{\n  \"x\": " + float_text(state.x) + ",\n  \"y\": " + float_text(state.y) +
         ",\n  \"v\": " + std::to_string(state.v) + "\n}";
}

// Unlike the main window's state this one has no optional part: an array needs exactly four
// elements, an object all four keys.
Result<WindowState> parse_window_state(const std::string& text) {
  auto json = parse_strict(text);
  if (!json) return fail(json.error());
  double values[4];
  // This order is also that of the array form and of the fields filled at the end, so the three
  // must change together.
  const char* keys[4] = {"width", "height", "x", "y"};
  // Checked before the loop, which indexes the array without looking at its length.
  if (json->is_array() && json->size() != 4) return fail("invalid length: expected 4 elements");
  if (!json->is_array() && !json->is_object())
    return fail("invalid type: expected a WindowState object");
  for (int i = 0; i < 4; ++i) {
    const Json* v = nullptr;
    if (json->is_array()) {
      v = &(*json)[static_cast<std::size_t>(i)];
    } else {
      if (!json->contains(keys[i])) return fail(std::string("missing field `") + keys[i] + "`");
      v = &(*json)[keys[i]];
    }
    auto n = number_of(*v, keys[i]);
    if (!n) return fail(n.error());
    values[i] = *n;
  }
  return WindowState{values[0], values[1], values[2], values[3]};
}

std::string window_state_text(const WindowState& state) {
  return "{\n  \"width\": " + float_text(state.width) +
         ",\n  \"height\": " + float_text(state.height) + ",\n  \"x\": " + float_text(state.x) +
         ",\n  \"y\": " + float_text(state.y) + "\n}";
}

// Returns once a running write has finished. Saves that come later fail with an error, and nothing
// here clears the flag again.
void stop_window_state_writes(const framework::AppHandle& app) {
  auto& writes = app_local<StateWrites>(app);
  std::lock_guard lock(writes.mu);
  writes.stopped = true;
}

// Has three outcomes: an error when the folder or the file cannot be used, an empty optional when
// there is no spot to apply, and the spot as stored. Converting an older format is left to
// place_saved_main_spot.
Result<std::optional<MainWindowState>> load_main_window_spot(
    const framework::AppHandle& app, std::span<const platform::Monitor> monitors) {
  auto dir = window_state_dir(app);
  if (!dir) return fail(dir.error());
  const fs::path file = *dir / kMainWindowStateFile;
  std::error_code ec;
  // With an error code given, a failed query also yields false and so counts as no file.
  if (!fs::exists(file, ec)) return std::optional<MainWindowState>{};
  // Comes before the file is read and leaves it untouched, so a later call with stable monitors
  // can still load the spot.
  if (!topology_stable(monitors)) {
    framework::log_debug(kTarget, "Deferring main window load spot — monitor topology unstable");
    return std::optional<MainWindowState>{};
  }
  auto text = read_file(file);
  if (!text) return fail(text.error());
  auto state = parse_main_window_state(*text);
  if (!state) return fail(state.error());
  // One coordinate below the limit is enough. Windows moves minimized windows to (-32000, -32000),
  // and a panel restored there would be out of sight; ordinary negative positions, such as -1200
  // on a monitor to the left, pass.
  if (state->x < -10000 || state->y < -10000) {
    framework::log_info(kTarget, "Ignoring parked/invalid saved main window position (" +
                                     number_text(state->x) + ", " + number_text(state->y) + ")");
    return std::optional<MainWindowState>{};
  }
  framework::log_info(kTarget, "Loaded main window position: (" + number_text(state->x) + ", " +
                                   number_text(state->y) + ")");
  return std::optional<MainWindowState>{*state};
}

// Skipping is a success with a debug line, and the earlier file stays. Errors are kept for a
// folder, a window query or a write that fails.
Result<> save_main_window_spot(const framework::Window& window) {
  auto monitors = window.available_monitors();
  // Monitors that cannot be listed are treated like unstable ones: the visibility check below
  // could not be relied on.
  if (!monitors || !topology_stable(*monitors)) {
    framework::log_debug(kTarget, "Skipping main window save — monitor topology unstable");
    return {};
  }
  constexpr const char* kBusy = "Skipping main window save — panel is expanded or mid-resize";
  // Looks at the requested size, so an expanding panel is refused even before the window has
  // grown.
  if (!panel_is_compact(requested_panel_size(window.app()))) {
    framework::log_debug(kTarget, kBusy);
    return {};
  }
  auto target = panel_target_physical_size(window);
  auto current = window.outer_size();
  // Catches the opposite case: the request is compact again but the window has not shrunk yet.
  // With 76 x 40 wanted and 640 x 560 on screen, the width is 564 px off. The cast to double keeps
  // the difference of unsigned sizes from wrapping when the window is the smaller one.
  if (!target || !current || std::abs(static_cast<double>(target->width) - current->width) > 2 ||
      std::abs(static_cast<double>(target->height) - current->height) > 2) {
    framework::log_debug(kTarget, kBusy);
    return {};
  }
  auto dir = window_state_dir(window.app());
  if (!dir) return fail(dir.error());
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  auto kept =
      keep_rect_on_visible_monitor(*monitors, position->x, position->y, size->width, size->height);
  if (!kept) return fail(kept.error());
  // The rule returns the position unchanged when enough of the panel is visible, so a shift of a
  // pixel or more means it had to be moved. The corrected position is not saved in its place.
  if (std::abs(kept->x - position->x) >= 1 || std::abs(kept->y - position->y) >= 1) {
    framework::log_debug(kTarget, "Skipping main window save — overlay is off-screen");
    return {};
  }
  // The bottom centre stays put when the panel's size changes. Dividing by 2.0 keeps half pixels:
  // a width of 79 at x = 500 gives 539.5. Version 2 tells place_saved_main_spot that no conversion
  // is needed.
  MainWindowState state{position->x + size->width / 2.0,
                        position->y + static_cast<double>(size->height), 2};
  auto written = write_file_atomically(window.app(), *dir / kMainWindowStateFile,
                                       main_window_state_text(state));
  if (!written) return written;
  framework::log_info(kTarget, "Saved main window bottom-center: (" + number_text(state.x) + ", " +
                                   number_text(state.y) + ")");
  return {};
}

// Turns a saved spot into the top-left corner for the panel's present target size, without moving
// the window. It reverses the save: (960, 1024) with 76 x 40 gives (922, 984), which is then held
// on a visible monitor.
Result<SpotPoint> place_saved_main_spot(const framework::Window& window,
                                        const MainWindowState& spot) {
  auto target = panel_target_physical_size(window);
  if (!target) return fail(target.error());
  double x = spot.x;
  double y = spot.y;
  // Includes files without a version, which are read as 0.
  if (spot.v < 2) {
    // The older format kept the top-left corner of a 700 x 700 CSS-pixel panel.
    auto scale = window.scale_factor();
    // Half the panel's width and its full height lead from that corner to the bottom centre. At
    // scale 1.5 the offset is 1050, so x grows by 525 and y by 1050. An unknown scale counts as 1.
    const double offset = scale ? platform::round_half_away(*scale * 700.0) : 700.0;
    x += offset * 0.5;
    y += offset;
  }
  const double w = target->width;
  const double h = target->height;
  return keep_rect_on_visible_monitor(window, x - 0.5 * w, y - h, w, h);
}

// Stores the outer size and the top-left corner just as they are, without the monitor and size
// checks of save_main_window_spot; load_unified_window_state adjusts the values when they are
// read.
Result<> save_unified_window_state(const framework::Window& window) {
  auto dir = window_state_dir(window.app());
  if (!dir) return fail(dir.error());
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  auto position = window.outer_position();
  if (!position) return fail(position.error());
  const WindowState state{static_cast<double>(size->width), static_cast<double>(size->height),
                          static_cast<double>(position->x), static_cast<double>(position->y)};
  auto written =
      write_file_atomically(window.app(), *dir / kUnifiedWindowStateFile, window_state_text(state));
  if (!written) return written;
  framework::log_info(kTarget, "Saved unified window state: " + std::to_string(size->width) + "x" +
                                   std::to_string(size->height) + " at (" +
                                   std::to_string(position->x) + ", " +
                                   std::to_string(position->y) + ")");
  return {};
}

// Gives the window its ordinary frame and behaviour, then the saved size and position or the
// defaults. The first failing step ends the call, and what was set before it stays set.
Result<> load_unified_window_state(const framework::Window& window) {
  if (auto r = window.set_title("Tarvex"); !r) return r;
  if (auto r = window.set_decorations(true); !r) return r;
  if (auto r = window.set_resizable(true); !r) return r;
  if (auto r = window.set_always_on_top(false); !r) return r;
  if (auto r = window.set_skip_taskbar(false); !r) return r;
  auto dir = window_state_dir(window.app());
  if (!dir) return fail(dir.error());
  const platform::Size area = work_area_size(window);
  const double W = area.width;
  const double H = area.height;
  double width = 800, height = 600;
  // Centres the default size: on a 1920 x 1040 work area x = 560 and y = 220.
  double x = (W - 800) / 2, y = (H - 600) / 2;
  const fs::path file = *dir / kUnifiedWindowStateFile;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    auto text = read_file(file);
    if (!text) return fail(text.error());
    auto saved = parse_window_state(*text);
    // A file that cannot be parsed is an error and does not fall back to the defaults; the window
    // keeps the size and position it had.
    if (!saved) return fail(saved.error());
    auto kept =
        keep_rect_on_visible_monitor(window, saved->x, saved->y, saved->width, saved->height);
    if (!kept) return fail(kept.error());
    // The outer max lets the minimum win. With a work area width of 1920 a saved 3000 becomes 1856
    // and a saved 100 becomes 400; on an area 420 wide the result is 400, although 420 - 64 is
    // 356.
    width = std::max(std::min(saved->width, W - 64), 400.0);
    height = std::max(std::min(saved->height, H - 64), 300.0);
    x = kept->x;
    y = kept->y;
    // Decides about the extra log line alone; the values are applied either way.
    if (x != saved->x || y != saved->y || width != saved->width || height != saved->height) {
      framework::log_info(
          kTarget, "Unified window state adjusted from " + number_text(saved->width) + "x" +
                       number_text(saved->height) + " at (" + number_text(saved->x) + ", " +
                       number_text(saved->y) + ") to " + number_text(width) + "x" +
                       number_text(height) + " at (" + number_text(x) + ", " + number_text(y) +
                       ") due to monitor changes");
    }
    framework::log_info(kTarget, "Loaded unified window state: " + number_text(width) + "x" +
                                     number_text(height) + " at (" + number_text(x) + ", " +
                                     number_text(y) + ")");
  }
  if (auto r = window.set_size(
          platform::Size{platform::saturate_u32(width), platform::saturate_u32(height)});
      !r)
    return r;
  // The coordinates may be fractional, for example 283.5 when an 800 px window is centred on 1367;
  // the conversion cuts that to 283.
  if (auto r = window.set_position(
          platform::Point{to_physical_coordinate(x), to_physical_coordinate(y)});
      !r)
    return r;
  framework::log_info(kTarget, "Configured unified window: " + number_text(width) + "x" +
                                   number_text(height) + " at (" + number_text(x) + ", " +
                                   number_text(y) + ")");
  return {};
}

}  // namespace tarvex::window_manager
