// HTML to Markdown over the HTML5 parser's tree: one walk, each element acting when it opens and
// when it closes, text collapsed and spaced between runs, tables gathered and rendered as pipe
// tables.
#include "platform_clipboard/html_markdown.hpp"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"

namespace tarvex::platform_clipboard {

namespace {

// One code point at `i` (advanced past it). The parser's output is valid UTF-8; stray bytes count
// as one code point each.
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b < 0xC0 || i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Every run of whitespace one space, trimmed at both ends.
std::string collapse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    if (is_space(decode_at(s, i))) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' '), pending = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_closing_punct(std::string_view text) {
  return !text.empty() && std::string_view(")],.:;}").find(text.front()) != std::string_view::npos;
}

bool last_is_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  std::size_t at = i;
  return is_space(decode_at(s, at));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string escape_table_cell(std::string cell) {
  replace_all(cell, "|", "\\|");
  std::erase(cell, '\r');
  replace_all(cell, "\n", "<br>");
  return trim_unicode(cell);
}

struct Table {
  std::optional<std::size_t> header_row;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool in_cell = false;
  bool row_has_header = false;
  bool after_open_marker = false;  // the cell's last append opened an emphasis or code span

  void finish_cell() {
    if (!in_cell) return;
    row.push_back(trim_unicode(cell));
    cell.clear();
    in_cell = false;
  }
  void store_row(bool finish_first) {
    if (finish_first) finish_cell();
    if (!row.empty()) {
      if (row_has_header && !header_row) header_row = rows.size();
      rows.push_back(std::move(row));
      row.clear();
    }
    row_has_header = false;
  }
  std::string render() {
    store_row(true);
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.size());
    if (rows.empty() || width == 0) return "";
    std::size_t head = header_row && *header_row < rows.size() ? *header_row : 0;
    auto line = [width](const std::vector<std::string>& cells) {
      std::string out = "| ";
      for (std::size_t k = 0; k < width; ++k) {
        if (k) out += " | ";
        if (k < cells.size()) out += escape_table_cell(cells[k]);
      }
      return out + " |";
    };
    std::string out = line(rows[head]);
    out += "\n| ";
    for (std::size_t k = 0; k < width; ++k) out += k ? " | ---" : "---";
    out += " |";
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (r != head) out += "\n" + line(rows[r]);
    return out;
  }
};

// The level a word processor's paragraph style gives, from its attribute text.
int mso_heading_level(std::string_view attrs) {
  if (attrs.find("mso-title") != std::string_view::npos) return 1;
  for (int n = 1; n <= 6; ++n) {
    char digit = static_cast<char>('0' + n);
    for (std::string_view stem : {"msoheading", "heading ", "heading"})
      if (attrs.find(std::string(stem) + digit) != std::string_view::npos) return n;
  }
  return 0;
}

// Never shown by a browser: their text must not reach the Markdown.
bool hidden(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

const GumboVector& children_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// The tables that lay a page out rather than hold data: a cell of theirs (or of a table inside
// them) holds a heading, a list, a code block, a quotation or more than one paragraph. A pipe
// table has no room for these, so such a table is read as the blocks it holds.
std::unordered_set<const GumboNode*> layout_tables(const GumboNode* root) {
  std::unordered_set<const GumboNode*> layout;
  struct Frame {
    const GumboNode* node;
    unsigned next_child = 0;
  };
  std::vector<Frame> stack{{root}};
  std::vector<const GumboNode*> tables;  // open, innermost last
  std::vector<unsigned> paragraphs;      // of each open cell, innermost last
  const auto mark = [&] {
    if (!tables.empty()) layout.insert(tables.back());
  };
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = children_of(top.node);
    if (top.next_child < children.length) {
      const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
      if (child->type != GUMBO_NODE_ELEMENT || hidden(child->v.element.tag)) continue;
      const GumboTag tag = child->v.element.tag;
      if (tag == GUMBO_TAG_TABLE) {
        tables.push_back(child);
      } else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
        paragraphs.push_back(0);
      } else if (tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV) {
        if (!paragraphs.empty() && ++paragraphs.back() == 2) mark();
      } else if ((tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6) || tag == GUMBO_TAG_UL ||
                 tag == GUMBO_TAG_OL || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_BLOCKQUOTE) {
        mark();
      }
      stack.push_back({child});
      continue;
    }
    if (top.node->type == GUMBO_NODE_ELEMENT) {
      const GumboTag tag = top.node->v.element.tag;
      if (tag == GUMBO_TAG_TABLE) {
        // What lays out a table inside lays out the table around it too.
        tables.pop_back();
        if (layout.contains(top.node)) mark();
      } else if ((tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) && !paragraphs.empty()) {
        paragraphs.pop_back();
      }
    }
    stack.pop_back();
  }
  return layout;
}

class Converter {
 public:
  std::string run(const GumboNode* root) {
    layout_ = layout_tables(root);
    walk(root);
    if (table_depth_ > 0) close_table();
    return clean_up(out_);
  }

 private:
  struct List {
    bool ordered;
    std::uint64_t counter = 1;
  };

  // Depth first with a stack of its own: hostile nesting must not exhaust the thread's stack.
  void walk(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned next_child = 0;
      bool layout = false;  // a layout table, read as blocks
    };
    std::vector<Frame> stack;
    auto visit = [&](const GumboNode* node) {
      switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
          stack.push_back({node});
          return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          if (hidden(node->v.element.tag)) return;
          if (layout_.contains(node)) {
            line_break();  // its rows and cells only part the blocks they hold
            stack.push_back({node, 0, true});
            return;
          }
          open(node->v.element);
          stack.push_back({node});
          return;
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          text(node->v.text.text);
          return;
        default:  // comments, the fragment markers among them
          return;
      }
    };
    visit(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector& children = top.node->type == GUMBO_NODE_DOCUMENT
                                        ? top.node->v.document.children
                                        : top.node->v.element.children;
      if (top.next_child < children.length) {
        visit(static_cast<const GumboNode*>(children.data[top.next_child++]));
        continue;
      }
      if (top.layout)
        line_break();
      else if (top.node->type != GUMBO_NODE_DOCUMENT)
        close(top.node->v.element.tag);
      stack.pop_back();
    }
  }

  // The attribute text as written in the source tag, lower-cased.
  static std::string attribute_text(const GumboElement& e) {
    std::string_view tag(e.original_tag.data ? e.original_tag.data : "", e.original_tag.length);
    if (tag.size() < 2) return "";
    tag = tag.substr(1, tag.size() - 2);
    std::size_t ws = tag.find_first_of(" \t\r\n\f");
    return ws == std::string_view::npos ? "" : lower_ascii(tag.substr(ws));
  }

  bool table_open() const { return table_depth_ > 0; }

  void line_break() {
    if (out_.empty() || out_.back() == '\n') return;
    // A list marker or quote mark just written keeps the block that follows on its line.
    if (out_.size() == prefix_end_) return;
    out_.push_back('\n');
    after_open_marker_ = false;
  }

  void append(std::string_view s) {
    out_.append(s);
    after_open_marker_ = false;
  }

  // A line's lead-in ("- ", "1. ", "> "): what follows belongs on the same line.
  void append_prefix(std::string_view s) {
    append(s);
    prefix_end_ = out_.size();
  }

  // Emphasis and code spans: an opening marker is spaced like text and binds to the text after it,
  // a closing one binds to the text before it, so that "a <b>b</b> c" becomes "a **b** c".
  void marker(std::string_view m, bool opening) {
    if (table_open()) {
      if (!table_.in_cell) return;
      std::string& cell = table_.cell;
      if (opening && !table_.after_open_marker && !cell.empty() && !ends_with(cell, "<br>") &&
          cell.back() != ' ')
        cell.push_back(' ');
      cell.append(m);
      table_.after_open_marker = opening;
      return;
    }
    if (opening && !after_open_marker_) space_before("");
    append(m);
    after_open_marker_ = opening;
  }

  void space_before(std::string_view next) {
    if (out_.empty() || last_is_space(out_)) return;
    if (std::string_view("(-/[{").find(out_.back()) != std::string_view::npos) return;
    if (starts_closing_punct(next)) return;
    out_.push_back(' ');
  }

  void cell_break() {
    if (table_open() && table_.in_cell && !table_.cell.empty() && !ends_with(table_.cell, "<br>"))
      table_.cell += "<br>";
  }

  void open(const GumboElement& e) {
    // Inside a nested table only the text counts, flowing into the outer table's cell.
    if (table_depth_ > 1 && e.tag != GUMBO_TAG_TABLE) return;
    switch (e.tag) {
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        marker("**", true);
        break;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
        marker("*", true);
        break;
      case GUMBO_TAG_CODE:
        if (!pre_) marker("`", true);
        break;
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
        if (table_open()) {
          cell_break();
        } else {
          line_break();
          if (int level = mso_heading_level(attribute_text(e)); level > 0)
            append(std::string(static_cast<std::size_t>(level), '#') + " ");
        }
        break;
      case GUMBO_TAG_BR:
        if (table_open())
          cell_break();
        else
          line_break();
        break;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        line_break();
        append(std::string(static_cast<std::size_t>(e.tag - GUMBO_TAG_H1 + 1), '#') + " ");
        break;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        line_break();
        lists_.push_back(List{e.tag == GUMBO_TAG_OL});
        break;
      case GUMBO_TAG_LI: {
        line_break();
        std::string lead;
        for (std::size_t d = 1; d < lists_.size(); ++d) lead += "  ";
        if (!lists_.empty() && lists_.back().ordered)
          lead += std::to_string(lists_.back().counter++) + ". ";
        else
          lead += "- ";
        append_prefix(lead);
        break;
      }
      case GUMBO_TAG_PRE:
        pre_ = true;
        if (!table_open()) {
          line_break();
          append("```\n");
        }
        break;
      case GUMBO_TAG_BLOCKQUOTE:
        if (!table_open()) {
          line_break();
          append_prefix("> ");
        }
        break;
      case GUMBO_TAG_TABLE:
        if (table_depth_++ == 0) table_ = Table{};
        break;
      case GUMBO_TAG_TR:
        if (table_open())
          table_.store_row(true);
        else
          line_break();  // a row of a layout table
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (table_open()) {
          table_.finish_cell();
          table_.in_cell = true;
          table_.cell.clear();
          table_.after_open_marker = false;
          if (e.tag == GUMBO_TAG_TH) table_.row_has_header = true;
        } else {
          line_break();  // a cell of a layout table
        }
        break;
      default:
        break;
    }
  }

  void close(GumboTag tag) {
    if (table_depth_ > 1 && tag != GUMBO_TAG_TABLE) return;
    switch (tag) {
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        marker("**", false);
        break;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
        marker("*", false);
        break;
      case GUMBO_TAG_CODE:
        if (!pre_) marker("`", false);
        break;
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
      case GUMBO_TAG_LI:
      case GUMBO_TAG_BLOCKQUOTE:
        if (!table_open()) line_break();
        break;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        if (!lists_.empty()) lists_.pop_back();
        line_break();
        break;
      case GUMBO_TAG_PRE:
        if (!table_open()) {
          line_break();
          append("```\n");
        }
        pre_ = false;
        break;
      case GUMBO_TAG_TABLE:
        if (table_depth_ > 1)
          --table_depth_;
        else if (table_depth_ == 1)
          close_table();
        break;
      case GUMBO_TAG_TR:
        if (table_open())
          table_.store_row(true);
        else
          line_break();
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (table_open())
          table_.finish_cell();
        else
          line_break();
        break;
      default:
        break;
    }
  }

  void close_table() {
    table_depth_ = 0;
    std::string rendered = table_.render();
    if (rendered.empty()) return;
    line_break();
    append(rendered);
    append("\n");
  }

  void text(std::string_view raw) {
    if (table_open()) {
      if (!table_.in_cell || raw.empty() || is_blank(raw)) return;
      std::string piece = pre_ ? std::string(raw) : collapse(raw);
      std::string& cell = table_.cell;
      if (!table_.after_open_marker && !cell.empty() && !ends_with(cell, "<br>") &&
          cell.back() != ' ' && !starts_closing_punct(piece))
        cell.push_back(' ');
      cell += piece;
      table_.after_open_marker = false;
      return;
    }
    if (pre_) {
      // Code copied from web pages is indented with no-break spaces.
      std::string code(raw);
      replace_all(code, "\xC2\xA0", " ");
      append(code);
      return;
    }
    if (is_blank(raw)) return;
    std::string piece = collapse(raw);
    if (!after_open_marker_) space_before(piece);
    append(piece);
  }

  static std::string clean_up(std::string_view text) {
    std::string s(text);
    replace_all(s, "\xEF\xBB\xBF", "");
    std::erase(s, '\r');
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t nl = s.find('\n', start);
      std::size_t end = nl == std::string::npos ? s.size() : nl;
      std::string line = s.substr(start, end - start);
      // Trim the end of the line (Unicode whitespace).
      while (!line.empty() && last_is_space(line)) {
        std::size_t i = line.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) --i;
        line.resize(i);
      }
      bool blank = line.empty();
      if (!blank || (!kept.empty() && !kept.back().empty())) kept.push_back(std::move(line));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    std::string joined;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (k) joined.push_back('\n');
      joined += kept[k];
    }
    return trim_unicode(joined);
  }

  std::string out_;
  std::size_t prefix_end_ = std::string::npos;
  bool after_open_marker_ = false;
  bool pre_ = false;
  std::vector<List> lists_;
  int table_depth_ = 0;
  Table table_;
  std::unordered_set<const GumboNode*> layout_;
};

}  // namespace

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size())
    if (!is_space(decode_at(text, i))) return false;
  return true;
}

std::string trim_unicode(std::string_view text) {
  std::size_t i = 0, first = text.size(), last = 0;
  while (i < text.size()) {
    std::size_t start = i;
    if (!is_space(decode_at(text, i))) {
      if (first == text.size()) first = start;
      last = i;
    }
  }
  return first == text.size() ? "" : std::string(text.substr(first, last - first));
}

namespace {

// A spreadsheet's fragment is rows without their table; a parser drops rows outside a table, so
// give them one.
bool starts_inside_table(std::string_view html) {
  std::size_t at = html.find_first_not_of(" \t\r\n\f");
  if (at == std::string_view::npos || html[at] != '<') return false;
  std::string tag = lower_ascii(html.substr(at + 1, 9));
  for (std::string_view name : {"tr", "td", "th", "tbody", "thead", "tfoot", "col", "colgroup"})
    if (tag.starts_with(name) &&
        (tag.size() == name.size() ||
         std::string_view(" \t\r\n\f>/").find(tag[name.size()]) != std::string_view::npos))
      return true;
  return false;
}

}  // namespace

namespace {

bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == ':' || c == '_';
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool is_void_element(std::string_view name) {
  return one_of(name,
                {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                 "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements the parser closes by itself when a sibling starts or their parent ends.
bool closes_implicitly(std::string_view name) {
  return one_of(name, {"p", "li", "dt", "dd", "td", "th", "tr", "tbody", "thead", "tfoot", "option",
                       "optgroup", "caption", "colgroup", "rb", "rt", "rp"});
}

// Whether the parser ends an open `top` when `next` starts right inside it ("<li>a<li>b" are
// siblings).
bool ends_before(std::string_view top, std::string_view next) {
  if (next == "p" || next == "option") return top == next;
  if (next == "li") return one_of(top, {"li", "p"});
  if (next == "dt" || next == "dd") return one_of(top, {"dt", "dd", "p"});
  if (next == "td" || next == "th") return one_of(top, {"td", "th"});
  if (next == "tr") return one_of(top, {"td", "th", "tr"});
  if (one_of(next, {"tbody", "thead", "tfoot"}))
    return one_of(top, {"td", "th", "tr", "tbody", "thead", "tfoot"});
  if (next == "optgroup") return one_of(top, {"option", "optgroup"});
  return false;
}

// Their content is text up to their own end tag.
bool is_raw_text_element(std::string_view name) {
  return one_of(name,
                {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// How deep the parser's tree could grow, from the tags alone and on the high side: an end tag
// closes only its own element and the ones that close implicitly above it. Stops counting past
// `limit`.
std::size_t estimated_nesting(std::string_view html, std::size_t limit) {
  std::vector<std::string> open;
  std::size_t deepest = 0;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos && deepest <= limit) {
    ++at;
    if (html.substr(at).starts_with("!--")) {
      std::size_t end = html.find("-->", at + 3);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = at < html.size() && html[at] == '/';
    std::size_t name_at = closing ? at + 1 : at;
    std::size_t name_end = name_at;
    while (name_end < html.size() && is_tag_char(html[name_end])) ++name_end;
    if (name_end == name_at || !((html[name_at] >= 'a' && html[name_at] <= 'z') ||
                                 (html[name_at] >= 'A' && html[name_at] <= 'Z')))
      continue;  // text, or a declaration
    std::string name = lower_ascii(html.substr(name_at, name_end - name_at));
    // The tag's end, past quoted attribute values.
    std::size_t end = name_end;
    for (char quote = 0; end < html.size(); ++end) {
      char c = html[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    at = end;
    if (closing) {
      auto match = std::find(open.rbegin(), open.rend(), name);
      if (match != open.rend() && std::all_of(open.rbegin(), match, [](const std::string& n) {
            return closes_implicitly(n);
          }))
        open.erase(std::prev(match.base()), open.end());
      continue;
    }
    if (is_void_element(name)) continue;
    if (is_raw_text_element(name)) {
      std::size_t close = html.find("</", at);
      while (close != std::string_view::npos &&
             lower_ascii(html.substr(close + 2, name.size())) != name)
        close = html.find("</", close + 2);
      at = close == std::string_view::npos ? html.size() : close;
      continue;
    }
    while (!open.empty() && ends_before(open.back(), name)) open.pop_back();
    open.push_back(std::move(name));
    deepest = std::max(deepest, open.size());
  }
  return deepest;
}

// The parser's memory, every block of it: a parse that outgrows its budget is abandoned in the
// middle (the parser has no way to stop) and everything it took is freed here.
class ParseArena {
 public:
  explicit ParseArena(std::size_t budget) : budget_(budget) {}
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  ~ParseArena() {
    while (head_.next != &head_) {
      Block* b = head_.next;
      unlink(b);
      std::free(b);
    }
  }

  // The tree, or nothing when the parse went over the budget.
  const GumboOutput* parse(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::deallocate;
    options.userdata = this;
    options.max_errors = 0;  // recording every error of hostile input costs gigabytes
    if (setjmp(over_budget_) != 0) return nullptr;
    return gumbo_parse_with_options(&options, html.data(), html.size());
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  static void* allocate(void* self, std::size_t size) {
    auto* arena = static_cast<ParseArena*>(self);
    // Counted as taken, freed or not: the total also bounds the parser's work.
    if (size > arena->budget_ - arena->taken_) std::longjmp(arena->over_budget_, 1);
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) std::longjmp(arena->over_budget_, 1);
    arena->taken_ += size;
    b->next = arena->head_.next;
    b->prev = &arena->head_;
    b->next->prev = b;
    arena->head_.next = b;
    return b + 1;
  }
  static void deallocate(void*, void* ptr) {
    if (!ptr) return;
    Block* b = static_cast<Block*>(ptr) - 1;
    unlink(b);
    std::free(b);
  }
  static void unlink(Block* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
  }

  std::size_t budget_;
  std::size_t taken_ = 0;
  Block head_{&head_, &head_};
  std::jmp_buf over_budget_;
};

}  // namespace

std::size_t html_parse_budget(std::size_t html_bytes) {
  return kHtmlParseBudgetBase + kHtmlParseBudgetPerByte * html_bytes;
}

std::string html_to_markdown(std::string_view html) {
  // Past the bounds: nothing, so the caller takes the plain text that comes with the HTML.
  if (html.size() > kMaxHtmlBytes) return "";
  if (estimated_nesting(html, kMaxHtmlNesting) > kMaxHtmlNesting) return "";
  std::string wrapped;
  if (starts_inside_table(html)) {
    wrapped = "<table>" + std::string(html) + "</table>";
    html = wrapped;
  }
  ParseArena arena(html_parse_budget(html.size()));
  const GumboOutput* parsed = arena.parse(html);
  if (!parsed) return "";
  // The arena frees the tree at once: the parser's own release walks it recursively.
  return Converter().run(parsed->document);
}

bool looks_like_tsv(std::string_view text) {
  std::string s = base::normalize_line_ends(text);
  std::vector<std::string_view> lines;
  std::string_view rest = s;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!is_blank(line)) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.size() < 2) return false;
  auto fields = [](std::string_view line) { return std::ranges::count(line, '\t') + 1; };
  auto first = fields(lines.front());
  if (first < 2) return false;
  return std::ranges::all_of(lines, [&](std::string_view l) { return fields(l) == first; });
}

std::string normalize_tsv_text(std::string_view text) {
  std::string s = base::normalize_line_ends(text);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

bool is_excel_target(std::string_view title, std::string_view class_name) {
  if (lower_ascii(title).find("excel") != std::string::npos) return true;
  return class_name.size() == 6 && lower_ascii(class_name) == "xlmain";
}

}  // namespace tarvex::platform_clipboard
