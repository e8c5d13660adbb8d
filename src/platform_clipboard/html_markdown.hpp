// What the clipboard's rich copies become for the assistant: HTML turned into Markdown (headings,
// emphasis, lists, code and tables survive; scripts and styles vanish), and spreadsheet text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::platform_clipboard {

// What hostile HTML may cost. Larger input, deeper nesting (as estimated from the tags) or a
// parse that takes more memory than its budget gives "": the caller then uses the plain text.
inline constexpr std::size_t kMaxHtmlBytes = 4u << 20;
inline constexpr std::size_t kMaxHtmlNesting = 256;
inline constexpr std::size_t kHtmlParseBudgetBase = 8u << 20;
inline constexpr std::size_t kHtmlParseBudgetPerByte = 32;
// The bytes the parser may take, in all, for input of this size.
std::size_t html_parse_budget(std::size_t html_bytes);

// Never fails: any input gives best-effort Markdown, or "" past the bounds above. Pure, reentrant.
std::string html_to_markdown(std::string_view html);

// A table as a spreadsheet copies it: at least two non-blank lines, every one with the same number
// (two or more) of tab-separated fields.
bool looks_like_tsv(std::string_view text);
// Line ends made "\n", trailing line feeds removed.
std::string normalize_tsv_text(std::string_view text);

// Whether the window is the spreadsheet program's: its title says "excel" (any case) or its class
// name is "XLMAIN".
bool is_excel_target(std::string_view title, std::string_view class_name);

// Unicode whitespace, on UTF-8 text.
bool is_blank(std::string_view text);
std::string trim_unicode(std::string_view text);

}  // namespace tarvex::platform_clipboard
