// Reading the clipboard: HTML Format offsets and fall-backs, Unicode text limits, the best form,
// and copies marked for exclusion.
#include "platform_clipboard/clipboard_read.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_clipboard.hpp"

namespace tarvex::platform_clipboard {
namespace {

using platform::Bytes;
using platform::sim::SimClipboard;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// What another application leaves: the given formats, by name or number.
void put(SimClipboard& board, const std::vector<std::pair<std::string, Bytes>>& named,
         const std::vector<std::pair<platform::ClipFormatId, Bytes>>& numbered = {}) {
  auto s = board.open(0);
  ASSERT_TRUE(s);
  (*s)->empty();
  for (const auto& [name, block] : named) (*s)->set(board.register_format(name), block);
  for (const auto& [id, block] : numbered) (*s)->set(id, block);
}

TEST(HtmlFormatFragment, OffsetsAndFallbacks) {
  // 0123456789... the fragment "<b>F</b>" sits at bytes 60..68 of each header below.
  auto data = [](std::string start, std::string end) {
    std::string head = "Version:1.0\r\nStartFragment:" + start + "\r\nEndFragment:" + end + "\r\n";
    head.resize(52, ' ');
    return head + "<!--StartFragment-->" + "<b>F</b>" + "<!--EndFragment-->";
  };
  // Header bytes 52..71 are the start comment; the fragment is 72..80.
  struct {
    std::string start, end, want;
  } const cases[] = {
      {"0000000072", "0000000080", "<b>F</b>"},
      {"72", "75", "<b>"},
      {"+72", "80", "<b>F</b>"},  // "+" is no digit: no offset, the comments are used
      {"-1", "80", "<b>F</b>"},
      {"80", "72", "<b>F</b>"},    // reversed
      {"72", "9999", "<b>F</b>"},  // past the end
      {"7-2", "80", "<b>F</b>"},   // not a number
      {"", "", "<b>F</b>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::html_format_fragment(data(c.start, c.end)), c.want)
        << c.start << ".." << c.end;
  EXPECT_EQ(platform::html_format_fragment("<p>no header</p>"), "<p>no header</p>");
  EXPECT_EQ(platform::html_format_fragment("<!--EndFragment-->x<!--StartFragment-->"),
            "<!--EndFragment-->x<!--StartFragment-->");
  // An offset inside a multi-byte character yields U+FFFD.
  std::string multi = "StartFragment:0000000051\r\nEndFragment:0000000053\r\n\xC3\xA9x";
  EXPECT_EQ(platform::html_format_fragment(multi), "\xEF\xBF\xBDx");
}

TEST(ReadHtmlClipboard, BlocksAndErrors) {
  SimClipboard board;
  EXPECT_EQ(read_html_clipboard(board), "");
  // The block is cut at its first NUL, whatever the allocation holds after it.
  put(board, {{"HTML Format", bytes(std::string(platform::html_format_data("<i>x</i>")) +
                                    std::string("\0junk<b>", 8))}});
  EXPECT_EQ(read_html_clipboard(board), "<i>x</i>");
  // Invalid UTF-8 is replaced.
  put(board, {{"HTML Format", bytes("<p>\xFF</p>")}});
  EXPECT_EQ(read_html_clipboard(board), "<p>\xEF\xBF\xBD</p>");

  board.hold(9);
  EXPECT_EQ(read_html_clipboard(board).error(), "Failed to open clipboard");
  EXPECT_EQ(read_unicode_clipboard(board).error(), "Failed to open clipboard");
  EXPECT_EQ(read_clipboard_best(board), "");
  board.release();
  SimClipboard unregistered;
  unregistered.refuse_register("html format");
  EXPECT_EQ(read_html_clipboard(unregistered).error(), "Failed to register HTML clipboard format");
}

TEST(ReadUnicodeClipboard, UnitsUpToZeroOrSize) {
  SimClipboard board;
  EXPECT_EQ(read_unicode_clipboard(board), "");
  // "hi", a zero unit, then more: only "hi".
  put(board, {}, {{platform::kCfUnicodeText, Bytes{'h', 0, 'i', 0, 0, 0, 'x', 0}}});
  EXPECT_EQ(read_unicode_clipboard(board), "hi");
  // No zero unit and an odd size: size / 2 units.
  put(board, {}, {{platform::kCfUnicodeText, Bytes{'a', 0, 'b', 0, 'c'}}});
  EXPECT_EQ(read_unicode_clipboard(board), "ab");
  // A lone surrogate becomes U+FFFD; a pair is one character.
  put(board, {},
      {{platform::kCfUnicodeText, Bytes{0x00, 0xD8, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}}});
  EXPECT_EQ(read_unicode_clipboard(board),
            "\xEF\xBF\xBD"
            "a\xF0\x9F\x98\x80");
}

TEST(ReadClipboardBest, Preferences) {
  SimClipboard board;
  EXPECT_EQ(read_clipboard_best(board), "");
  ASSERT_TRUE(board.write({.text = "plain", .html = "<h2>Rich</h2>"}));
  EXPECT_EQ(read_clipboard_best(board), "## Rich");
  ASSERT_TRUE(board.write({.text = "plain", .html = "<div> <span></span> </div>"}));
  EXPECT_EQ(read_clipboard_best(board), "plain");
  ASSERT_TRUE(board.write({.text = "a\tb\r\nc\td\r\n"}));
  EXPECT_EQ(read_clipboard_best(board), "a\tb\nc\td");
  ASSERT_TRUE(board.write({.png = Bytes{1, 2, 3}}));
  EXPECT_EQ(read_clipboard_best(board), "");
}

TEST(ReadClipboardForMonitor, MarkedCopiesAreNotSeen) {
  SimClipboard board;
  auto seen = [&board] { return read_clipboard_for_monitor(board).value_or("<busy>"); };
  ASSERT_TRUE(board.write({.text = "visible"}));
  EXPECT_EQ(seen(), "visible");

  const std::pair<std::string, Bytes> markers[] = {
      {"ExcludeClipboardContentFromMonitorProcessing", {}},
      {"Clipboard Viewer Ignore", {}},
      {"CanIncludeInClipboardHistory", {0, 0, 0, 0}},
  };
  for (const auto& marker : markers) {
    ASSERT_TRUE(board.write({.text = "hunter2"}, {marker}));
    EXPECT_EQ(seen(), std::nullopt) << marker.first;
  }
  // History explicitly allowed: seen.
  ASSERT_TRUE(board.write({.text = "shared"}, {{"CanIncludeInClipboardHistory", {1, 0, 0, 0}}}));
  EXPECT_EQ(seen(), "shared");
  board.hold(3);
  EXPECT_EQ(read_clipboard_for_monitor(board).error(), "Failed to open clipboard");
}

// Copies shaped like those of a browser, a word processor and a spreadsheet.
TEST(ReadClipboardBest, ApplicationCopies) {
  SimClipboard board;
  // A browser's: its own version line, CRLF inside the body, the fragment's real offsets.
  std::string body =
      "<html>\r\n<body>\r\n<!--StartFragment--><p>Hello <a href=\"https://x.org\">world</a>"
      " <b>now</b></p><!--EndFragment-->\r\n</body>\r\n</html>";
  auto ten = [](std::size_t n) {
    std::string d = std::to_string(n);
    return std::string(10 - d.size(), '0') + d;
  };
  std::size_t from = 105 + body.find("<p>"), to = 105 + body.find("<!--EndFragment-->");
  std::string browser = "Version:0.9\r\nStartHTML:" + ten(105) +
                        "\r\nEndHTML:" + ten(105 + body.size()) + "\r\nStartFragment:" + ten(from) +
                        "\r\nEndFragment:" + ten(to) + "\r\n" + body;
  ASSERT_EQ(browser.substr(from, 3), "<p>");
  put(board, {{"HTML Format", bytes(browser + '\0')}},
      {{platform::kCfUnicodeText, platform::unicode_text_block("Hello world now")}});
  EXPECT_EQ(read_clipboard_best(board), "Hello world **now**");

  std::string fragment = "<p class=MsoNormal><b>Bold</b> text<o:p></o:p></p>";
  std::string word = platform::html_format_data(fragment);
  word.replace(0, 11, "Version:1.0");
  put(board, {{"HTML Format", bytes(word + '\0')}, {"Rich Text Format", bytes("{\\rtf1 x}")}},
      {{platform::kCfUnicodeText, platform::unicode_text_block("Bold text\r\n")}});
  EXPECT_EQ(read_clipboard_best(board), "**Bold** text");

  std::string sheet =
      "Version:1.0\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:-1\r\nEndFragment:-1\r\n"
      "<table><!--StartFragment--><tr><td>A</td><td>B</td></tr><tr><td>1</td><td>2</td></tr>"
      "<!--EndFragment--></table>";
  put(board, {{"HTML Format", bytes(sheet + '\0')}},
      {{platform::kCfUnicodeText, platform::unicode_text_block("A\tB\r\n1\t2\r\n")}});
  EXPECT_EQ(read_clipboard_best(board), "| A | B |\n| --- | --- |\n| 1 | 2 |");
}

}  // namespace
}  // namespace tarvex::platform_clipboard
