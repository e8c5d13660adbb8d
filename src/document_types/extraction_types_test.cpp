// The JSON forms of the extraction records: the exact text written, and the strict reading the
// parent applies to a worker's result.
#include "document_types/extraction_types.hpp"

#include <gtest/gtest.h>

namespace tarvex::document_types {
namespace {

// Checks the JSON forms of a parsed file against one hand-made record, built either with a fixed
// window or with a page chunk. One test pins the exact text written, one feeds that text back, and
// one makes small edits to the page form's text and checks whether it is still read. Those edits
// search for literal pieces of the written text, so a change to the sample's values or to the key
// order must be carried into them.
ParsedFile sample(bool pages) {
  ParsedFile file;
  file.file_id = "f1";
  file.file_path = "/d/a.txt";
  file.full_content = "héllo";
  // Bytes, not characters: é takes two bytes in UTF-8, so the five letters give 6, and 6 >> 2
  // gives the 1 token below.
  file.total_characters = 6;
  file.estimated_tokens = 1;
  file.chunk_size = pages ? 0 : 2000;
  ChunkRange range{.index = 0, .start_char = 0, .end_char = 6, .estimated_tokens = 1};
  if (pages) range.page_number = 3;
  file.chunk_ranges = {range};
  file.chunk_count = 1;
  if (pages) file.page_count = 1;
  file.file_size = 6;
  file.modified_time = 1700000000;
  file.created_at = "2023-11-14T22:13:20+00:00";
  return file;
}

TEST(ParsedFileJson, WritesKeysInOrderAndLeavesAbsentOnesOut) {
  EXPECT_EQ(to_json(sample(false)).dump(),
            R"({"file_id":"f1","file_path":"/d/a.txt","full_content":"héllo","total_characters":6,)"
            R"("estimated_tokens":1,"chunk_size":2000,"chunk_ranges":[{"index":0,"start_char":0,)"
            R"("end_char":6,"estimated_tokens":1}],"chunk_count":1,"file_size":6,)"
            R"("modified_time":1700000000,"created_at":"2023-11-14T22:13:20+00:00"})");
  EXPECT_EQ(
      to_json(sample(true)).dump(),
      R"({"file_id":"f1","file_path":"/d/a.txt","full_content":"héllo","total_characters":6,)"
      R"("estimated_tokens":1,"chunk_size":0,"chunk_ranges":[{"index":0,"start_char":0,)"
      R"("end_char":6,"estimated_tokens":1,"page_number":3}],"chunk_count":1,"page_count":1,)"
      R"("file_size":6,"modified_time":1700000000,"created_at":"2023-11-14T22:13:20+00:00"})");
  auto metadata = to_metadata_json(sample(true));
  EXPECT_FALSE(metadata.contains("full_content"));
  EXPECT_EQ(metadata.begin().key(), "file_id");
  // Index 2 is where full_content stands in the full form; without it the next key moves up.
  EXPECT_EQ(std::next(metadata.begin(), 2).key(), "total_characters");
  // The page form has 12 keys with page_count present; leaving out full_content gives 11.
  EXPECT_EQ(metadata.size(), 11u);
}

TEST(ParsedFileJson, RoundTrips) {
  for (bool pages : {false, true}) {
    auto read = parsed_file_from_json_text(to_json(sample(pages)).dump());
    ASSERT_TRUE(read) << read.error();
    // Compares every member through the defaulted operator==, so a field missing from the JSON
    // shows up here, provided the sample gives it a value other than its default.
    EXPECT_EQ(*read, sample(pages));
  }
}

TEST(ParsedFileJson, StrictReading) {
  const std::string good = to_json(sample(true)).dump();
  // Each call starts from a fresh copy of good and replaces the first match only. A piece that is
  // not found fails the expectation, and replace then throws std::out_of_range because npos lies
  // past the end.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    bool readable;
    std::string error;  // a part of the refusal
  };
  // The edited texts stay well-formed JSON, so a removed key takes one neighbouring comma with it.
  // chunk_ranges is renamed rather than cut: the array then counts as an unknown key and is
  // skipped, which leaves only the missing field to report.
  const Case cases[] = {
      {"page_count null", edit(R"("page_count":1)", R"("page_count":null)"), true, ""},
      {"page_count absent", edit(R"("page_count":1,)", ""), true, ""},
      {"page_number null", edit(R"("page_number":3)", R"("page_number":null)"), true, ""},
      {"page_number absent", edit(R"(,"page_number":3)", ""), true, ""},
      {"unknown keys skipped", edit(R"("file_size":6)", R"("extra":[1,{"x":2}],"file_size":6)"),
       true, ""},
      {"created_at missing", edit(R"(,"created_at":"2023-11-14T22:13:20+00:00")", ""), false,
       "missing field `created_at`"},
      {"chunk_ranges missing", edit(R"("chunk_ranges":[)", R"("other":[)"), false,
       "missing field `chunk_ranges`"},
      {"range end missing", edit(R"("end_char":6,)", ""), false, "missing field `end_char`"},
      {"key given twice", edit(R"("file_size":6)", R"("file_size":6,"file_size":7)"), false,
       "duplicate field `file_size`"},
      {"key twice inside a range", edit(R"("index":0)", R"("index":0,"index":1)"), false,
       "duplicate field `index`"},
      {"negative number", edit(R"("file_size":6)", R"("file_size":-6)"), false, "`file_size`"},
      {"fractional number", edit(R"("modified_time":1700000000)", R"("modified_time":1.5)"), false,
       "`modified_time`"},
      {"number as text", edit(R"("chunk_count":1)", R"("chunk_count":"1")"), false,
       "`chunk_count`"},
      {"page_number 2^32", edit(R"("page_number":3)", R"("page_number":4294967296)"), false,
       "`page_number`"},
      {"text as number", edit(R"("file_id":"f1")", R"("file_id":1)"), false, "`file_id`"},
      {"not JSON", "{", false, "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto read = parsed_file_from_json_text(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << c.name;
    if (!read && !c.readable) {
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
  }
  // The upper edge of the range: 2^32 - 1 is kept, while the table above refuses 2^32.
  auto max = parsed_file_from_json_text(edit(R"("page_number":3)", R"("page_number":4294967295)"));
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(max->chunk_ranges[0].page_number, 4294967295u);
  auto without = parsed_file_from_json_text(edit(R"("page_count":1)", R"("page_count":null)"));
  EXPECT_FALSE(without->page_count);
  auto array = chunk_range_from_json(Json::array());
  EXPECT_FALSE(array);
  // Uses Json::parse and so bypasses the duplicate-key check, handing the reader an object where
  // the array belongs; the whole message is compared, not a part of it.
  auto not_array = parsed_file_from_json(Json::parse(edit(
      R"("chunk_ranges":[{"index":0,"start_char":0,"end_char":6,"estimated_tokens":1,"page_number":3}])",
      R"("chunk_ranges":{})")));
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error(), "invalid value for `chunk_ranges`: expected an array");
}

}  // namespace
}  // namespace tarvex::document_types
