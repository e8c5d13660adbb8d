// Formatted clipboard writing: exact RTF and HTML Format bytes, safe HTML, the plain-text form.
#include "platform_clipboard/clipboard_write.hpp"

#include <gtest/gtest.h>

#include "framework/plugins/log.hpp"
#include "platform/sim/sim_clipboard.hpp"

namespace tarvex::platform_clipboard {
namespace {

using platform::Bytes;
using platform::sim::SimClipboard;

// Pins the clipboard writer's output down to the byte, so a changed space or control word fails
// here. The RTF tests compare the converter's result after a fixed header, and the HTML tests
// check both the rendered markup and the offset-bearing wrapper around it. The
// set_formatted_clipboard tests then build their expected blocks from those same converters and
// run against a simulated clipboard, which can be held or told to refuse formats. The last test
// covers the plain-text form and when it is preferred.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 "
    "Arial;}{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fmodern\\fcharset0 Courier New;}}\n"
    "{\\colortbl ;\\red0\\green0\\blue0;\\red100\\green100\\blue100;}\n"
    "\\viewkind4\\uc1\\f0\\fs22 ";

// Checks the shared header and the closing brace, then returns what lies between them, so the
// tables below list only paragraph code. The expectations don't stop the test; output shorter than
// the header makes the last substr throw.
std::string body(const std::string& markdown) {
  std::string rtf = markdown_to_rtf(markdown);
  EXPECT_EQ(rtf.substr(0, kHeader.size()), kHeader);
  EXPECT_EQ(rtf.back(), '}');
  return rtf.substr(kHeader.size(), rtf.size() - kHeader.size() - 1);
}

TEST(Rtf, HeaderAndEmpty) {
  // Pins the literal itself: a header edited alike here and in the converter would still pass the
  // comparison below, but not this count if its length changed.
  EXPECT_EQ(kHeader.size(), 248u);
  EXPECT_EQ(markdown_to_rtf(""), kHeader + "}");
}

TEST(Rtf, Bodies) {
  // A hanging indent: the left edge moves in 360 twips and the first line moves back by 360, so
  // the marker sits at the margin and wrapped lines align under the text.
  const std::string item = "\\pard\\li360\\fi-360\\sa100\\sl276\\slmult1 ";
  struct {
    const char* markdown;
    std::string rtf;
  } const cases[] = {
      {"# Title", "{\\pard\\sa200\\sl276\\slmult1\\b\\fs48 Title}\\par "},
      {"###### Six", "{\\pard\\sa200\\sl276\\slmult1\\b\\fs22 Six}\\par "},
      {"- a\n- b", item + "\\'95 a\\par " + item + "\\'95 b\\par "},
      {"3. x\n4. y", item + "3. x\\par " + item + "4. y\\par "},
      {"0. x\n1. y", item + "0. x\\par " + item + "1. y\\par "},
      {"Caf\xC3\xA9 \xE2\x98\x95 {x}",
       "\\pard\\sa200\\sl276\\slmult1 Caf\\u233? \\u9749? \\{x\\}\\par "},
      {"```\nx {\ny\n```", "{\\pard\\sa100\\sl240\\slmult1\\f2\\fs20 x \\{\\line y\\line }\\par "},
      {"one\ntwo  \nthree", "\\pard\\sa200\\sl276\\slmult1 one two\\line three\\par "},
      {"*i* **b** ~~s~~ `c`",
       "\\pard\\sa200\\sl276\\slmult1 {\\i i} {\\b b} {\\strike s} {\\f2 c}\\par "},
      {"[text](https://x.org) ![alt](p.png)",
       "\\pard\\sa200\\sl276\\slmult1 {\\ul text} [Image] alt\\par "},
      {"- [x] done\n- [ ] todo",
       item + "\\'95 [\\u9745] done\\par " + item + "\\'95 [\\u9744] todo\\par "},
      {"> q",
       "{\\pard\\li720\\ri720\\sa200\\sl276\\slmult1\\i \\pard\\sa200\\sl276\\slmult1 q\\par }"},
      {"---", "\\pard\\brdrb\\brdrs\\brdrw10\\brsp20\\par "},
      {"\"quoted\" -- ok...",
       "\\pard\\sa200\\sl276\\slmult1 \\u8220?quoted\\u8221? \\u8211? ok\\u8230?\\par "},
      {"<b>raw</b>", "\\pard\\sa200\\sl276\\slmult1 raw\\par "},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.markdown), c.rtf) << c.markdown;
}

// What a word processor reads back: characters beyond 16 bits whole, a nested item on a line of
// its own, the header row apart from the first row.
TEST(Rtf, ReadsBackAsTheMarkdownMeant) {
  // Each level adds 360 to \li while \fi stays at -360, so the markers land at 0, 360 and 720.
  const std::string item = "\\pard\\li360\\fi-360\\sa100\\sl276\\slmult1 \\'95 ";
  const std::string item2 = "\\pard\\li720\\fi-360\\sa100\\sl276\\slmult1 \\'95 ";
  const std::string item3 = "\\pard\\li1080\\fi-360\\sa100\\sl276\\slmult1 \\'95 ";
  const std::string para = "\\pard\\sa200\\sl276\\slmult1 ";
  struct {
    const char* name;
    const char* markdown;
    std::string rtf;
  } const cases[] = {
      {"emoji as a surrogate pair", "\xEF\xBC\x81 \xF0\x9F\x98\x80 a\\\\b",
       para + "\\u-255? \\u-10179?\\u-8704? a\\\\b\\par "},
      {"first and last code points beyond 16 bits", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       para + "\\u-10240?\\u-9216?\\u-9217?\\u-8193?\\par "},
      {"nested items", "- a\n  - b\n    - c",
       item + "a\\par " + item2 + "b\\par " + item3 + "c\\par "},
      {"back out of a nested list", "- a\n  - b\n- c",
       item + "a\\par " + item2 + "b\\par " + item + "c\\par "},
      {"nested under a loose item", "- a\n\n  - b\n- c",
       item + para + "a\\par " + item2 + "b\\par " + item + para + "c\\par \\par "},
      {"ordered inside bullets", "- a\n  1. x",
       item + "a\\par \\pard\\li720\\fi-360\\sa100\\sl276\\slmult1 1. x\\par "},
      {"header row is a row", "| a | b |\n|---|---|\n| 1 | 2 |",
       "\\par {\\trowd {\\intbl a}\\cell {\\intbl b}\\cell }\\row {\\trowd {\\intbl 1}\\cell "
       "{\\intbl 2}\\cell }\\row "},
      {"header row alone", "| h |\n|---|", "\\par {\\trowd {\\intbl h}\\cell }\\row "},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.markdown), c.rtf) << c.name;
}

TEST(Rtf, Escaping) {
  // With false a newline becomes a plain space, while carriage return and tab pass through; with
  // true, as in the next check, it becomes \line.
  EXPECT_EQ(escape_rtf_text("a\\{b}\n\r\t", false), "a\\\\\\{b\\} \r\t");
  EXPECT_EQ(escape_rtf_text("x\ny", true), "x\\line y");
  // The two sides of the sign change: 0x7FFF is the last value written as positive, 0x8000 the
  // first to wrap.
  EXPECT_EQ(escape_rtf_text("\xE8\x80\x80", false), "\\u-32768?");              // U+8000
  EXPECT_EQ(escape_rtf_text("\xE7\xBF\xBF", false), "\\u32767?");               // U+7FFF
  EXPECT_EQ(escape_rtf_text("\xF0\x9F\x98\x80", true), "\\u-10179?\\u-8704?");  // U+1F600
}

TEST(HtmlFormat, HeaderOffsets) {
  // Every offset is ten digits, zero-padded, so the header is 105 bytes long whatever the values.
  // The fragment starts at 105 + 14 for the opening tags + 20 for the start marker = 139, and ends
  // 10 bytes later at 149; the end marker and closing tags add 34, making 183.
  std::string data = platform::html_format_data("<p>Hi</p>\n");
  EXPECT_EQ(data,
            "Version:1.0\r\nStartHTML:0000000105\r\nEndHTML:0000000183\r\n"
            "StartFragment:0000000139\r\nEndFragment:0000000149\r\n"
            "<html>\n<body>\n<!--StartFragment--><p>Hi</p>\n<!--EndFragment-->\n</body>\n</html>");
  EXPECT_EQ(data.size(), 183u);
  EXPECT_EQ(data.substr(105, 14), "<html>\n<body>\n");
  EXPECT_EQ(data.substr(139, 10), "<p>Hi</p>\n");

  // Offsets count UTF-8 bytes: "é" and "☕" are 2 and 3 bytes.
  std::string multi = platform::html_format_data("<p>\xC3\xA9\xE2\x98\x95</p>");
  // The fragment is 7 bytes of tags and 5 of text, so it ends at 139 + 12 = 151 and the document
  // at 185. Counting characters would give 149.
  EXPECT_NE(multi.find("EndFragment:0000000151\r\n"), std::string::npos);
  EXPECT_NE(multi.find("EndHTML:0000000185\r\n"), std::string::npos);
  EXPECT_EQ(platform::html_format_fragment(multi), "<p>\xC3\xA9\xE2\x98\x95</p>");

  EXPECT_EQ(platform::html_format_data("").size(), 173u);
}

TEST(MarkdownHtml, ExtensionsOnAndUnsafeContentOff) {
  EXPECT_EQ(markdown_to_html("# Hi"), "<h1>Hi</h1>\n");
  EXPECT_NE(markdown_to_html("| a |\n|---|\n| 1 |").find("<table>"), std::string::npos);
  EXPECT_NE(markdown_to_html("~~x~~").find("<del>x</del>"), std::string::npos);
  EXPECT_NE(markdown_to_html("- [x] t").find("checked"), std::string::npos);
  // Straight quotes come out as curly ones, U+201C and U+201D, as in the RTF.
  EXPECT_EQ(markdown_to_html("\"a\""),
            "<p>\xE2\x80\x9C"
            "a\xE2\x80\x9D</p>\n");

  for (const char* hostile :
       {"<img src=\"https://tracker.example/p.gif\">", "hi <script>alert(1)</script>",
        "<a href=\"javascript:alert(1)\">x</a>", "[click](javascript:alert(1))",
        "[v](vbscript:msgbox)", "![p](javascript:alert(1))", "<iframe src=//x></iframe>"}) {
    std::string html = markdown_to_html(hostile);
    // Each output is searched for every string, not just the one its input carries. Harmless text
    // such as "hi" may stay.
    for (const char* bad : {"tracker.example", "<script", "javascript:", "vbscript:", "<iframe"})
      EXPECT_EQ(html.find(bad), std::string::npos) << hostile << " -> " << html;
  }
  // An ordinary link must keep its address, or dropping every link would pass the loop above.
  EXPECT_NE(markdown_to_html("[ok](https://example.com)").find("href=\"https://example.com\""),
            std::string::npos);
}

Bytes nul_ended(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TEST(SetFormattedClipboard, ThreeFormatsInOrder) {
  SimClipboard board;
  // Has to exist before the call whose messages it is to capture.
  framework::LogCapture logs;
  ASSERT_TRUE(set_formatted_clipboard(board, "Hi\r\nthere"));
  auto blocks = board.peek_formats();
  // Fatal on purpose: the lines below index three blocks.
  ASSERT_EQ(blocks.size(), 3u);
  // Richest first, since Windows programs commonly take the first format they understand.
  EXPECT_EQ(board.format_name(blocks[0].first), "Rich Text Format");
  EXPECT_EQ(board.format_name(blocks[1].first), "HTML Format");
  EXPECT_EQ(blocks[2].first, platform::kCfUnicodeText);
  // The RTF matches that of the text with bare newlines, while the plain text below keeps its
  // CRLF.
  EXPECT_EQ(blocks[0].second, nul_ended(markdown_to_rtf("Hi\nthere")));
  EXPECT_EQ(blocks[1].second,
            nul_ended(platform::html_format_data(markdown_to_html("Hi\r\nthere"))));
  EXPECT_EQ(blocks[2].second, platform::unicode_text_block("Hi\r\nthere"));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Info,
                            "CLIPBOARD_FORMATTED: All formats set successfully"));
  EXPECT_FALSE(
      logs.contains(framework::LogLevel::Info, "there"));  // the text itself is never logged

  ASSERT_TRUE(set_formatted_clipboard(board, ""));
  blocks = board.peek_formats();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].second, nul_ended(kHeader + "}"));
  EXPECT_EQ(blocks[1].second.size(), 174u);  // 173 bytes and the NUL
  // Empty text is still a block: a single UTF-16 terminator, two zero bytes.
  EXPECT_EQ(blocks[2].second, (Bytes{0, 0}));
}

TEST(SetFormattedClipboard, FailuresAndRefusals) {
  SimClipboard board;
  // Gives the failed open something to destroy, so the peek below can show that the old content
  // survived.
  ASSERT_TRUE(board.write({.text = "before"}));
  board.hold(42);
  EXPECT_EQ(set_formatted_clipboard(board, "x").error(), "Failed to open clipboard");
  EXPECT_EQ(board.peek().text, "before");
  board.release();

  // Refused rich formats are left out; the call still succeeds.
  framework::LogCapture logs;
  // Two different failures: RTF gets its format id but the data is refused, while HTML Format
  // can't even be registered.
  board.refuse_set(board.register_format("Rich Text Format"));
  board.refuse_register("HTML Format");
  ASSERT_TRUE(set_formatted_clipboard(board, "x"));
  // Compares the whole content, so a leftover rich format would fail it too.
  EXPECT_EQ(board.peek(), (platform::ClipboardContent{.text = "x"}));
  EXPECT_TRUE(
      logs.contains(framework::LogLevel::Warn, "CLIPBOARD_FORMATTED: Failed to set RTF data"));

  // Without the text a paste would paste nothing: that is a failure.
  board.refuse_set(platform::kCfUnicodeText);
  EXPECT_EQ(set_formatted_clipboard(board, "y").error(), "Failed to set clipboard text");
}

TEST(PlainPaste, Forms) {
  // A pipe table becomes tab-separated rows with CRLF between them and no separator row; a blank
  // line before the separator and alignment colons are accepted. Two dashes, a row short of a
  // cell, a line that isn't a row or a single column leave the input exactly as it was, bare
  // newlines included.
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"a\tb\nc\td\n", "a\tb\r\nc\td"},
      {"| a | b |\n|---|:---:|\n| 1 | 2 |", "a\tb\r\n1\t2"},
      {"| a | b |\n\n|---|---|\n| 1 | 2 |\n", "a\tb\r\n1\t2"},
      {"| a | b |\n|--|--|\n| 1 | 2 |", "| a | b |\n|--|--|\n| 1 | 2 |"},
      {"| a | b |\n|---|---|\n| 1 |", "| a | b |\n|---|---|\n| 1 |"},
      {"| a | b |\n|---|---|\nplain", "| a | b |\n|---|---|\nplain"},
      {"| a |\n|---|\n| 1 |", "| a |\n|---|\n| 1 |"},
      {"Just prose.", "Just prose."},
  };
  for (const auto& c : cases) EXPECT_EQ(to_plain_paste_text(c.in), c.out) << c.in;

  // Tabular text is enough without a known target, and a spreadsheet target is enough for prose.
  EXPECT_TRUE(prefers_plain_text("a\tb\nc\td", std::nullopt));
  EXPECT_FALSE(prefers_plain_text("prose", std::nullopt));
  EXPECT_TRUE(prefers_plain_text("prose", TargetWindow{"Book1 - Excel", "XLMAIN"}));
  EXPECT_FALSE(prefers_plain_text("prose", TargetWindow{"Notes", "Edit"}));
}

}  // namespace
}  // namespace tarvex::platform_clipboard
