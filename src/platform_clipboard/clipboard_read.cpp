// Reading what other applications left on the clipboard.
#include "platform_clipboard/clipboard_read.hpp"

#include "platform_clipboard/html_markdown.hpp"

namespace tarvex::platform_clipboard {

using platform::Clipboard;
using platform::ClipboardSession;

namespace {

// Turns what is on the clipboard into one string: the HTML fragment, the Unicode text, or the
// better of the two. The single-format readers pass every failure on to the caller. The best read
// and the monitor read share copy_out and best_of, which report only a failed open and otherwise
// fall back from HTML to text.
constexpr const char* kOpenFailed = "Failed to open clipboard";

Result<std::string> html_of(Clipboard& board, const ClipboardSession& s) {
  auto id = board.register_format(platform::kHtmlFormat);
  if (id == 0) return fail("Failed to register HTML clipboard format");
  if (!s.available(id)) return "";
  auto block = s.get(id);
  if (!block) return fail("Failed to read HTML clipboard data");
  std::string data(block->begin(), block->end());
  // The block may be larger than the data in it, so whatever follows the first zero byte is
  // dropped.
  if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
  return platform::html_format_fragment(platform::valid_utf8(data));
}

Result<std::string> text_of(const ClipboardSession& s) {
  if (!s.available(platform::kCfUnicodeText)) return "";
  auto block = s.get(platform::kCfUnicodeText);
  if (!block) return fail("Failed to get clipboard data");
  return platform::text_of_unicode_block(*block);
}

// Text and HTML are copied out while the clipboard is open; converting waits until it is closed,
// so other applications are not kept waiting.
struct Copied {
  std::string text;
  std::string html;
  bool excluded = false;
};

Result<Copied> copy_out(Clipboard& board, bool check_exclusion) {
  auto session = board.open(0);
  if (!session) return fail(kOpenFailed);
  Copied out;
  // Tested before anything is read and in the same session, so marker and content belong to one
  // copy and marked text never gets into `out`.
  if (check_exclusion && excluded_from_monitoring(board, **session)) {
    out.excluded = true;
    return out;
  }
  // A format that can't be read counts as absent, so the other one can still be used.
  out.text = text_of(**session).value_or("");
  out.html = html_of(board, **session).value_or("");
  return out;
}

std::string best_of(const Copied& copied) {
  if (!is_blank(copied.html)) {
    std::string markdown = html_to_markdown(copied.html);
    // Markup without content, such as an empty span in a div, converts to nothing, and the text is
    // used instead.
    if (!is_blank(markdown)) return markdown;
  }
  if (looks_like_tsv(copied.text)) return normalize_tsv_text(copied.text);
  return copied.text;
}

}  // namespace

Result<std::string> read_html_clipboard(Clipboard& board) {
  auto session = board.open(0);
  if (!session) return fail(kOpenFailed);
  return html_of(board, **session);
}

Result<std::string> read_unicode_clipboard(Clipboard& board) {
  auto session = board.open(0);
  if (!session) return fail(kOpenFailed);
  return text_of(**session);
}

std::string read_clipboard_best(Clipboard& board) {
  auto copied = copy_out(board, false);
  return copied ? best_of(*copied) : "";
}

bool excluded_from_monitoring(Clipboard& board, const ClipboardSession& s) {
  // For these two formats presence alone excludes; their data is never read.
  for (auto name : {platform::kExcludeFromMonitorFormat, platform::kViewerIgnoreFormat})
    if (auto id = board.register_format(name); id != 0 && s.available(id)) return true;
  if (auto id = board.register_format(platform::kCanIncludeInHistoryFormat);
      id != 0 && s.available(id)) {
    auto block = s.get(id);
    // A 32-bit zero forbids; an unreadable marker is taken as forbidding too.
    if (!block || block->size() < 4) return true;
    // Bytes 1, 0, 0, 0 combine to 1 and allow the copy; four zeros exclude it.
    return ((*block)[0] | (*block)[1] | (*block)[2] | (*block)[3]) == 0;
  }
  return false;
}

Result<std::optional<std::string>> read_clipboard_for_monitor(Clipboard& board) {
  auto copied = copy_out(board, true);
  if (!copied) return fail(copied.error());
  // Null means excluded, while an empty string means nothing usable was found.
  if (copied->excluded) return std::optional<std::string>();
  return std::optional<std::string>(best_of(*copied));
}

}  // namespace tarvex::platform_clipboard
