// Tests of the document records: formats by name, file ids against b3sum, header flags, time
// stamps, strict reading and the store files' exact pretty form.
#include "document_types/document_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "document_types/b3sum_tool.hpp"
#include "document_types/json_text.hpp"
#include "document_types/parse_results.hpp"

namespace tarvex::document_types {
namespace {

using ::testing::HasSubstr;

using document_types::testing::b3sum;

// The rows fix the edges of the rule. Only what follows the last dot of the last component counts,
// so "archive.tar.gz" is judged by "gz" and "dir.md/file" has no extension. A name that is just a
// dot and letters, such as ".md", has none either. Letter case is ignored, and an extension that
// is not valid UTF-8 gives Unknown.
TEST(DocumentFormat, ByExtensionOfTheLastComponent) {
  const std::pair<const char*, DocumentFormat> cases[] = {
      {"C:\\Docs\\Report.PDF", DocumentFormat::Pdf},
      {"/home/u/notes.Md", DocumentFormat::Md},
      {"scan.JPEG", DocumentFormat::Image},
      {"server.log", DocumentFormat::Txt},
      {"config.yml", DocumentFormat::Yaml},
      {"a.xlsx", DocumentFormat::Xlsx},
      {"archive.tar.gz", DocumentFormat::Unknown},
      {"page.html", DocumentFormat::Unknown},
      {"drawing.svg", DocumentFormat::Unknown},
      {"Makefile", DocumentFormat::Unknown},
      {".md", DocumentFormat::Unknown},
      {"name.", DocumentFormat::Unknown},
      {"dir.md/file", DocumentFormat::Unknown},
      {"bad.\xff", DocumentFormat::Unknown},
  };
  for (const auto& [path, format] : cases) {
    EXPECT_EQ(document_format_from_path(path), format) << path;
  }
}

TEST(FileId, IsFilePrefixAndTheBlake3OfThePathTextAsB3sumGivesIt) {
  // A digest written out as a literal ties the hash to a fixed value without calling b3sum, so a
  // mistake shared by both sides of the comparisons below would still show here.
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // Long enough that the SIMD kernels hash several chunks.
  const std::string long_text(70000, 'x');
  // BLAKE3 works on chunks of 1024 bytes, so 70000 bytes make 68 full chunks (69632 bytes) and a
  // last one of 368. The joining of chunks and the short tail are both covered.
  EXPECT_EQ(blake3_hex(long_text), b3sum(long_text));
  // The empty path is included because it too gets an ordinary id, the hash of no bytes, and not a
  // failure or an empty string.
  for (std::string path : {"C:\\Users\\ana\\Docs\\report.pdf", "/home/ana/Docs/notas ção.md", ""}) {
    const std::string id = file_id_for_path(path);
    // 69 is the 5 characters of "file_" plus 64 hex digits, whatever the length of the path.
    EXPECT_EQ(id.size(), 69u);
    EXPECT_EQ(id, "file_" + b3sum(path)) << path;
  }
  // Each pair could name one file on some system, yet the ids differ by letter case, by separator
  // or by a trailing slash. Code that looks a file up by id must therefore hash the very spelling
  // that was stored.
  EXPECT_NE(file_id_for_path("C:\\Docs\\a.txt"), file_id_for_path("c:\\docs\\a.txt"));
  EXPECT_NE(file_id_for_path("C:\\Docs\\a.txt"), file_id_for_path("C:/Docs/a.txt"));
  EXPECT_NE(file_id_for_path("/d/a"), file_id_for_path("/d/a/"));
}

// The rows " true" and "true " show that the value is not trimmed, and "tru\x01" that having four
// bytes is not enough.
TEST(ReadHeaderFlag, OnlyOneOrFourLettersOfTrue) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {"true", true},   {"TRUE", true},   {"True", true},
      {"0", false}, {"false", false}, {"yes", false},   {"2", false},
      {"", false},  {" true", false}, {"true ", false}, {"tru\x01", false},
  };
  for (const auto& [value, want] : cases) {
    framework::Headers headers;
    // The header is added in mixed case and asked for in lower case, so every row that expects
    // true also depends on the name being matched without regard to case.
    headers.add("X-Allow-Ocr", value);
    EXPECT_EQ(read_header_flag(headers, "x-allow-ocr"), want) << '"' << value << '"';
  }
  EXPECT_FALSE(read_header_flag(framework::Headers{}, "X-Allow-Ocr"));
}

// Fraction digits come in groups of three: none for a whole second, then 3, 6 or 9. The smallest
// group that holds the value exactly is used, and zeros inside it are kept.
TEST(Rfc3339, OffsetAsPlusZeroAndTheFewestFractionDigits) {
  using namespace std::chrono;
  const SystemTime base = sys_days{2025y / 3 / 5} + 14h + 7min + 9s;
  EXPECT_EQ(rfc3339_utc(base), "2025-03-05T14:07:09+00:00");
  EXPECT_EQ(rfc3339_utc(base + 500ms), "2025-03-05T14:07:09.500+00:00");
  // 1500 microseconds are 0.0015 s. Three digits would lose the last 5, so six are written, and
  // the result is ".001500" and not ".0015".
  EXPECT_EQ(rfc3339_utc(base + 1500us), "2025-03-05T14:07:09.001500+00:00");
  // A single-digit count of nanoseconds must keep its leading zeros; without the padding 7 ns
  // would read as 0.7 s.
  EXPECT_EQ(rfc3339_utc(base + 7ns), "2025-03-05T14:07:09.000000007+00:00");
}

// The limits are given in MiB and shifted left by 20 bits: 20 << 20 is 20971520 and 100 << 20 is
// 104857600. The length check notices an edit to the built-in text that adds or drops a character,
// even if the numbers stay the same.
TEST(IngestLimits, TheBuiltInTextGivesTwentyAndOneHundredMiB) {
  EXPECT_EQ(kIngestLimitsJson.size(), 60u);
  EXPECT_EQ(ingest_limits().soft_max_bytes(), 20971520u);
  EXPECT_EQ(ingest_limits().hard_max_bytes(), 104857600u);
}

// This leaves out excludedPaths, needsRescan, includeImages and maxFileSizeBytes, the keys a
// stored source may lack, and carries an unknown "extra" that must not disturb the reading.
constexpr const char* kMinimalSource =
    R"({"id":"s1","categoryId":"c","path":"/d","sourceType":"folder","recursive":true,)"
    R"("includeExtensions":["md"],"enabled":true,"refreshIntervalMs":60000,)"
    R"("createdAt":"t0","updatedAt":"t1","extra":{"x":1}})";

TEST(DocumentSourceReading, DefaultsForOptionalKeysAndNoCapWrittenBack) {
  auto registry = parse_document_source_registry(std::string(R"({"other":1,"sources":[)") +
                                                 kMinimalSource + "]}");
  ASSERT_TRUE(registry) << registry.error();
  const DocumentSource& s = registry->sources.at(0);
  EXPECT_TRUE(s.excluded_paths.empty());
  EXPECT_TRUE(s.needs_rescan);
  EXPECT_FALSE(s.include_images);
  EXPECT_FALSE(s.max_file_size_bytes);
  // Writing back is not an exact copy of what was read. The defaults now stand as explicit keys,
  // the unknown "extra" is gone, and the absent size limit is left out altogether and not written
  // as null.
  EXPECT_EQ(to_compact_json(s),
            R"({"id":"s1","categoryId":"c","path":"/d","sourceType":"folder","recursive":true,)"
            R"("includeExtensions":["md"],"excludedPaths":[],"needsRescan":true,)"
            R"("includeImages":false,"enabled":true,"refreshIntervalMs":60000,)"
            R"("createdAt":"t0","updatedAt":"t1"})");

  // The bridge value and the compact text are produced by separate functions, so this check keeps
  // their keys and values from drifting apart when a field is added to one of them.
  EXPECT_EQ(to_json(s), Json::parse(to_compact_json(s)));

  std::string with_null = kMinimalSource;
  // Position 1 is just after the opening brace, which is why the inserted key ends with a comma.
  with_null.insert(1, R"("maxFileSizeBytes":null,)");
  auto nulled = document_source_from_json(Json::parse(with_null));
  ASSERT_TRUE(nulled) << nulled.error();
  EXPECT_FALSE(nulled->max_file_size_bytes);
  EXPECT_THAT(to_compact_json(*nulled), ::testing::Not(HasSubstr("maxFileSizeBytes")));
}

// An index record treats absence differently from a source: lastParsedAt and contentHash are
// written as null when absent, while rawPath is left out.
TEST(IndexReading, MissingParseFieldsReadAsAbsentAndAreWrittenAsNull) {
  auto index = parse_document_index(
      R"({"files":[{"id":"f","sourceId":"s","path":"/d/a.md","format":"md","mtime":5,)"
      R"("size":7,"status":"cached","unknown":true}]})");
  ASSERT_TRUE(index) << index.error();
  EXPECT_FALSE(index->files[0].last_parsed_at);
  EXPECT_FALSE(index->files[0].content_hash);
  EXPECT_EQ(to_compact_json(index->files[0]),
            R"({"id":"f","sourceId":"s","path":"/d/a.md","format":"md","mtime":5,"size":7,)"
            R"("lastParsedAt":null,"status":"cached","contentHash":null})");
  IndexedFile parsed = index->files[0];
  // With one optional field set and the other still empty, a single comparison covers both a
  // string and a null.
  parsed.last_parsed_at = "t";
  EXPECT_EQ(to_json(parsed), Json::parse(to_compact_json(parsed)));
  // The members are filled by position and the first three are all strings, so reordering them in
  // the struct would still compile. The expected text below is what would catch the swap.
  const FileChangeEvent event{"s", "f", "/p", ChangeType::Deleted};
  EXPECT_EQ(to_compact_json(event),
            R"({"sourceId":"s","fileId":"f","path":"/p","changeType":"deleted"})");
  EXPECT_EQ(to_json(event), Json::parse(to_compact_json(event)));
}

TEST(IndexReading, RefusesTheWholeFileForOneBadRecord) {
  const std::string good =
      R"({"id":"f","sourceId":"s","path":"/p","format":"md","mtime":5,"size":7,"status":"stale"})";
  // This changes the first match only. If the pattern is not in the record, find gives npos and
  // replace throws, so a row that has gone out of step with `good` fails and does not pass on an
  // unchanged record.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string bad = good;
    bad.replace(bad.find(from), from.size(), to);
    return "{\"files\":[" + good + "," + bad + "]}";
  };
  // 18446744073709551616 is 2^64, one more than the type can hold. 7.0 is refused although its
  // value is whole, and "5" is not converted to a number.
  const std::pair<std::string, const char*> cases[] = {
      {with(R"(,"status":"stale")", ""), "missing field `status`"},
      {with(R"("md")", R"("html")"), "unknown variant `html`"},
      {with(R"("size":7)", R"("size":7.0)"), "files[1].size"},
      {with(R"("size":7)", R"("size":-1)"), "files[1].size"},
      {with(R"("size":7)", R"("size":18446744073709551616)"), "files[1].size"},
      {with(R"("mtime":5)", R"("mtime":"5")"), "files[1].mtime"},
      {with(R"("size":7)", R"("size":7,"size":8)"), "duplicate field `size`"},
      {"{\"files\":[" + good + "]", "invalid JSON"},
      {"{\"items\":[]}", "missing field `files`"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_document_index(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_THAT(parsed.error(), HasSubstr(error)) << text;
  }
}

// The index file is read as a stream and a journal record as a value; both meet one rule, so
// a record refused in the file is refused the same way alone, and what the whole text gets wrong
// (not JSON, then a key given twice anywhere) comes before any one record's fault.
TEST(IndexReading, EachRefusalIsExactlyTheSameWhereverTheRecordIsRead) {
  const std::string good =
      R"({"id":"f","sourceId":"s","path":"/p","format":"md","mtime":5,"size":7,"status":"stale"})";
  const auto swap = [&](std::string_view from, std::string_view to) {
    std::string bad = good;
    bad.replace(bad.find(from), from.size(), to);
    return bad;
  };
  // The faulty record always follows a good one, so its place in the list is index 1 and the
  // expected errors begin with "files[1]".
  const auto in_file = [&](const std::string& record) {
    return "{\"files\":[" + good + "," + record + "]}";
  };
  const std::string variants =
      "expected one of `txt`, `md`, `json`, `yaml`, `xml`, `csv`, `pdf`, `docx`, `xlsx`, "
      "`image`, `unknown`";
  // A record's own faults, as ".<key>: ..." or ": ..." after where it was read.
  const std::pair<std::string, std::string> records[] = {
      {"7", ": invalid type: expected an object"},
      {"[" + good + "]", ": invalid type: expected an object"},
      {swap(R"(,"status":"stale")", ""), ": missing field `status`"},
      {swap(R"("id":"f","sourceId":"s","path":"/p","format":"md","mtime":5)",
            R"("sourceId":"s","path":"/p","format":"md","mtime":"x")"),
       ": missing field `id`"},
      {swap(R"("id":"f")", R"("id":null)"), ".id: invalid type: expected a string"},
      {swap(R"("md")", R"("html")"), ".format: unknown variant `html`, " + variants},
      {swap(R"("stale")", R"(["stale"])"), ".status: invalid type: expected a string"},
      {swap(R"("size":7)", R"("size":7.0)"),
       ".size: invalid type: expected an unsigned 64-bit integer"},
      {swap(R"("size":7)", R"("size":-1)"),
       ".size: invalid type: expected an unsigned 64-bit integer"},
      {swap(R"("size":7)", R"("size":18446744073709551616)"),
       ".size: invalid type: expected an unsigned 64-bit integer"},
      {swap(R"("size":7)", R"("size":{"n":7})"),
       ".size: invalid type: expected an unsigned 64-bit integer"},
      {swap(R"("mtime":5)", R"("mtime":true)"),
       ".mtime: invalid type: expected an unsigned 64-bit integer"},
      {swap(R"("size":7)", R"("size":7,"lastParsedAt":5)"),
       ".lastParsedAt: invalid type: expected a string"},
      {swap(R"("size":7)", R"("size":7,"contentHash":false)"),
       ".contentHash: invalid type: expected a string"},
      {swap(R"("size":7)", R"("size":7,"rawPath":"2f7")"),
       ".rawPath: invalid type: expected hexadecimal text"},
  };
  // Only the prefix may differ between the two readers: a size of 7.0 gives "files[1].size: ..."
  // in the file and "file.size: ..." alone. The record with no id and a bad mtime is refused for
  // the id, though a stream meets the mtime first and knows of the missing key only at the closing
  // brace. The stream reader therefore cannot simply report the first fault it meets.
  for (const auto& [record, fault] : records) {
    auto parsed = parse_document_index(in_file(record));
    ASSERT_FALSE(parsed) << record;
    EXPECT_EQ(parsed.error(), "files[1]" + fault) << record;
    auto alone = indexed_file_from_json(Json::parse(record));
    ASSERT_FALSE(alone) << record;
    EXPECT_EQ(alone.error(), "file" + fault) << record;
  }

  // 130 levels pass the limit of 128. They are placed under a key the reader does not know, so the
  // limit must hold for skipped values too.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  // Repeated keys are counted per object, so "k" in two sibling objects is fine and only the
  // repeat within one is refused, even under an unknown key. In the row that appends "z" after
  // in_file, the text has already been closed by "]}", so the addition is trailing text and makes
  // invalid JSON. The next row puts the same keys inside the object, and there the duplicate is
  // reported ahead of the bad format. With two faulty records, the earlier one is named.
  const std::pair<std::string, std::string> files[] = {
      {"[]", "document: invalid type: expected an object"},
      {R"({"items":[],"other":{"files":[]}})", "document: missing field `files`"},
      {R"({"files":{}})", "document.files: invalid type: expected a list"},
      {R"({"files":null})", "document.files: invalid type: expected a list"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {in_file(swap(R"("size":7)", R"("size":7,"size":8)")), "duplicate field `size`"},
      {in_file(swap(R"("size":7)", R"("size":7,"x":1,"y":2,"x":3)")), "duplicate field `x`"},
      {in_file(swap(R"("size":7)", R"("size":{"a":1,"a":2})")), "duplicate field `a`"},
      {R"({"other":[{"k":1},{"k":1,"k":2}],"files":[]})", "duplicate field `k`"},
      // The whole text's faults come first, however early a record is refused.
      {in_file(swap("\"md\"", "\"html\"")) + ",\"z\":1,\"z\":2}", "invalid JSON"},
      {"{\"files\":[" + swap("\"md\"", "\"html\"") + "],\"z\":1,\"z\":2}", "duplicate field `z`"},
      {"{\"files\":[7]", "invalid JSON"},
      {"{\"files\":[]} x", "invalid JSON"},
      {"{\"files\":[" + swap("/p", "/\xff") + "]}", "invalid JSON"},
      {"{\"files\":[],\"deep\":" + deep + "}", "JSON nested deeper than 128 levels"},
      {"{\"files\":[" + swap("\"md\"", "\"html\"") + "," + swap("\"size\":7", "\"size\":-7") + "]}",
       "files[0].format: unknown variant `html`, " + variants},
  };
  for (const auto& [text, error] : files) {
    auto parsed = parse_document_index(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(IndexReading, KeysItDoesNotKnowAreSkippedAtEveryLevelAndRecordsComeBackWhole) {
  IndexedFile full;
  full.id = "file_1";
  full.source_id = "source \"one\"";
  full.path = "C:\\Docs\\notas ção 日本\n.md";
  full.format = DocumentFormat::Md;
  // The largest 64-bit value must survive the round trip; one more is refused in the tests above.
  full.mtime = 18446744073709551615u;
  full.size = 0;
  full.last_parsed_at = "2025-03-05T14:07:09.500+00:00";
  full.status = FileStatus::Error;
  full.content_hash = std::string(64, 'a');
  // The length 6 is given because the bytes include a zero, where a plain C string would end after
  // four.
  full.raw_path = std::string("/d/\xff\x00z", 6);
  IndexedFile bare;
  bare.id = "file_2";
  // `full` stands twice on purpose: the reader keeps the order of the list and neither refuses nor
  // merges records with equal ids.
  const std::string text = to_pretty_json(DocumentIndex{{full, bare, full}});
  auto back = parse_document_index(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->files, (std::vector<IndexedFile>{full, bare, full}));

  std::string extra = text;
  // The unknown value holds keys the reader does know, "id", "files" and "status", with types it
  // would refuse. They must be skipped with their parent and not taken for the record's own
  // fields.
  extra.insert(extra.find("\"id\""),
               R"("more":{"id":3,"files":[1],"x":[{"status":null},[]]},"n":null,)");
  extra.insert(1, R"("version":[{"files":{}}],"files2":{},)");
  auto skipped = parse_document_index(extra);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->files, (std::vector<IndexedFile>{full, bare, full}));
  auto empty = parse_document_index(R"({"files":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->files.empty());
}

// A large index is read in pieces at once; its records and its refusals are still those of the
// whole file, wherever the fault lies.
TEST(IndexReading, ALargeIndexReadsAsTheWholeFileDoes) {
  std::vector<IndexedFile> files(12000);
  for (std::size_t i = 0; i < files.size(); ++i) {
    IndexedFile& f = files[i];
    f.path = "/home/ana/Documents/project " + std::to_string(i % 97) + "/notes-" +
             std::to_string(i) + ".md";
    f.id = file_id_for_path(f.path);
    f.source_id = "7d7f0c2e-5b8a-4c1e-9a57-3f5d2f1e" + std::to_string(1000 + i % 3);
    f.format = DocumentFormat::Md;
    f.mtime = 1700000000 + i;
    f.size = i;
    // Testing i against 2 and 3 yields all four combinations of present and absent for the two
    // optional fields.
    if (i % 2) f.last_parsed_at = "2025-03-05T14:07:09.500+00:00";
    if (i % 3) f.content_hash = blake3_hex(f.path);
    f.status = i % 2 ? FileStatus::Cached : FileStatus::Pending;
  }
  const std::string text = to_pretty_json(files);
  ASSERT_GT(text.size(), 4u << 20);
  auto back = parse_document_index(text);
  ASSERT_TRUE(back) << back.error();
  // The comparison is also one of order, so pieces read at once must be joined in the order they
  // have in the file.
  EXPECT_EQ(back->files, files);

  // The search for `from` starts at the record's id value, which is after its "id" key. A pattern
  // of "id" for record 11000 therefore lands on record 11001, which then has sourceId twice.
  const auto with = [&](std::size_t record, std::string_view from, std::string_view to) {
    std::string bad = text;
    const auto at = bad.find(from, bad.find(files[record].id));
    bad.replace(at, from.size(), to);
    return bad;
  };
  // Each size equals its index, so this is "size": 11000 and is found within that record.
  const std::string late_fault = "\"size\": " + std::to_string(files[11000].size);
  const std::pair<std::string, std::string> cases[] = {
      {with(11000, late_fault, "\"size\": -1"),
       "files[11000].size: invalid type: expected an unsigned 64-bit integer"},
      {with(10, "\"mtime\"", "\"x\": 1, \"x\": 2, \"mtime\""), "duplicate field `x`"},
      {with(11000, "\"id\"", "\"sourceId\": \"again\", \"id\""), "duplicate field `sourceId`"},
      {with(6000, "\"status\": \"pending\"", "\"status\": \"pending"), "invalid JSON"},
      {with(6000, "\n    }", "\n    },"), "invalid JSON"},
  };
  for (const auto& [bad, error] : cases) {
    auto parsed = parse_document_index(bad);
    // The expected error is printed to tell the cases apart, as the text itself is over 4 MiB.
    ASSERT_FALSE(parsed) << error;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(RegisterSourceRequestReading, NullIsTheSameAsMissing) {
  auto a = register_source_request_from_json(
      Json::parse(R"({"category_id":"c","path":"/p","source_type":"file","recursive":null})"));
  ASSERT_TRUE(a) << a.error();
  // This asks whether a value is present, not what it is: a given `false` would fail the check.
  EXPECT_FALSE(a->recursive);
  EXPECT_EQ(a->source_type, SourceType::File);
  EXPECT_FALSE(register_source_request_from_json(
      Json::parse(R"({"category_id":"c","path":"/p","source_type":"dir"})")));
}

// Fields not set here appear with the struct's defaults, so a changed default breaks this test as
// well. A filled list takes one line per item, while an empty one stays "[]" on its key's line.
TEST(StoreFiles, PrettyFormByteForByte) {
  DocumentSource s;
  s.id = "source_1";
  s.category_id = "cat";
  s.path = "C:\\Docs \"quoted\"\n";
  s.include_extensions = {"md", "txt"};
  s.max_file_size_bytes = 1000;
  s.created_at = s.updated_at = "2025-03-05T14:07:09.500+00:00";
  EXPECT_EQ(to_pretty_json(DocumentSourceRegistry{{s}}),
            "{\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"id\": \"source_1\",\n"
            "      \"categoryId\": \"cat\",\n"
            "      \"path\": \"C:\\\\Docs \\\"quoted\\\"\\n\",\n"
            "      \"sourceType\": \"folder\",\n"
            "      \"recursive\": true,\n"
            "      \"includeExtensions\": [\n"
            "        \"md\",\n"
            "        \"txt\"\n"
            "      ],\n"
            "      \"excludedPaths\": [],\n"
            "      \"needsRescan\": true,\n"
            "      \"includeImages\": false,\n"
            "      \"enabled\": true,\n"
            "      \"refreshIntervalMs\": 60000,\n"
            "      \"maxFileSizeBytes\": 1000,\n"
            "      \"createdAt\": \"2025-03-05T14:07:09.500+00:00\",\n"
            "      \"updatedAt\": \"2025-03-05T14:07:09.500+00:00\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_pretty_json(DocumentIndex{}), "{\n  \"files\": []\n}");
}

TEST(StoreFiles, WriterEscapesAsTheJsonLibrary) {
  // The zero byte is added as a character because a literal would be cut off there. The rest mixes
  // short escapes, other control bytes, 0x7f and multi-byte text, and the library's own dump
  // serves as the reference.
  const std::string tricky = std::string("a\"b\\c\b\f\n\r\t\x01\x1f\x7f ção 日本 ") + '\0' + "end";
  JsonText out(JsonText::Pretty);
  out.open_object().key("k").string(tricky).key("l").strings({}).close_object();
  const Json expected = {{"k", tricky}, {"l", Json::array()}};
  EXPECT_EQ(std::move(out).take(), expected.dump(2));
}

TEST(ParseResults, CompactFormsInTheirKeyOrder) {
  EXPECT_EQ(
      to_compact_json(CachedDocument{"f", "a.md", "/d/a.md", 0, 0, std::nullopt, std::nullopt}),
      R"({"file_id":"f","filename":"a.md","path":"/d/a.md","total_tokens":0,)"
      R"("chunk_count":0,"content":null,"content_type":null})");
  // The documents are held as finished JSON texts and are placed in the list as they are; quoting
  // them would turn each object into a string.
  EXPECT_EQ(to_compact_json(CachedDocumentsMetadata{{R"({"file_id":"f"})"}, 0}),
            R"({"documents":[{"file_id":"f"}],"total_tokens":0})");
  // Empty strings are written as "", unlike the absent optional fields of CachedDocument, which
  // become null.
  EXPECT_EQ(to_compact_json(DocumentTextResult{"f", "/p", "", "hi", "h", 1, 2, ""}),
            R"({"file_id":"f","path":"/p","source_id":"","content":"hi","content_hash":"h",)"
            R"("mtime":1,"size":2,"category_id":""})");
}

TEST(Uuid, VersionFourLowerCaseHyphenated) {
  const std::string id = random_uuid_v4();
  // The length is 32 hex digits and 4 hyphens. It is asserted first so that reading index 14, the
  // version digit, stays within the string.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(id, random_uuid_v4());
}

}  // namespace
}  // namespace tarvex::document_types
