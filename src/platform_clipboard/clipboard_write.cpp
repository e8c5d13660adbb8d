// Putting the assistant's Markdown on the clipboard.
#include "platform_clipboard/clipboard_write.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text.hpp"
#include "framework/plugins/log.hpp"
#include "platform_clipboard/html_markdown.hpp"

namespace tarvex::platform_clipboard {

using base::split;
using platform::Bytes;

namespace {

// Prepares Markdown for pasting, either formatted or plain. For a formatted copy, cmark-gfm parses
// the text into a tree, which the library renders as HTML and RtfWriter walks to produce RTF; both
// go on the clipboard beside the Markdown source. Rendering is finished before the clipboard is
// opened, and the open session is then emptied and filled format by format. A plain paste involves
// no parser: lines are split by hand, and input that does not hold up as a table comes back as it
// was.
constexpr std::string_view kTarget = "tarvex_lib::platform_clipboard";

constexpr std::string_view kRtfHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 "
    "Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fmodern\\fcharset0 Courier New;}}\n"
    "{\\colortbl ;\\red0\\green0\\blue0;\\red100\\green100\\blue100;}\n"
    "\\viewkind4\\uc1\\f0\\fs22 ";

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

// Registration changes cmark's global state, so it runs once per process even when threads race.
// An extension that isn't found is skipped, and its syntax stays ordinary text. The returned tree
// outlives the parser, which is freed on return.
Document parse(std::string_view markdown, int options) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
  for (const char* name : {"table", "strikethrough", "tasklist"})
    if (auto* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  return Document(cmark_parser_finish(parser.get()));
}

// cmark assigns the type numbers of table and strikethrough nodes at run time, so they can't be
// case labels and are recognised by name.
bool is_type(cmark_node* node, const char* name) {
  const char* type = cmark_node_get_type_string(node);
  return type && std::string_view(type) == name;
}

// Paragraphs of a tight list item carry no paragraph codes.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

class RtfWriter {
 public:
  // The iterator visits containers on entry and on exit, but leaves on entry only. A group that
  // enter opens for a container must be closed in exit, or its formatting leaks into what follows
  // and the final brace closes the wrong group.
  std::string run(cmark_node* doc) {
    out_ = kRtfHeader;
    cmark_iter* iter = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter);
      if (ev == CMARK_EVENT_ENTER)
        enter(node);
      else if (ev == CMARK_EVENT_EXIT)
        exit(node);
    }
    cmark_iter_free(iter);
    out_ += "}";
    return out_;
  }

 private:
  // `next` is the number the coming item gets. Keeping one List per open level lets an outer list
  // resume its count after a nested one is popped.
  struct List {
    bool ordered;
    std::uint32_t next;
  };

  void text(const char* literal, bool code) {
    if (literal) out_ += escape_rtf_text(literal, code);
  }

  void enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        // \pard resets paragraph settings, so inside a tight item it would wipe out the indent the
        // item has just set.
        if (!in_tight_item(node)) out_ += "\\pard\\sa200\\sl276\\slmult1 ";
        return;
      case CMARK_NODE_HEADING: {
        // Half-points: level 1 is 24 pt, and level 6 is 11 pt like the body, set apart by bold
        // alone. The clamp keeps the index inside the array.
        static constexpr int kSizes[] = {48, 40, 32, 28, 24, 22};
        int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        out_ += "{\\pard\\sa200\\sl276\\slmult1\\b\\fs" + std::to_string(kSizes[level - 1]) + " ";
        return;
      }
      case CMARK_NODE_BLOCK_QUOTE:
        out_ += "{\\pard\\li720\\ri720\\sa200\\sl276\\slmult1\\i ";
        return;
      case CMARK_NODE_CODE_BLOCK:
        // A leaf: its start, text and end at once.
        out_ += "{\\pard\\sa100\\sl240\\slmult1\\f2\\fs20 ";
        text(cmark_node_get_literal(node), true);
        out_ += "}\\par ";
        return;
      case CMARK_NODE_LIST:
        // A nested list starts a paragraph of its own: the parent item's line ends first.
        if (cmark_node* before = cmark_node_previous(node);
            before && cmark_node_get_type(before) == CMARK_NODE_PARAGRAPH && in_tight_item(before))
          out_ += "\\par ";
        ++depth_;
        lists_.push_back(List{cmark_node_get_list_type(node) == CMARK_ORDERED_LIST,
                              static_cast<std::uint32_t>(cmark_node_get_list_start(node))});
        return;
      case CMARK_NODE_ITEM:
        if (lists_.empty()) return;
        // Each level adds 360 twips: an item two lists deep gets \li720, and \fi-360 pulls its
        // marker back to 360.
        out_ += "\\pard\\li" + std::to_string(depth_ * 360) + "\\fi-360\\sa100\\sl276\\slmult1 ";
        // A list that starts at 3 prints 3, 4 and so on. The other branch writes byte 95 hex, the
        // bullet in the code page 1252 that the header declares.
        if (lists_.back().ordered)
          out_ += std::to_string(lists_.back().next++) + ". ";
        else
          out_ += "\\'95 ";
        // A task item keeps the ordinary item type and differs only in its type name, so it is
        // tested inside this case.
        if (is_type(node, "tasklist"))
          out_ +=
              cmark_gfm_extensions_get_tasklist_item_checked(node) ? "[\\u9745] " : "[\\u9744] ";
        return;
      case CMARK_NODE_TEXT:
        text(cmark_node_get_literal(node), false);
        return;
      case CMARK_NODE_CODE:
        out_ += "{\\f2 ";
        text(cmark_node_get_literal(node), false);
        out_ += "}";
        return;
      case CMARK_NODE_SOFTBREAK:
        out_ += " ";
        return;
      case CMARK_NODE_LINEBREAK:
        out_ += "\\line ";
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        out_ += "\\pard\\brdrb\\brdrs\\brdrw10\\brsp20\\par ";
        return;
      case CMARK_NODE_EMPH:
        out_ += "{\\i ";
        return;
      case CMARK_NODE_STRONG:
        out_ += "{\\b ";
        return;
      case CMARK_NODE_LINK:
        out_ += "{\\ul ";
        return;
      case CMARK_NODE_IMAGE:
        // The alt text follows from the image's child nodes; the address is not written.
        out_ += "[Image] ";
        return;
      // Raw HTML nodes end up here too and match no name below, so they add nothing to the RTF.
      default:
        break;
    }
    if (is_type(node, "table")) {
      out_ += "\\par ";
    } else if (is_type(node, "table_row") || is_type(node, "table_header")) {
      out_ += "{\\trowd ";  // the header row too: a row of its own, not the first row's start
    } else if (is_type(node, "table_cell")) {
      out_ += "{\\intbl ";
    } else if (is_type(node, "strikethrough")) {
      out_ += "{\\strike ";
    }
  }

  void exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        if (!in_tight_item(node)) out_ += "\\par ";
        return;
      case CMARK_NODE_HEADING:
        out_ += "}\\par ";
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        out_ += "}";
        return;
      case CMARK_NODE_LIST:
        if (depth_ > 0) --depth_;
        if (!lists_.empty()) lists_.pop_back();
        return;
      // A tight paragraph writes no \par, so the item has to end the line, even when it is empty.
      case CMARK_NODE_ITEM:
        // After a nested list its own items have ended every paragraph.
        if (cmark_node* last = cmark_node_last_child(node);
            !last || cmark_node_get_type(last) != CMARK_NODE_LIST)
          out_ += "\\par ";
        return;
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
      case CMARK_NODE_LINK:
        out_ += "}";
        return;
      default:
        break;
    }
    if (is_type(node, "table_row") || is_type(node, "table_header")) {
      out_ += "}\\row ";
    } else if (is_type(node, "table_cell")) {
      out_ += "}\\cell ";
    } else if (is_type(node, "strikethrough")) {
      out_ += "}";
    }
  }

  std::string out_;
  unsigned depth_ = 0;
  std::vector<List> lists_;
};

std::string trim_ascii(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(a, b - a + 1));
}

std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The cells of a pipe-table line: trimmed, outer pipes stripped, split, each cell trimmed.
std::vector<std::string> pipe_cells(std::string_view line) {
  std::string trimmed = trim_ascii(line);
  // For "| a | |" the space before the last pipe stops the stripping, so the empty second cell
  // survives.
  std::vector<std::string> cells = split(strip_char(trimmed, '|'), '|');
  for (auto& c : cells) c = trim_ascii(c);
  return cells;
}

// ":---:" passes with three dashes left, while ":--" leaves two and fails, as does an empty cell.
bool is_separator_cell(std::string_view cell) {
  std::string_view core = strip_char(cell, ':');
  return core.size() >= 3 && core.find_first_not_of('-') == std::string_view::npos;
}

// The terminator marks where the data ends in a block that may be larger; html_of cuts at it when
// reading.
Bytes nul_ended(std::string_view text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

}  // namespace

std::string escape_rtf_text(std::string_view text, bool code_block) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '\\':
          out += "\\\\";
          break;
        case '{':
          out += "\\{";
          break;
        case '}':
          out += "\\}";
          break;
        case '\n':
          // RTF readers ignore a raw newline, which would run two words together.
          out += code_block ? "\\line " : " ";
          break;
        default:
          out.push_back(static_cast<char>(b));
      }
      continue;
    }
    std::size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A stray continuation byte, or a sequence cut short by the end of the text, is consumed as
    // one byte and becomes U+FFFD. This also keeps the loop below from reading past the end.
    if (b < 0xC0 || i + len > text.size()) len = 1;
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (len == 1) c = 0xFFFD;
    // Beyond the 16-bit range: the UTF-16 surrogate pair, each half with its own fallback.
    auto unit = [&out](char32_t u) {
      int n = u >= 0x8000 ? static_cast<int>(u) - 65536 : static_cast<int>(u);
      out += "\\u" + std::to_string(n) + "?";
    };
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

std::string markdown_to_rtf(std::string_view markdown) {
  Document doc = parse(markdown, CMARK_OPT_SMART);
  return RtfWriter().run(doc.get());
}

std::string markdown_to_html(std::string_view markdown) {
  // CMARK_OPT_UNSAFE stays off: raw HTML becomes a comment and javascript:, vbscript:, file: and
  // non-image data: links lose their target.
  Document doc = parse(markdown, CMARK_OPT_SMART);
  // The buffer comes from cmark's default allocator, so it must be released with free after
  // copying.
  char* html = cmark_render_html(doc.get(), CMARK_OPT_SMART, nullptr);
  std::string out = html ? html : "";
  std::free(html);
  return out;
}

Result<> set_formatted_clipboard(platform::Clipboard& board, std::string_view markdown) {
  using framework::log_info;
  using framework::log_warn;
  std::string html = markdown_to_html(markdown);
  std::string rtf = markdown_to_rtf(base::normalize_line_ends(markdown));
  log_info(kTarget,
           "CLIPBOARD_FORMATTED: Starting clipboard set (HTML: " + std::to_string(html.size()) +
               " chars, RTF: " + std::to_string(rtf.size()) + " chars)");
  auto session = board.open(0);
  if (!session) {
    framework::log_error(
        kTarget, "CLIPBOARD_FORMATTED: Failed to open clipboard. Error code: " + session.error());
    return fail("Failed to open clipboard");
  }
  platform::ClipboardSession& s = **session;
  // On Windows, emptying makes the opener the clipboard's owner; it also removes old formats that
  // would otherwise sit beside the new ones.
  s.empty();

  // Richer formats are set first, because Windows programs that list the formats in order often
  // take the first one they understand.
  if (auto id = board.register_format(platform::kRtfFormat); id == 0) {
    log_warn(kTarget, "CLIPBOARD_FORMATTED: Failed to register RTF format");
  } else if (s.set(id, nul_ended(rtf))) {
    log_info(kTarget,
             "CLIPBOARD_FORMATTED: Successfully set RTF (format ID: " + std::to_string(id) + ")");
  } else {
    log_warn(kTarget, "CLIPBOARD_FORMATTED: Failed to set RTF data");
  }

  if (auto id = board.register_format(platform::kHtmlFormat); id != 0) {
    if (s.set(id, nul_ended(platform::html_format_data(html))))
      log_info(kTarget, "CLIPBOARD_FORMATTED: Successfully set HTML (format ID: " +
                            std::to_string(id) + ")");
    else
      log_warn(kTarget, "CLIPBOARD_FORMATTED: Failed to set HTML data");
  }

  if (!s.set(platform::kCfUnicodeText, platform::unicode_text_block(markdown))) {
    framework::log_error(kTarget, "CLIPBOARD_FORMATTED: Failed to set plain text (CF_UNICODETEXT)");
    return fail("Failed to set clipboard text");
  }
  log_info(kTarget, "CLIPBOARD_FORMATTED: Successfully set plain text (CF_UNICODETEXT)");
  session->reset();
  log_info(kTarget, "CLIPBOARD_FORMATTED: All formats set successfully");
  return {};
}

bool prefers_plain_text(std::string_view text, const std::optional<TargetWindow>& foreground) {
  // The shape of the text is tested first, so tab-separated text goes out plain even when no
  // foreground window is known.
  if (looks_like_tsv(text)) return true;
  return foreground && is_excel_target(foreground->title, foreground->class_name);
}

std::string to_plain_paste_text(std::string_view text) {
  auto crlf_join = [](const std::vector<std::string>& rows) {
    std::string out;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k) out += "\r\n";
      out += rows[k];
    }
    return out;
  };
  if (looks_like_tsv(text)) return crlf_join(split(normalize_tsv_text(text), '\n'));

  // Blank lines go before the checks, so a gap between header and separator does no harm.
  std::vector<std::string> lines;
  for (auto& line : split(text, '\n'))
    if (!is_blank(line)) lines.push_back(std::move(line));
  if (lines.size() < 2) return std::string(text);
  for (const auto& l : lines)
    if (l.find('|') == std::string::npos) return std::string(text);
  // The second line decides. It needs at least two separator cells, so one-column tables and prose
  // with pipes come back unchanged.
  auto separator = pipe_cells(lines[1]);
  if (separator.size() < 2 || !std::ranges::all_of(separator, is_separator_cell))
    return std::string(text);
  std::vector<std::string> rows;
  std::size_t width = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Skips the separator: "| A | B |", "|---|---|", "| 1 | 2 |" become A tab B, CRLF, 1 tab 2,
    // with no line end after the last row.
    if (k == 1) continue;
    auto cells = pipe_cells(lines[k]);
    if (k == 0) width = cells.size();
    // The header sets the width. One longer or shorter row abandons the whole conversion, as its
    // cells could land in the wrong columns.
    if (cells.size() != width) return std::string(text);
    std::string row;
    for (std::size_t c = 0; c < cells.size(); ++c) row += (c ? "\t" : "") + cells[c];
    rows.push_back(std::move(row));
  }
  return crlf_join(rows);
}

}  // namespace tarvex::platform_clipboard
