// The transport's check of chunked framing, fed as bytes arrive: a line ending in a bare line
// feed is caught wherever the read splits it, while the data itself may hold any bytes.
#include "framework/loopback_session.hpp"

#include <gtest/gtest.h>

namespace tarvex::framework {
namespace {

TEST(ChunkFraming, BareLineFeedsAreCaughtWhereverTheReadsSplitThem) {
  struct Case {
    const char* name;
    std::string body;
    bool well_formed;
  };
  const Case cases[] = {
      {"two chunks and the end", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true},
      {"data holding line ends", "4\r\n\n\r\n\n\r\n0\r\n\r\n", true},
      {"an extension and a trailer", "3;x=y\r\nabc\r\n0\r\nT: v\r\n\r\n", true},
      {"a bare size line", "3\nabc\r\n0\r\n\r\n", false},
      {"a bare data end", "3\r\nabc\n0\r\n\r\n", false},
      {"a bare trailer", "0\r\nT: v\n\r\n", false},
      {"a bare last line", "0\r\n\n", false},
  };
  for (const auto& c : cases) {
    // Whole, then one byte at a time.
    ChunkFraming whole;
    EXPECT_EQ(whole.feed(c.body), c.well_formed) << c.name;
    ChunkFraming bytes;
    bool ok = true;
    for (char ch : c.body) ok = ok && bytes.feed(std::string_view(&ch, 1));
    EXPECT_EQ(ok, c.well_formed) << c.name << ", byte by byte";
  }
}

}  // namespace
}  // namespace tarvex::framework
