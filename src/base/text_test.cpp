// Protocol text helpers: where a near miss would let bad input through or refuse good input.
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace tarvex::base {
namespace {

TEST(Text, TrimAndCaseFolding) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim(" \t"), "");
  EXPECT_TRUE(iequals("Content-TYPE", "content-type"));
  EXPECT_FALSE(iequals("content-type", "content-typ"));
  EXPECT_FALSE(iequals("\xc3\x89", "\xc3\xa9"));  // only ASCII letters fold
  EXPECT_EQ(ascii_lower("MiXeD.JS"), "mixed.js");
}

TEST(Text, SplitKeepsEmptyPieces) {
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split(",a,", ','), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
}

TEST(Text, LineEndsBecomeLineFeeds) {
  EXPECT_EQ(normalize_line_ends("a\r\nb\rc\n\r\n\r"), "a\nb\nc\n\n\n");
  EXPECT_EQ(normalize_line_ends(""), "");
}

TEST(Text, PercentDecodeRefusesBrokenEscapesAndNul) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"a%20b+c", "a b+c"},   {"%41%4a%4A", "AJJ"}, {"", ""},
      {"%", std::nullopt},    {"%4", std::nullopt}, {"%zz", std::nullopt},
      {"a%00", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Text, PercentEncodeKeepsOnlyUnreservedAndWhatTheCallerAllows) {
  EXPECT_EQ(percent_encode("a b/c~_.-Z9"), "a%20b%2Fc~_.-Z9");
  EXPECT_EQ(percent_encode("/tmp/x y/\xC3\xA9#?", "/"), "/tmp/x%20y/%C3%A9%23%3F");
  EXPECT_EQ(percent_decode(percent_encode("\x01%\xFF")), "\x01%\xFF");
}

TEST(Text, Base64RoundTripsAndRefusesWhatItCannotReadWhole) {
  const std::vector<std::uint8_t> bytes{0, 1, 2, 250, 255};
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text, "AAEC+v8=");
  EXPECT_EQ(base64_decode(text).value(), bytes);
  EXPECT_EQ(base64_encode(std::string_view("hi")), "aGk=");
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>{}), "");
  EXPECT_EQ(base64_decode("AAEC\r\n+v8=", "\r\n").value(), bytes);
  EXPECT_FALSE(base64_decode("AAEC\r\n+v8="));
  EXPECT_FALSE(base64_decode("AAEC+v8=!"));
  EXPECT_FALSE(base64_decode("AAE"));
}

TEST(Text, ContentTypes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"/assets/A.JS?v=1", "text/javascript; charset=utf-8"},
      {"x.js.map#top", "application/json"},
      {"/videos/a.MP4", "video/mp4"},
      {"dir.d/noext", "application/octet-stream"},
      {"dir.d\\noext", "application/octet-stream"},
      {"x.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AcceptEncoding, ByTokenAndWeight) {
  const struct {
    const char* header;
    bool br;
  } cases[] = {
      {"gzip, deflate, br, zstd", true},  // what Chromium sends
      {"BR", true},
      {" gzip ,br;q=0.5", true},
      {"gzip, br;q=0", false},
      {"br;q=0.000", false},
      {"*", true},
      {"*;q=0", false},
      {"br;q=0, *", false},  // named refusal beats the wildcard
      {"gzip, *;q=0.1", true},
      {"brotli, xbr", false},
      {"", false},
      {"gzip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_encoding(c.header, "br"), c.br) << c.header;
}

}  // namespace
}  // namespace tarvex::base
