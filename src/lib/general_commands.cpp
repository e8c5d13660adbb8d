// The module root's own commands: bodies, and the handlers that take their arguments.
#include "lib/general_commands.hpp"

#include <mutex>
#include <system_error>

#include "framework/command.hpp"
#include "framework/plugins/dialog.hpp"
#include "lib/data_reset.hpp"
#include "lib/logs.hpp"
#include "lib/microphone.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/read_file.hpp"

namespace tarvex::lib {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies strictly below `folder`; both already resolved.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  // Compares whole components, not characters: `/data/app2/x` is not inside `/data/app`, because
  // `app2` differs from `app`.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  // Something must be left of `path` after the folder's components, so the folder itself does not
  // count as inside.
  return p != path.end();
}

// Walks one character at a time: the lead byte gives the number of following bytes, each of which
// adds six bits to the code point. An empty string is valid, and so are zero bytes.
bool utf8_valid(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    // Example: in E2 82 AC the lead byte matches the three-byte form, so n is 2 and cp starts at
    // 2; the next bytes make it 0x82 and then 0x20AC.
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // A continuation byte with no lead before it (80 to BF), or a byte from F8 up, cannot begin
      // a character.
      return false;
    }
    // The lead byte is counted in what is left, so n + 1 bytes are needed. Checked before the loop
    // reads `p[i]`, which keeps a cut-off last character from being read past the end.
    if (static_cast<std::size_t>(end - p) <= n) return false;
    for (std::size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // Example: C0 80 decodes to 0 with n = 1, which is below 0x80 and so refused, though its bit
      // patterns are well formed.
      return false;
    }
    p += n + 1;
  }
  return true;
}

// Each application's own, made the first time it is set or read.
struct PointerSource {
  std::mutex mu;
  // May be empty: nothing is set until `set_pointer_position_source` is called.
  PointerPositionSource source;  // guarded by mu
};

PointerSource& pointer_source(const framework::AppHandle& app) {
  // One lock for all applications makes looking and adding a single step; without it two first
  // callers could each add a source, and one could set a source the other never reads. The
  // reference outlives the lock because the application keeps the state.
  static std::mutex add_mu;
  std::lock_guard lock(add_mu);
  if (auto* found = app.try_state<PointerSource>()) return *found;
  app.manage(std::make_shared<PointerSource>());
  return app.state<PointerSource>();
}

}  // namespace

// Gives the resolved path, which callers must use in place of the text they were given. A path
// passes if it was picked in a dialog, wherever it lies, or if it lies below one of the
// application's three folders. All refusals carry the same message.
Result<fs::path> permitted_user_path(const framework::AppHandle& app, const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  // An empty path is refused outright, not left to what `absolute` makes of it. A relative one has
  // been taken from the working folder.
  if (ec || path.empty()) return fail(kPathNotPermitted);
  // The path checked is the path used: resolved once, then reached with no link on its way.
  auto resolved = framework::resolve_user_path(absolute);
  if (!resolved) return fail(kPathNotPermitted);
  // Asked with the resolved path, before the folders, since a picked file need not lie in any of
  // them.
  if (framework::was_picked_in_dialog(app, *resolved)) return *resolved;
  const std::string& identifier = app.context().identifier;
  const platform::Folders& folders = *app.platform().folders();
  for (auto folder : {folders.app_data_dir(identifier), folders.app_local_data_dir(identifier),
                      folders.log_dir(identifier)}) {
    // A folder the platform cannot name permits nothing, but the others are still tried.
    if (!folder) continue;
    // The folders are resolved as well, because `lies_inside` compares spelling: a data folder
    // reached through a link would never match a resolved path.
    auto root = framework::resolve_user_path(*folder);
    if (root && lies_inside(*resolved, *root)) return *resolved;
  }
  return fail(kPathNotPermitted);
}

// Reads the whole file into memory. Each failure, a refused path included, starts with the same
// prefix.
Result<std::string> read_text_file(const framework::AppHandle& app, const std::string& path) {
  const std::string prefix = "Failed to read file: ";
  auto permitted = permitted_user_path(app, path);
  if (!permitted) return fail(prefix + permitted.error());
  auto file = platform::ReadFile::open_beneath("/", *permitted);
  if (!file) {
    // Drops a leading path from the reason: `/a/b.txt: No such file` becomes `No such file` after
    // the prefix. A text that does not start with the path is kept whole.
    std::string why = file.error().text;
    if (const std::string named = permitted->string() + ": "; why.starts_with(named))
      why.erase(0, named.size());
    return fail(prefix + why);
  }
  std::string text;
  std::uint8_t buf[1 << 16];
  // Reads in 64 KiB pieces at explicit offsets; a piece that is not full ends the file. 100000
  // bytes take reads of 65536 and 34464, while exactly 65536 bytes take a second read that returns
  // 0.
  for (std::uint64_t at = 0;;) {
    auto n = file->read_at(at, buf);
    if (!n) {
      // Here the name to strip is the opened file's own `real_path`, not the path that was asked
      // for.
      std::string why = n.error();
      if (const std::string named = file->real_path().string() + ": "; why.starts_with(named))
        why.erase(0, named.size());
      return fail(prefix + why);
    }
    text.append(reinterpret_cast<const char*>(buf), *n);
    at += *n;
    if (*n < sizeof buf) break;
  }
  // Checked on the whole text, not on each piece, since a character may straddle two reads.
  if (!utf8_valid(text)) return fail(prefix + "stream did not contain valid UTF-8");
  return text;
}

Result<> save_bytes_to_file(const framework::AppHandle& app, const std::string& path,
                            const std::vector<std::uint8_t>& contents) {
  // Unlike `read_text_file`, errors go back without a prefix.
  auto permitted = permitted_user_path(app, path);
  if (!permitted) return fail(permitted.error());
  // Written beside the target and renamed over it, so a crash never leaves half a file; its
  // folder reached with no link on the way, as the check saw it.
  auto done = platform::replace_file_beneath(
      "/", *permitted, std::as_bytes(std::span(contents.data(), contents.size())));
  if (!done) return fail(done.error().code.message());
  return {};
}

void update_action_mode(AppState& state, bool is_action_mode) {
  framework::log_info(kRootTarget, std::string("🔄 ACTION_MODE: Updating backend action mode to: ") +
                                       (is_action_mode ? "true" : "false"));
  // Relaxed is enough for the flag itself, but it orders no other memory: a reader must not take
  // it as a sign that other data is ready.
  state.action_mode.store(is_action_mode, std::memory_order_relaxed);
}

void reload_all_windows(const framework::AppHandle& app) {
  framework::log_info(kRootTarget,
                      "🔄 RELOAD_WINDOWS: Attempting to reload all application windows");
  // One list serves both the count and the loop, so the numbers logged agree with the windows
  // visited.
  const auto windows = app.windows();
  const std::string count = std::to_string(windows.size());
  framework::log_info(kRootTarget, "🔄 RELOAD_WINDOWS: Found " + count + " windows to reload");
  for (const auto& window : windows) {
    framework::log_info(kRootTarget, "🔄 RELOAD_WINDOWS: Reloading window: " + window.label());
    // A window that refuses the script is logged and the loop goes on to the next. Success means
    // only that the script was handed over, not that the page has loaded again.
    if (auto done = window.eval("window.location.reload();"); !done) {
      framework::log_error(kRootTarget, "🔄 RELOAD_WINDOWS: ❌ Failed to reload window " +
                                            window.label() + ": " + done.error());
    } else {
      framework::log_info(
          kRootTarget,
          "🔄 RELOAD_WINDOWS: ✅ Successfully triggered reload for window: " + window.label());
    }
  }
  framework::log_info(kRootTarget,
                      "🔄 RELOAD_WINDOWS: ✅ Reload triggered for all " + count + " windows");
}

// Replaces any earlier source. An empty one makes `get_mouse_position` fail until another is set.
void set_pointer_position_source(const framework::AppHandle& app, PointerPositionSource source) {
  auto& held = pointer_source(app);
  std::lock_guard lock(held.mu);
  held.source = std::move(source);
}

Result<Json> get_mouse_position(const framework::AppHandle& app) {
  PointerPositionSource source;
  {
    auto& held = pointer_source(app);
    std::lock_guard lock(held.mu);
    // Copied under the lock and called after it is released, so a slow source holds up nobody and
    // one that sets a new source does not deadlock.
    source = held.source;
  }
  std::optional<platform::Point> at = source ? source() : std::nullopt;
  // No source set and a source without an answer give the same error.
  if (!at) return fail("Failed to get cursor position");
  // The order x, then y is the `[number, number]` the command table declares.
  return Json::array({at->x, at->y});
}

void show_context_save_bubble() {
  write_positioning_log("SHOW_CONTEXT_BUBBLE: disabled by feature flag");
}

// ------------------------------------------------------------------ handlers

namespace commands {

using framework::Request;
using framework::Runs;

namespace {

Result<> write_frontend_log(Request&, std::string content) {
  return append_frontend_log(content);
}

// Shares its name with the function that does the work, so the `lib::` below is needed: without it
// the name would find this handler first. The other handlers named like their bodies do the same.
Result<Json> read_text_file(Request& request, std::string path) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  auto text = lib::read_text_file(**app, path);
  if (!text) return fail(std::move(text.error()));
  return Json(std::move(*text));
}

Result<> save_bytes_to_file(Request& request, std::string path,
                            std::vector<std::uint8_t> contents) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return lib::save_bytes_to_file(**app, path, contents);
}

Result<> update_action_mode(Request& request, bool is_action_mode) {
  auto state = framework::state<AppState>(request);
  // The handler fails here, before anything is logged or changed, when the state cannot be had.
  if (!state) return fail(std::move(state.error()));
  lib::update_action_mode(**state, is_action_mode);
  return {};
}

Result<> reload_all_windows(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  lib::reload_all_windows(**app);
  return {};
}

Result<Json> get_mouse_position(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return lib::get_mouse_position(**app);
}

// The unnamed parameters are unused, yet they stay because the command table names four arguments
// for them.
Result<> show_context_save_bubble(Request& request, std::string, double, double,
                                  std::optional<bool>) {
  if (auto state = framework::state<AppState>(request); !state) return fail(state.error());
  lib::show_context_save_bubble();
  return {};
}

// The bubble is switched off: these answer and do nothing.
Result<> hide_context_save_bubble(Request&) {
  return {};
}

Result<> resize_context_bubble_dynamic(Request&, std::uint32_t, std::uint32_t) {
  return {};
}

Result<> start_context_bubble_timer(Request& request) {
  // The state is not used; it is only required, so the command still fails without it.
  if (auto state = framework::state<AppState>(request); !state) return fail(state.error());
  return {};
}

Result<> stop_context_bubble_timer(Request& request) {
  if (auto state = framework::state<AppState>(request); !state) return fail(state.error());
  return {};
}

Result<> clear_webview_data(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return lib::clear_webview_data(**app);
}

Result<> auto_grant_microphone_permission(Request& request) {
  auto app = framework::app_of(request);
  if (!app) return fail(std::move(app.error()));
  return apply_microphone_permission(**app);
}

using framework::command;

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    command<&write_frontend_log>              ("write_frontend_log",               Runs::Task,   {"content"}),
    command<&clear_webview_data>              ("clear_webview_data",               Runs::Task),
    command<&auto_grant_microphone_permission>("auto_grant_microphone_permission", Runs::Task),
    command<&read_text_file>                  ("read_text_file",                   Runs::Task,   {"path"}, "string"),
    command<&reload_all_windows>              ("reload_all_windows",               Runs::Task),
    command<&save_bytes_to_file>              ("save_bytes_to_file",               Runs::Inside, {"path", "contents"}),
    command<&update_action_mode>              ("update_action_mode",               Runs::Task,   {"isActionMode"}),
    command<&get_mouse_position>              ("get_mouse_position",               Runs::Task,   {},       "[number, number]"),
    command<&hide_context_save_bubble>        ("hide_context_save_bubble",         Runs::Task),
    command<&resize_context_bubble_dynamic>   ("resize_context_bubble_dynamic",    Runs::Task,   {"width", "height"}),
    command<&show_context_save_bubble>        ("show_context_save_bubble",         Runs::Task,   {"content", "x", "y", "isSelection"}),
    command<&start_context_bubble_timer>      ("start_context_bubble_timer",       Runs::Task),
    command<&stop_context_bubble_timer>       ("stop_context_bubble_timer",        Runs::Task),
};
// clang-format on

}  // namespace

}  // namespace commands

// The span points into a constant table that lives as long as the program. In each row the
// argument names follow the handler's parameters after the request, in order, so a changed
// signature needs its row changed too; `isActionMode` is the page's spelling of `is_action_mode`.
// `save_bytes_to_file` is the one row marked `Runs::Inside`.
std::span<const framework::CommandSpec> root_commands() {
  return commands::kCommands;
}

}  // namespace tarvex::lib
