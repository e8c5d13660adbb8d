// Page chunks and fixed windows as tables of inputs and the ranges they must give.
#include "document_parser/chunking.hpp"

#include <gtest/gtest.h>

namespace tarvex::document_parser {
namespace {

using document_types::ChunkRange;
using document_types::ExtractionOutput;
using document_types::PageText;

// The expected range of one page, with the estimate worked out from the offsets: 16 to 29 is 13
// bytes, and 13 >> 2 is 3.
ChunkRange page_range(std::uint64_t i, std::uint64_t start, std::uint64_t end, std::uint32_t page) {
  return {.index = i,
          .start_char = start,
          .end_char = end,
          .estimated_tokens = (end - start) >> 2,
          .page_number = page};
}

TEST(PageChunks, WorkedExampleAndOrderingCases) {
  struct Case {
    const char* name;
    std::vector<PageText> pages;
    std::string text;
    std::vector<ChunkRange> ranges;
  };
  // The offsets can be checked by hand. "## Page 1" and its blank line take 11 bytes, so "xyz"
  // ends at 14; the separator takes two, and page 2 runs from 16 to 16 + 11 + 2 = 29. A two-digit
  // page number makes the heading one byte longer, as in the last case: 14 + 12 + 1 = 27.
  const Case cases[] = {
      {"page 2 delivered before page 1",
       {{"ab", 2}, {"xyz", 1}},
       "## Page 1\n\nxyz\n\n## Page 2\n\nab",
       {page_range(0, 0, 14, 1), page_range(1, 16, 29, 2)}},
      {"3, 1, 2 come out 1, 2, 3",
       {{"c", 3}, {"a", 1}, {"b", 2}},
       "## Page 1\n\na\n\n## Page 2\n\nb\n\n## Page 3\n\nc",
       {page_range(0, 0, 12, 1), page_range(1, 14, 26, 2), page_range(2, 28, 40, 3)}},
      {"equal numbers keep delivery order",
       {{"first", 1}, {"second", 1}},
       "## Page 1\n\nfirst\n\n## Page 1\n\nsecond",
       {page_range(0, 0, 16, 1), page_range(1, 18, 35, 1)}},
      {"an empty page still covers its heading",
       {{"", 7}},
       "## Page 7\n\n",
       {page_range(0, 0, 11, 7)}},
      {"page 0 and gaps",
       {{"z", 10}, {"y", 0}},
       "## Page 0\n\ny\n\n## Page 10\n\nz",
       {page_range(0, 0, 12, 0), page_range(1, 14, 27, 10)}},
  };
  for (const auto& c : cases) {
    auto [text, ranges] = build_page_chunks(c.pages);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(ranges, c.ranges) << c.name;
  }
}

TEST(PageChunks, WorkedExampleRecord) {
  // full_text is filled in to prove that it is ignored once there are pages.
  auto file =
      assemble_parsed_file("f1", "/docs/a.pdf",
                           ExtractionOutput{.full_text = "discarded",
                                            .pages = std::vector<PageText>{{"ab", 2}, {"xyz", 1}}},
                           1234, 1700000000);
  EXPECT_EQ(file.total_characters, 29u);
  // 29 >> 2 = 7, while the two chunks come to 3 each: the total is estimated from the whole text,
  // not summed over the chunks.
  EXPECT_EQ(file.estimated_tokens, 7u);
  EXPECT_EQ(file.chunk_size, 0u);
  EXPECT_EQ(file.chunk_count, 2u);
  EXPECT_EQ(file.page_count, 2u);
  EXPECT_EQ(file.chunk_ranges[0], page_range(0, 0, 14, 1));
  EXPECT_EQ(file.chunk_ranges[1], page_range(1, 16, 29, 2));
  EXPECT_EQ(file.full_content.find("discarded"), std::string::npos);
  EXPECT_EQ(file.file_id, "f1");
  EXPECT_EQ(file.file_path, "/docs/a.pdf");
  EXPECT_EQ(file.file_size, 1234u);
  EXPECT_EQ(file.modified_time, 1700000000u);

  // A single page still goes the page way and gets its heading.
  auto one = assemble_parsed_file(
      "f", "p", {.full_text = "", .pages = std::vector<PageText>{{"hi", 1}}}, 0, 0);
  EXPECT_EQ(one.full_content.rfind("## Page 1\n\n", 0), 0u);
  EXPECT_EQ(one.page_count, 1u);
}

TEST(FixedWindows, LengthsGiveTheirRanges) {
  struct Case {
    std::string text;
    std::vector<ChunkRange> ranges;
  };
  // Leaves page_number at its default, since a fixed window belongs to no page.
  auto window = [](std::uint64_t i, std::uint64_t start, std::uint64_t end) {
    return ChunkRange{
        .index = i, .start_char = start, .end_char = end, .estimated_tokens = (end - start) >> 2};
  };
  // Lengths on both sides of the window edge: 2000 bytes fill one window exactly, and one byte
  // more opens a second that holds just that byte. The 4-byte character gives an end of 4, because
  // lengths are in bytes.
  const Case cases[] = {
      {"", {}},
      {"a", {window(0, 0, 1)}},
      {std::string(2000, 'x'), {window(0, 0, 2000)}},
      {std::string(2001, 'x'), {window(0, 0, 2000), window(1, 2000, 2001)}},
      {std::string(4001, 'x'), {window(0, 0, 2000), window(1, 2000, 4000), window(2, 4000, 4001)}},
      {"\xF0\x9F\x98\x80", {window(0, 0, 4)}},  // one 4-byte character
  };
  for (const auto& c : cases) {
    // Absent pages and an empty list must give the same record, so each text is run with both.
    for (auto pages :
         {std::optional<std::vector<PageText>>{}, std::optional(std::vector<PageText>{})}) {
      auto file = assemble_parsed_file("id", "path", {.full_text = c.text, .pages = pages}, 0, 0);
      EXPECT_EQ(file.chunk_ranges, c.ranges) << c.text.size();
      EXPECT_EQ(file.full_content, c.text);
      EXPECT_EQ(file.total_characters, c.text.size());
      EXPECT_EQ(file.estimated_tokens, c.text.size() >> 2);
      // The window size is recorded even for the empty text, which has no chunks.
      EXPECT_EQ(file.chunk_size, 2000u);
      EXPECT_EQ(file.chunk_count, c.ranges.size());
      EXPECT_FALSE(file.page_count);
    }
  }
  EXPECT_EQ(fixed_window_chunks(2000)[0].estimated_tokens, 500u);
  // The second window holds one byte, and 1 >> 2 is 0: a chunk that is not empty can have an
  // estimate of zero.
  EXPECT_EQ(fixed_window_chunks(2001)[1].estimated_tokens, 0u);
}

TEST(CreatedAt, IsRfc3339WithANumericZeroOffset) {
  using namespace std::chrono;
  // The fraction is left out when it is zero and otherwise grows in groups of three digits: 5 ms
  // gives .005, 5 µs gives .000005. Nine digits need a SystemTime that holds nanoseconds.
  const SystemTime base{seconds(1700000000)};
  EXPECT_EQ(rfc3339_utc(base), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(5)), "2023-11-14T22:13:20.005+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(5)), "2023-11-14T22:13:20.000005+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(123456789)), "2023-11-14T22:13:20.123456789+00:00");
  // Passing the time in makes created_at predictable; without it the system clock is read.
  auto file = assemble_parsed_file("id", "p", {}, 0, 0, base);
  EXPECT_EQ(file.created_at, "2023-11-14T22:13:20+00:00");
}

}  // namespace
}  // namespace tarvex::document_parser
