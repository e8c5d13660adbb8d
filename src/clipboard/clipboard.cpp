// The clipboard module's operations behind its commands.
#include "clipboard/clipboard.hpp"

#include <thread>

#include "platform/input.hpp"

namespace tarvex::clipboard {

namespace {

constexpr const char* kBusy = "The clipboard is held by another application";

// Opens with retries; null with the busy text when every attempt failed.
Result<std::unique_ptr<platform::ClipboardSession>> open_with_retries(platform::Clipboard& board,
                                                                      const Sleeper& sleep) {
  for (int attempt = 1;; ++attempt) {
    if (auto session = board.open(0)) return session;
    if (attempt == kTextAttempts) return fail(kBusy);
    if (sleep)
      sleep(kTextRetryPause);
    else
      std::this_thread::sleep_for(kTextRetryPause);
  }
}

}  // namespace

Result<> start_clipboard_monitoring(const framework::AppHandle& app) {
  auto board = app.platform().clipboard();
  if (!board) return {};
  auto input = app.platform().input();
  MonitorPorts ports;
  ports.clipboard = std::move(board);
  ports.cursor = [input]() -> std::optional<platform::Point> {
    if (!input) return std::nullopt;
    return input->cursor_position();
  };
  // The monitor holds the application weakly: a step that outlives it must not be the one that
  // ends it, on one of its own threads.
  const framework::WeakApp weak(app);
  ports.emit = [weak](const Json& payload) {
    auto app = weak.lock();
    if (app && app->window("main")) (void)app->emit_to("main", "clipboard-changed", payload);
  };
  monitor_slot().start(app.runtime(), std::move(ports), app.core());
  return {};
}

Result<> stop_clipboard_monitoring() {
  monitor_slot().stop();
  return {};
}

Result<std::string> get_clipboard_text(platform::Clipboard& board, const Sleeper& sleep) {
  auto session = open_with_retries(board, sleep);
  if (!session) return fail(session.error());
  auto block = (*session)->get(platform::kCfUnicodeText);
  if (!block) return fail("The clipboard holds no text");
  return platform::text_of_unicode_block(*block);
}

Result<> set_clipboard_text(platform::Clipboard& board, const std::string& text,
                            const Sleeper& sleep) {
  auto session = open_with_retries(board, sleep);
  if (!session) return fail(session.error());
  if (!(*session)->empty() ||
      !(*session)->set(platform::kCfUnicodeText, platform::unicode_text_block(text)))
    return fail("Could not place the specified text to the clipboard");
  return {};
}

}  // namespace tarvex::clipboard
