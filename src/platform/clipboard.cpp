// The clipboard's four common forms over its formats, and the byte forms of text and HTML, shared
// by every back-end.
#include <charconv>
#include <cstdio>

#include "base/text.hpp"
#include "platform/clipboard.hpp"

namespace tarvex::platform {

namespace {

using base::append_utf8;
using base::next_code_point;
constexpr char32_t kReplacement = base::kReplacementCharacter;

// Cuts at the first NUL and drops whatever follows it; a block with no NUL is taken whole, so a
// missing terminator is not an error.
std::string block_text(const Bytes& block) {
  std::string text(block.begin(), block.end());
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The writing side of block_text: the one zero byte added here is where that reader stops.
Bytes nul_ended(std::string_view text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// The number after "key:" in the header: the run of digits and "-" after any blanks, or -1.
std::int64_t header_offset(std::string_view data, std::string_view key) {
  std::string pattern = std::string(key) + ":";
  auto at = data.find(pattern);
  if (at == std::string_view::npos) return -1;
  std::size_t i = at + pattern.size();
  while (i < data.size() &&
         (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    ++i;
  // "-" belongs to the run so that "-1" is read as a negative number and turned away below. An
  // empty run leaves from_chars nothing to parse and also gives -1.
  std::size_t end = i;
  while (end < data.size() && ((data[end] >= '0' && data[end] <= '9') || data[end] == '-')) ++end;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(data.data() + i, data.data() + end, value);
  // The number must use up the whole run: "12-3" stops at the "-" and is refused, as is a value
  // too large for 64 bits.
  if (ec != std::errc() || ptr != data.data() + end || value < 0) return -1;
  return value;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    char32_t c = next_code_point(bytes, i);
    // The decoder answers U+FFFD both for bytes it cannot decode and for a real U+FFFD in the
    // text. The second case is known by its three bytes EF BF BD, which are copied as they stand.
    if (c == kReplacement && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
      append_utf8(out, kReplacement);
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

Bytes unicode_text_block(std::string_view utf8) {
  Bytes out;
  // Two output bytes per input byte are enough: one ASCII byte gives one unit and a four-byte
  // sequence gives two. The last 2 are for the closing zero unit.
  out.reserve(utf8.size() * 2 + 2);
  auto unit = [&out](char16_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t c = next_code_point(utf8, i);
    if (c >= 0x10000) {
      // Splits a code point above U+FFFF into a surrogate pair. U+1F600 leaves 0xF600, whose upper
      // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  unit(0);
  return out;
}

std::string text_of_unicode_block(const Bytes& block) {
  std::string out;
  // An odd last byte is no whole unit and is left out, which keeps at(k) inside the block for each
  // k below units.
  std::size_t units = block.size() / 2;
  auto at = [&block](std::size_t k) {
    return static_cast<char16_t>(block[2 * k] | (block[2 * k + 1] << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    char16_t u = at(k);
    if (u == 0) break;
    // The test of k + 1 against units must come before at(k + 1), or a high surrogate in the last
    // unit would be read past the end. 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200,
    // which is U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && at(k + 1) >= 0xDC00 && at(k + 1) <= 0xDFFF) {
      append_utf8(out,
                  0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (at(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so it becomes U+FFFD and the loop goes
      // on with the next unit.
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string html_format_data(std::string_view fragment) {
  static constexpr std::string_view kBefore = "<html>\n<body>\n<!--StartFragment-->";
  static constexpr std::string_view kAfter = "<!--EndFragment-->\n</body>\n</html>";
  // The exact length of the header below: 13 + 22 + 20 + 26 + 24 bytes for its five lines. The
  // offsets are zero-padded to ten digits, so the length does not depend on their values. Any
  // change to the header text must change this number too.
  constexpr std::size_t kHeader = 105;
  // Offsets count bytes from the start of the header. With 34 bytes in each of kBefore and kAfter,
  // an 8-byte fragment starts at 139 and ends at 147, and the HTML ends at 181.
  std::size_t start_fragment = kHeader + kBefore.size();
  std::size_t end_fragment = start_fragment + fragment.size();
  std::size_t end_html = end_fragment + kAfter.size();
  char header[kHeader + 1];
  std::snprintf(header, sizeof header,
                "Version:1.0\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\n"
                "EndFragment:%010zu\r\n",
                kHeader, end_html, start_fragment, end_fragment);
  std::string out(header, kHeader);
  out.reserve(end_html);
  out.append(kBefore).append(fragment).append(kAfter);
  return out;
}

std::string html_format_fragment(std::string_view data) {
  std::int64_t start = header_offset(data, "StartFragment");
  std::int64_t end = header_offset(data, "EndFragment");
  // Offsets are used when they name a non-empty range inside the data; otherwise the comment
  // markers decide, and without those the whole data is returned. An empty fragment from
  // html_format_data has both offsets at 139, so it takes the marker road and comes back empty.
  if (start >= 0 && end >= 0 && start < end && static_cast<std::uint64_t>(end) <= data.size())
    return valid_utf8(
        data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  static constexpr std::string_view kStart = "<!--StartFragment-->";
  static constexpr std::string_view kEnd = "<!--EndFragment-->";
  if (auto s = data.find(kStart); s != std::string_view::npos) {
    if (auto e = data.find(kEnd, s + kStart.size()); e != std::string_view::npos)
      return std::string(data.substr(s + kStart.size(), e - s - kStart.size()));
  }
  return std::string(data);
}

ClipboardContent content_of(Clipboard& board,
                            const std::function<std::optional<Bytes>(ClipFormatId)>& get) {
  ClipboardContent content;
  // Number 0 means the name could not be registered; the form then counts as absent and get is not
  // asked.
  auto named = [&](std::string_view name) -> std::optional<Bytes> {
    ClipFormatId id = board.register_format(name);
    return id == 0 ? std::nullopt : get(id);
  };
  if (auto block = get(kCfUnicodeText)) content.text = text_of_unicode_block(*block);
  // The block is cut at its NUL and repaired to UTF-8 before the fragment is looked for. RTF below
  // is cut but not repaired, so its bytes stay as they were.
  if (auto block = named(kHtmlFormat))
    content.html = html_format_fragment(valid_utf8(block_text(*block)));
  if (auto block = named(kRtfFormat)) content.rtf = block_text(*block);
  if (auto block = named(kPngFormat)) content.png = std::move(*block);
  return content;
}

Result<ClipboardContent> Clipboard::read() {
  // One session stays open until the return, so the four forms are read under the same hold on the
  // clipboard.
  auto session = open(0);
  if (!session) return fail(session.error());
  const ClipboardSession& s = **session;
  return content_of(*this, [&s](ClipFormatId id) { return s.get(id); });
}

Result<std::vector<ClipFormat>> Clipboard::formats() {
  auto session = open(0);
  if (!session) return fail(session.error());
  const ClipboardSession& s = **session;
  // The order of the result is fixed by these checks, not by the order in which the blocks were
  // set.
  std::vector<ClipFormat> out;
  if (s.available(kCfUnicodeText)) out.push_back(ClipFormat::Text);
  if (s.available(register_format(kHtmlFormat))) out.push_back(ClipFormat::Html);
  if (s.available(register_format(kRtfFormat))) out.push_back(ClipFormat::Rtf);
  if (s.available(register_format(kPngFormat))) out.push_back(ClipFormat::Png);
  return out;
}

Result<> Clipboard::write(const ClipboardContent& content,
                          const std::vector<std::pair<std::string, Bytes>>& named) {
  auto session = open(0);
  if (!session) return fail(session.error());
  ClipboardSession& s = **session;
  // Emptying comes first, so old formats do not stay beside the new ones. A failure further down
  // returns at once and leaves the blocks already set in place; empty content with no named blocks
  // simply clears the clipboard.
  if (!s.empty()) return fail("the clipboard could not be emptied");
  auto put = [&](ClipFormatId id, Bytes block) -> Result<> {
    if (id == 0 || !s.set(id, std::move(block))) return fail("the clipboard refused the data");
    return {};
  };
  // Presence decides, not length: an empty string is still written, as a block holding just its
  // terminator.
  if (content.text)
    if (auto r = put(kCfUnicodeText, unicode_text_block(*content.text)); !r) return r;
  if (content.html)
    if (auto r = put(register_format(kHtmlFormat), nul_ended(html_format_data(*content.html))); !r)
      return r;
  if (content.rtf)
    if (auto r = put(register_format(kRtfFormat), nul_ended(*content.rtf)); !r) return r;
  if (content.png)
    if (auto r = put(register_format(kPngFormat), *content.png); !r) return r;
  for (const auto& [name, block] : named)
    if (auto r = put(register_format(name), block); !r) return r;
  return {};
}

const char* clip_format_name(ClipFormat format) {
  switch (format) {
    case ClipFormat::Text:
      return "text";
    case ClipFormat::Html:
      return "html";
    case ClipFormat::Rtf:
      return "rtf";
    case ClipFormat::Png:
      return "png";
  }
  // Reached by a value that none of the cases lists.
  return "unknown";
}

}  // namespace tarvex::platform
