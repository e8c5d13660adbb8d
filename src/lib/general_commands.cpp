// The module root's own commands: bodies, and the handlers that take their arguments.
#include "lib/general_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "framework/plugins/dialog.hpp"
#include "lib/command_args.hpp"
#include "lib/command_table.hpp"
#include "lib/logs.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::lib {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(int err) {
  return std::error_code(err ? err : EIO, std::generic_category()).message();
}

// Whether `path` lies strictly below `folder`; both already resolved.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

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
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= n) return false;
    for (std::size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    p += n + 1;
  }
  return true;
}

std::mutex g_pointer_mu;
PointerPositionSource g_pointer;

}  // namespace

Result<fs::path> permitted_user_path(const framework::AppHandle& app, const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec || path.empty()) return fail(kPathNotPermitted);
  if (framework::was_picked_in_dialog(app, absolute)) return absolute;
  auto resolved = framework::resolve_user_path(absolute);
  if (!resolved) return fail(kPathNotPermitted);
  const std::string& identifier = app.context().identifier;
  for (auto folder : {platform::app_data_dir(identifier), platform::app_local_data_dir(identifier),
                      platform::log_dir(identifier)}) {
    if (!folder) continue;
    auto root = framework::resolve_user_path(*folder);
    if (root && lies_inside(*resolved, *root)) return absolute;
  }
  return fail(kPathNotPermitted);
}

Result<std::string> read_text_file(const framework::AppHandle& app, const std::string& path) {
  const std::string prefix = "Failed to read file: ";
  auto permitted = permitted_user_path(app, path);
  if (!permitted) return fail(prefix + permitted.error());
  errno = 0;
  std::FILE* f = std::fopen(permitted->c_str(), "rb");
  if (!f) return fail(prefix + system_error_text(errno));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return fail(prefix + system_error_text(err));
  if (!utf8_valid(text)) return fail(prefix + "stream did not contain valid UTF-8");
  return text;
}

Result<> save_bytes_to_file(const framework::AppHandle& app, const std::string& path,
                            const std::vector<std::uint8_t>& contents) {
  auto permitted = permitted_user_path(app, path);
  if (!permitted) return fail(permitted.error());
  const fs::path target = *permitted;
  // Written beside the target and renamed over it, so a crash never leaves half a file.
  auto done = platform::replace_file(*permitted,
                                     std::as_bytes(std::span(contents.data(), contents.size())));
  if (!done) return fail(done.error().code.message());
  return {};
}

void update_action_mode(AppState& state, bool is_action_mode) {
  framework::log_info(kRootTarget, std::string("🔄 ACTION_MODE: Updating backend action mode to: ") +
                                       (is_action_mode ? "true" : "false"));
  state.action_mode.store(is_action_mode, std::memory_order_relaxed);
}

void reload_all_windows(const framework::AppHandle& app) {
  framework::log_info(kRootTarget,
                      "🔄 RELOAD_WINDOWS: Attempting to reload all application windows");
  const auto windows = app.windows();
  const std::string count = std::to_string(windows.size());
  framework::log_info(kRootTarget, "🔄 RELOAD_WINDOWS: Found " + count + " windows to reload");
  for (const auto& window : windows) {
    framework::log_info(kRootTarget, "🔄 RELOAD_WINDOWS: Reloading window: " + window.label());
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

void set_pointer_position_source(PointerPositionSource source) {
  std::lock_guard lock(g_pointer_mu);
  g_pointer = std::move(source);
}

Result<Json> get_mouse_position() {
  PointerPositionSource source;
  {
    std::lock_guard lock(g_pointer_mu);
    source = g_pointer;
  }
  std::optional<platform::Point> at = source ? source() : std::nullopt;
  if (!at) return fail("Failed to get cursor position");
  return Json::array({at->x, at->y});
}

void show_context_save_bubble() {
  write_positioning_log("SHOW_CONTEXT_BUBBLE: disabled by feature flag");
}

// ------------------------------------------------------------------ handlers

namespace commands {

using framework::Request;

void write_frontend_log(Request& request) {
  auto args = cmd::take<std::string>(request, "content");
  if (!args) return;
  cmd::answer(request, append_frontend_log(std::get<0>(*args)));
}

void read_text_file(Request& request) {
  auto args = cmd::take<std::string>(request, "path");
  if (!args) return;
  const auto* app = cmd::app(request);
  if (!app) return;
  auto text = lib::read_text_file(*app, std::get<0>(*args));
  if (!text) return cmd::answer(request, Result<Json>(std::unexpected(std::move(text.error()))));
  cmd::answer(request, Result<Json>(Json(std::move(*text))));
}

void save_bytes_to_file(Request& request) {
  auto args = cmd::take<std::string, std::vector<std::uint8_t>>(request, "path", "contents");
  if (!args) return;
  const auto* app = cmd::app(request);
  if (!app) return;
  cmd::answer(request, lib::save_bytes_to_file(*app, std::get<0>(*args), std::get<1>(*args)));
}

void update_action_mode(Request& request) {
  auto args = cmd::take<bool>(request, "isActionMode");
  if (!args) return;
  AppState* state = cmd::app_state(request);
  if (!state) return;
  lib::update_action_mode(*state, std::get<0>(*args));
  request.responder.resolve(nullptr);
}

void reload_all_windows(Request& request) {
  const auto* app = cmd::app(request);
  if (!app) return;
  lib::reload_all_windows(*app);
  request.responder.resolve(nullptr);
}

void get_mouse_position(Request& request) {
  cmd::answer(request, lib::get_mouse_position());
}

void show_context_save_bubble(Request& request) {
  if (!cmd::take<std::string, double, double, std::optional<bool>>(request, "content", "x", "y",
                                                                   "isSelection")) {
    return;
  }
  if (!cmd::app_state(request)) return;
  lib::show_context_save_bubble();
  request.responder.resolve(nullptr);
}

// The bubble is switched off: these answer and do nothing.
void hide_context_save_bubble(Request& request) {
  request.responder.resolve(nullptr);
}

void resize_context_bubble_dynamic(Request& request) {
  if (!cmd::take<std::uint32_t, std::uint32_t>(request, "width", "height")) return;
  request.responder.resolve(nullptr);
}

void start_context_bubble_timer(Request& request) {
  if (!cmd::app_state(request)) return;
  request.responder.resolve(nullptr);
}

void stop_context_bubble_timer(Request& request) {
  if (!cmd::app_state(request)) return;
  request.responder.resolve(nullptr);
}

}  // namespace commands

}  // namespace tarvex::lib
