// The paste into the target window.
#include "automation/paste.hpp"

#include <thread>

#include "automation/selection.hpp"
#include "clipboard/monitor.hpp"
#include "clipboard/transaction.hpp"
#include "framework/log.hpp"
#include "platform/utf16.hpp"
#include "platform_clipboard/clipboard_image.hpp"
#include "platform_clipboard/clipboard_write.hpp"
#include "window_manager/window_info.hpp"

namespace tarvex::automation {

namespace {

namespace pc = platform_clipboard;
using framework::log_error;
using framework::log_info;
using framework::log_warn;

// Keeps the monitor paused and the transaction lock held until released, on whatever thread.
struct Transaction {
  clipboard::TransactionLock::Hold hold;
  clipboard::MonitorPause paused;
  bool open = true;
  void end() {
    if (!open) return;
    open = false;
    clipboard::monitor_slot().resume(paused);
    hold.release();
  }
  ~Transaction() { end(); }
};

std::shared_ptr<Transaction> begin() {
  auto t = std::make_shared<Transaction>();
  t->hold = clipboard::transaction_lock().acquire();
  t->paused = clipboard::monitor_slot().pause();
  return t;
}

pc::ImageClipboardOptions image_options(const Desk& desk) {
  return {.sleep = [sleep = desk.sleep](std::chrono::milliseconds d) { sleep(d); }};
}

bool is_own_window(const platform::NativeWindows& windows, platform::NativeWindow window) {
  const auto pid = windows.window_process_id(window);
  return pid != 0 && pid == windows.current_process_id();
}

std::optional<pc::TargetWindow> target_window(const platform::NativeWindows& windows) {
  auto fg = windows.foreground();
  if (!fg) return std::nullopt;
  return pc::TargetWindow{platform::utf8_from_utf16(windows.window_text(*fg, 512)),
                          platform::utf8_from_utf16(windows.class_name(*fg, 256).value_or(u""))};
}

Result<> write_plain(const Desk& desk, const std::string& text) {
  auto written = desk.clipboard->write(platform::ClipboardContent{.text = text});
  if (!written) return fail("Failed to set clipboard text: " + written.error());
  return {};
}

// The key chord on a thread of its own, as input simulation runs; its failure fails the paste.
Result<> run_input_simulation(const Desk& desk, const std::string& name) {
  Result<> outcome = fail(name + " thread panicked");
  try {
    std::thread keys([&] { outcome = send_ctrl_chord(desk, 'v'); });
    keys.join();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  if (!outcome) return fail("Failed to simulate " + name + ": " + outcome.error());
  return {};
}

// The remembered window still exists and still shows what it showed (a closed window's handle may
// be another window's by now).
bool target_still_there(const platform::NativeWindows& windows, const PasteTarget& target) {
  if (!windows.is_window(target.hwnd)) return false;
  auto key = window_manager::window_key_for_handle(windows, target.hwnd);
  return key && *key == target.key;
}

// Right before the key: the window in front is still the one that passed the check, and the
// remembered one is still there (our own window in front passes only beside it).
Result<> recheck(const Desk& desk, const TargetStore& targets, const PasteTarget& passed) {
  auto now = foreground_target(*desk.windows);
  if (!now) return fail(std::move(now.error()));
  const std::optional<PasteTarget> stored = targets.load ? targets.load() : std::nullopt;
  if (!stored || !target_still_there(*desk.windows, *stored))
    return fail(std::string(kFocusChanged));
  if (*now == passed || is_own_window(*desk.windows, now->hwnd)) return {};
  return fail(std::string(kFocusChanged));
}

// A paste whose text never reached the window: the user's clipboard goes back at once.
void undo_now(const Desk& desk, const clipboard::ClipboardSnapshot& saved, std::uint64_t ours) {
  auto r = clipboard::restore_clipboard_if_unchanged(*desk.clipboard, saved, ours, desk.sleep);
  if (!r) log_warn(kTarget, "PASTE_DEBUG: Failed to restore clipboard: " + r.error());
}

// After the answer: the user's clipboard back unless someone copied since, then the lock goes.
void restore_later(const Desk& desk, std::shared_ptr<Transaction> transaction,
                   std::optional<clipboard::ClipboardSnapshot> saved, std::uint64_t ours) {
  auto board = desk.clipboard;
  auto sleep = desk.sleep;
  desk.runtime->after(kRestoreDelay, [board, sleep, transaction, saved = std::move(saved), ours] {
    if (saved) {
      auto r = clipboard::restore_clipboard_if_unchanged(*board, *saved, ours, sleep);
      if (!r)
        log_warn(kTarget, "PASTE_DEBUG: Failed to restore clipboard: " + r.error());
      else if (!*r)
        log_info(kTarget, "PASTE_DEBUG: Clipboard changed since the paste; kept");
    }
    transaction->end();
  });
}

// Multi-line text into a console would run each line as a command.
Result<> check_terminal_text(const Desk& desk, const PasteTarget& target, const std::string& text) {
  auto cls = desk.windows->class_name(target.hwnd, 256);
  if (cls && is_terminal_class(*cls) && text.find('\n') != std::string::npos)
    return fail("Multi-line text is not pasted into a console: each line would run as a command");
  return {};
}

}  // namespace

Result<PasteTarget> foreground_target(const platform::NativeWindows& windows) {
  auto fg = windows.foreground();
  if (!fg) return fail("No foreground window found");
  auto key = window_manager::window_key_for_handle(windows, *fg);
  if (!key) return fail("No foreground window found");
  return PasteTarget{*fg, std::move(*key)};
}

Result<PasteTarget> verify_paste_target_focus(const Desk& desk, const TargetStore& targets) {
  auto first = foreground_target(*desk.windows);
  if (!first) return fail(std::move(first.error()));
  const std::optional<PasteTarget> stored = targets.load ? targets.load() : std::nullopt;
  if (!stored) return fail(std::string(kNoTarget));
  // A window that is gone takes no paste: Ctrl+V would land in whatever has the focus now.
  if (!target_still_there(*desk.windows, *stored)) return fail(std::string(kFocusChanged));
  auto passes = [&](const PasteTarget& seen) {
    return seen == *stored || is_own_window(*desk.windows, seen.hwnd);
  };
  PasteTarget passed = *first;
  if (!passes(*first)) {
    desk.sleep(kFocusRecheckDelay);
    auto second = foreground_target(*desk.windows);
    if (!second) return fail(std::move(second.error()));
    if (!passes(*second)) return fail(std::string(kFocusChanged));
    passed = *second;
  }
  // Our own window in front keeps the remembered target for the next paste.
  if (!is_own_window(*desk.windows, passed.hwnd) && targets.store) targets.store(passed);
  return passed;
}

Result<> set_paste_clipboard(const Desk& desk, const std::string& text) {
  if (pc::prefers_plain_text(text, target_window(*desk.windows))) {
    std::string plain = pc::to_plain_paste_text(text);
    log_info(kTarget, "PASTE_DEBUG: Using plain-text clipboard for TSV/Excel (" +
                          std::to_string(plain.size()) + " chars)");
    return write_plain(desk, plain);
  }
  auto formatted = pc::set_formatted_clipboard(*desk.clipboard, text);
  if (formatted) {
    log_info(kTarget, "PASTE_DEBUG: Successfully set RTF+HTML+Text on clipboard");
    return {};
  }
  log_error(kTarget, "PASTE_DEBUG: Formatted clipboard failed: " + formatted.error());
  return write_plain(desk, text);
}

Result<> paste_text_to_active_window(const Desk& desk, const TargetStore& targets,
                                     const std::string& text) {
  auto transaction = begin();
  auto target = verify_paste_target_focus(desk, targets);
  if (!target) return fail(std::move(target.error()));
  if (auto r = check_terminal_text(desk, *target, text); !r) return r;
  auto saved = clipboard::save_clipboard(*desk.clipboard, desk.sleep);
  if (!saved) log_warn(kTarget, "PASTE_DEBUG: clipboard not saved: " + saved.error());
  log_info(kTarget, "PASTE_DEBUG: Starting paste operation for text (" +
                        std::to_string(text.size()) + " chars)");
  if (auto r = set_paste_clipboard(desk, text); !r) return r;
  const std::uint64_t ours = desk.clipboard->sequence();
  desk.sleep(kBeforePasteKey);
  if (auto r = recheck(desk, targets, *target); !r) {
    if (saved) undo_now(desk, *saved, ours);
    return r;
  }
  // A failed key leaves the text on the clipboard for the user to paste by hand.
  if (auto r = run_input_simulation(desk, "paste"); !r) return r;
  desk.sleep(kAfterPasteKey);
  log_info(kTarget, "PASTE_DEBUG: Paste keystroke complete — returning to UI");
  restore_later(desk, std::move(transaction),
                saved ? std::optional(std::move(*saved)) : std::nullopt, ours);
  return {};
}

Result<> paste_image_then_text_to_active_window(const Desk& desk, const TargetStore& targets,
                                                const std::string& image_base64,
                                                const std::string& text) {
  auto transaction = begin();
  auto target = verify_paste_target_focus(desk, targets);
  if (!target) return fail(std::move(target.error()));
  if (auto r = check_terminal_text(desk, *target, text); !r) return r;
  auto png = decode_base64_png(image_base64);
  if (!png) return fail(std::move(png.error()));
  auto saved = clipboard::save_clipboard(*desk.clipboard, desk.sleep);
  if (!saved) log_warn(kTarget, "PASTE_DEBUG: clipboard not saved: " + saved.error());
  if (auto r = pc::set_png_clipboard(*desk.clipboard, *png, image_options(desk)); !r) return r;
  std::uint64_t ours = desk.clipboard->sequence();
  desk.sleep(kBeforePasteKey);
  if (auto r = recheck(desk, targets, *target); !r) {
    if (saved) undo_now(desk, *saved, ours);
    return r;
  }
  if (auto r = run_input_simulation(desk, "image paste"); !r) return r;
  desk.sleep(kBetweenImageAndText);
  if (auto r = set_paste_clipboard(desk, text); !r) return r;
  ours = desk.clipboard->sequence();
  desk.sleep(kBeforePasteKey);
  if (auto r = recheck(desk, targets, *target); !r) return r;  // the image went in: the text stays
  if (auto r = run_input_simulation(desk, "text paste"); !r) return r;
  desk.sleep(kAfterPasteKey);
  restore_later(desk, std::move(transaction),
                saved ? std::optional(std::move(*saved)) : std::nullopt, ours);
  return {};
}

Result<> copy_text_for_paste(const Desk& desk, const std::string& text) {
  auto transaction = begin();
  return set_paste_clipboard(desk, text);
}

Result<> copy_image_to_clipboard(const Desk& desk, const std::string& image_base64) {
  auto transaction = begin();
  auto png = decode_base64_png(image_base64);
  if (!png) return fail(std::move(png.error()));
  if (auto r = pc::set_png_clipboard(*desk.clipboard, *png, image_options(desk)); !r) return r;
  // The copy is the user's to keep: released now, but unreported for a while.
  clipboard::monitor_slot().pause_for(*desk.runtime, kImageCopyPause);
  return {};
}

}  // namespace tarvex::automation
