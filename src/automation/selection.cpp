// The selection capture.
#include "automation/selection.hpp"

#include "automation/uia.hpp"
#include "clipboard/monitor.hpp"
#include "framework/log.hpp"
#include "platform/utf16.hpp"
#include "platform_clipboard/clipboard_read.hpp"
#include "platform_clipboard/html_markdown.hpp"

namespace tarvex::automation {

namespace {

namespace pc = platform_clipboard;
using framework::log_debug;
constexpr std::size_t kTitleUnits = 512;

void note(const std::string& message) {
  log_debug(kTarget, message);
}

std::string size_text(std::size_t bytes) {
  return std::to_string(bytes);
}

}  // namespace

Result<> send_ctrl_chord(const Desk& desk, char letter) {
  using platform::KeyInput;
  // Takes lowercase letters only: 'c' gives kA + 2, while a capital would land on some other key.
  const auto key = static_cast<std::uint16_t>(platform::vk::kA + (letter - 'a'));
  // If Control does not go down, the chord ends here and no letter is sent on its own.
  if (auto r = desk.input->send({KeyInput{.vk = platform::vk::kControl, .down = true}}); !r)
    return r;
  desk.sleep(kKeyGap);
  // Down and up go in one send, so the letter is not held across the gap.
  auto pressed =
      desk.input->send({KeyInput{.vk = key, .down = true}, KeyInput{.vk = key, .down = false}});
  desk.sleep(kKeyGap);
  // Control comes up even when the letter failed, so no key stays held.
  auto released = desk.input->send({KeyInput{.vk = platform::vk::kControl, .down = false}});
  // When both sends fail, the letter's error is the one reported.
  if (!pressed) return pressed;
  return released;
}

// Copies the selection with Ctrl+C and leaves the result on the clipboard, so the caller must hold
// the transaction lock and a snapshot. An empty string means nothing was captured; an error comes
// only from the missing window, before any key is sent. The caller relies on that to skip the
// restore.
Result<std::string> capture_selection_by_copy(const Desk& desk) {
  // Read before the keys, as the text the later read is compared with. An unreadable or textless
  // clipboard counts as empty.
  const std::string old_text = pc::read_unicode_clipboard(*desk.clipboard).value_or("");
  auto foreground = desk.windows->foreground();
  if (!foreground) return fail("No active window found");
  const std::string title =
      platform::utf8_from_utf16(desk.windows->window_text(*foreground, kTitleUnits));
  const std::u16string cls = desk.windows->class_name(*foreground, 256).value_or(u"");
  const bool excel = pc::is_excel_target(title, platform::utf8_from_utf16(cls));
  note("🎯 PLATFORM_CLIPBOARD: Starting Ctrl+C simulation fallback");
  // Lengths only: the clipboard and the selection may hold secrets.
  note("🎯 PLATFORM_CLIPBOARD: Old clipboard: " + size_text(old_text.size()) + " bytes");
  note(std::string("🎯 PLATFORM_CLIPBOARD: Foreground window: (excel=") +
       (excel ? "true" : "false") + ")");
  if (is_terminal_class(cls)) {
    note("🎯 PLATFORM_CLIPBOARD: Console in front: no Ctrl+C, UI Automation decides");
    return std::string();
  }
  note("🎯 PLATFORM_CLIPBOARD: Executing Ctrl+C...");
  // A failed chord is only noted. The comparison below decides, and an unchanged clipboard ends as
  // nothing captured.
  if (auto keys = send_ctrl_chord(desk, 'c'); !keys)
    note("🎯 PLATFORM_CLIPBOARD: ❌ Failed to simulate Ctrl+C: " + keys.error());
  else
    note("🎯 PLATFORM_CLIPBOARD: Ctrl+C completed");
  // The other application answers the keys in its own time; reading at once could still find the
  // old text.
  desk.sleep(kCopyWait);
  const std::string new_text = pc::read_unicode_clipboard(*desk.clipboard).value_or("");
  note("🎯 PLATFORM_CLIPBOARD: New clipboard: " + size_text(new_text.size()) + " bytes");
  // Only a change of text proves a copy. If the clipboard already held "abc" and "abc" is
  // selected, this returns empty and the caller turns to UI Automation.
  if (new_text == old_text || pc::is_blank(new_text)) {
    note("🎯 PLATFORM_CLIPBOARD: ❌ Fallback failed - no text captured (old: " +
         size_text(old_text.size()) + ", new: " + size_text(new_text.size()) + ")");
    return std::string();
  }
  const bool table_like = pc::looks_like_tsv(new_text);
  const std::string html = pc::read_html_clipboard(*desk.clipboard).value_or("");
  const bool has_html = !pc::is_blank(html);
  // Excel gives TSV even when HTML is present. Elsewhere HTML wins: a table copied with both tabs
  // and HTML becomes markdown, and the same text without HTML becomes TSV.
  if (excel || (table_like && !has_html)) {
    std::string tsv = pc::normalize_tsv_text(new_text);
    note("🎯 PLATFORM_CLIPBOARD: ✅ Fallback success - captured " + size_text(new_text.size()) +
         " chars (returning " + size_text(tsv.size()) + " chars TSV, excel=" +
         (excel ? "true" : "false") + ", table_like=" + (table_like ? "true" : "false") + ")");
    return tsv;
  }
  if (has_html) {
    std::string markdown = pc::html_to_markdown(html);
    // HTML that converts to nothing visible falls through to the plain text instead of returning
    // blanks.
    if (!pc::is_blank(markdown)) {
      note("🎯 PLATFORM_CLIPBOARD: ✅ Fallback success - captured " + size_text(new_text.size()) +
           " chars (returning " + size_text(markdown.size()) + " chars markdown)");
      return markdown;
    }
  }
  note("🎯 PLATFORM_CLIPBOARD: ✅ Fallback success - captured " + size_text(new_text.size()) +
       " chars (returning plain text)");
  return new_text;
}

Result<std::string> capture_selected_text(const Desk& desk) {
  auto hold = clipboard::transaction_lock().acquire();
  const clipboard::MonitorPause paused = clipboard::monitor_slot().pause();
  // Declared after hold, so it is destroyed first: on each return the monitor resumes while the
  // transaction lock is still held.
  struct Resume {
    clipboard::MonitorPause paused;
    ~Resume() { clipboard::monitor_slot().resume(paused); }
  } resume{paused};

  // Asked before the snapshot and the keys, so the clipboard is not touched. The answer is a
  // success with empty text, the same as for no selection.
  if (desk.uia && focus_is_password(*desk.uia)) {
    note("🎯 CLIPBOARD: focus in a password field: nothing captured");
    return std::string();
  }
  // Without a snapshot (the clipboard stayed busy) nothing can be put back, so nothing is taken.
  auto saved = clipboard::save_clipboard(*desk.clipboard, desk.sleep);
  if (!saved) return fail(std::move(saved.error()));

  auto copied = capture_selection_by_copy(desk);
  if (!copied) return fail(std::move(copied.error()));  // nothing was sent: nothing to put back
  std::string result;
  if (!pc::is_blank(*copied)) {
    note("🎯 CLIPBOARD: ✅ Ctrl+C markdown capture succeeded (" + size_text(copied->size()) +
         " chars)");
    result = std::move(*copied);
  } else {
    // A failed or absent UI Automation counts as nothing selected, not as an error.
    result = desk.uia ? detect_selected_text_uia(*desk.uia).value_or("") : std::string();
    if (!pc::is_blank(result)) {
      note("🎯 CLIPBOARD: ✅ UIA fallback captured " + size_text(result.size()) + " characters");
    } else {
      note("🎯 CLIPBOARD: ❌ Both Ctrl+C markdown and UIA fallback failed");
      result.clear();  // only blanks selected counts as nothing
    }
  }
  // Whatever the copy wrote is ours to undo.
  auto restored = clipboard::restore_clipboard_if_unchanged(*desk.clipboard, *saved,
                                                            desk.clipboard->sequence(), desk.sleep);
  // A failed restore is reported in place of the captured text. A restore skipped because the
  // clipboard had changed is not a failure, and the text is still returned.
  if (!restored) return fail(std::move(restored.error()));
  return result;
}

// For callers that hold only the application. It blocks the calling thread through the key gaps
// and the copy wait, so it belongs on a thread that may sleep.
Result<std::string> capture_selected_text(const framework::AppHandle& app) {
  auto desk = desk_of(app);
  if (!desk) return fail(std::move(desk.error()));
  return capture_selected_text(*desk);
}

}  // namespace tarvex::automation
