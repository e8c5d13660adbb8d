// Meeting records, the index file and the WAV files: the exact bytes and texts other readers
// (the pages, sox, a later start) depend on.
#include "meeting_recorder/meeting_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/testing/test_folders.hpp"
#include "test_support.hpp"

namespace tarvex::meeting_recorder {
namespace {

namespace fs = std::filesystem;
using platform::testing::slurp;
using platform::testing::TestFolders;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line reads it.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

using testing::run;

// A recording just begun: the end, the final path and the error stay unset, the channels keep
// their default of 2 and nothing is lost. The exact text in the next test depends on these
// defaults.
Meeting sample_meeting() {
  Meeting m;
  m.id = "0b6f3c1e-8a2d-4e5f-9a7b-1c2d3e4f5a6b";
  m.name = "Weekly sync";
  m.started_at = "2025-03-05T14:07:09.500+00:00";
  m.status = MeetingStatus::Recording;
  m.dir = "/data/meetings/0b6f3c1e-8a2d-4e5f-9a7b-1c2d3e4f5a6b";
  m.sample_rate = 48000;
  m.has_system_audio = true;
  return m;
}

TEST(MeetingFiles, TheRecordHasItsThirteenKeysInOrderWithAbsentValuesAsNull) {
  // Comparing the whole text checks the order of the keys as well as their values, and that
  // "lostMs" is left out while it is 0.
  EXPECT_EQ(meeting_json(sample_meeting()).dump(),
            R"({"id":"0b6f3c1e-8a2d-4e5f-9a7b-1c2d3e4f5a6b","name":"Weekly sync",)"
            R"("startedAt":"2025-03-05T14:07:09.500+00:00","endedAt":null,"status":"recording",)"
            R"("chunkCount":0,"durationMs":0,"finalAudioPath":null,)"
            R"("dir":"/data/meetings/0b6f3c1e-8a2d-4e5f-9a7b-1c2d3e4f5a6b","sampleRate":48000,)"
            R"("channels":2,"hasSystemAudio":true,"error":null})");
}

TEST(MeetingFiles, AMissingIndexIsEmptyAndAnEmptyIndexIsSavedAsAnEmptyArray) {
  TestFolders folders;
  const fs::path dir = folders.folder("meetings");
  auto index = load_meeting_index(dir);
  ASSERT_TRUE(index) << index.error();
  EXPECT_TRUE(index->meetings.empty());
  EXPECT_TRUE(fs::is_empty(dir)) << "loading creates nothing";
  ASSERT_TRUE(save_meeting_index(dir, *index));
  EXPECT_EQ(slurp(dir / "index.json"), "{\n  \"meetings\": []\n}");
}

TEST(MeetingFiles, TheIndexIsPrettyJsonThatLoadsBackTheSame) {
  TestFolders folders;
  const fs::path dir = folders.folder("meetings");
  MeetingIndex index;
  // One record with its optional texts unset and one with an end and a final path, so both forms
  // go through the file.
  index.meetings.push_back(sample_meeting());
  Meeting ready = sample_meeting();
  ready.id = "11111111-2222-4333-8444-555555555555";
  ready.status = MeetingStatus::Ready;
  ready.ended_at = "2025-03-05T15:00:00+00:00";
  ready.final_audio_path = ready.dir + "/meeting.wav";
  ready.chunk_count = 53;
  ready.duration_ms = 3'170'000;
  index.meetings.push_back(ready);
  ASSERT_TRUE(save_meeting_index(dir, index));
  const std::string text = slurp(dir / "index.json");
  // rfind with position 0 can match only at the start, so this is a prefix check; the tests below
  // use it the same way.
  EXPECT_EQ(text.rfind("{\n  \"meetings\": [\n    {\n      \"id\": \"0b6f3c", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  auto back = load_meeting_index(dir);
  ASSERT_TRUE(back) << back.error();
  // Writing the loaded index again and comparing the texts covers every key without comparing the
  // fields one by one.
  EXPECT_EQ(index_text(*back), text);
}

TEST(MeetingFiles, TheIndexIsReadStrictly) {
  // The closing brace is left off so that a case can add another key before it closes the record.
  const std::string full =
      R"({"id":"a","name":"n","startedAt":"t","endedAt":null,"status":"ready","chunkCount":1,)"
      R"("durationMs":5,"finalAudioPath":null,"dir":"d","sampleRate":48000,"channels":2,)"
      R"("hasSystemAudio":false,"error":null)";
  struct Case {
    const char* what;
    std::string record;  // the record's keys after the common ones
    bool loads;
  };
  const Case cases[] = {
      {"every key", full + "}", true},
      {"optional keys left out",
       R"({"id":"a","name":"n","startedAt":"t","status":"failed","chunkCount":0,"durationMs":0,)"
       R"("dir":"d","sampleRate":0,"channels":2,"hasSystemAudio":false})",
       true},
      {"an extra key", full + R"(,"notes":"x"})", true},
      {"no chunkCount",
       R"({"id":"a","name":"n","startedAt":"t","status":"ready","durationMs":0,"dir":"d",)"
       R"("sampleRate":1,"channels":2,"hasSystemAudio":false})",
       false},
      {"status paused",
       [&] {
         std::string r = full + "}";
         // The 7 characters replaced are the word with its quotes; the other cases count their
         // pieces in the same way.
         r.replace(r.find("\"ready\""), 7, "\"paused\"");
         return r;
       }(),
       false},
      {"channels 70000",
       [&] {
         std::string r = full + "}";
         // The channel count is a 16-bit field, so the largest value that loads is 65535.
         r.replace(r.find("\"channels\":2"), 12, "\"channels\":70000");
         return r;
       }(),
       false},
      {"a negative duration",
       [&] {
         std::string r = full + "}";
         // The parser stores -5 as a signed number, which the reader refuses before it looks at
         // the range.
         r.replace(r.find("\"durationMs\":5"), 14, "\"durationMs\":-5");
         return r;
       }(),
       false},
      {"a name that is a number",
       [&] {
         std::string r = full + "}";
         r.replace(r.find("\"name\":\"n\""), 10, "\"name\":7");
         return r;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolders folders;
    const fs::path dir = folders.folder("meetings");
    // The unknown "version" beside the records is there in each case, so it must not stop a good
    // index from loading.
    put(dir / "index.json", R"({"version":3,"meetings":[)" + c.record + "]}");
    auto index = load_meeting_index(dir);
    if (!c.loads) {
      ASSERT_FALSE(index);
      EXPECT_EQ(index.error().rfind("parse meeting index: ", 0), 0u) << index.error();
      continue;
    }
    ASSERT_TRUE(index) << index.error();
    // Saving what was loaded shows the normal form: unknown keys are gone, and optional keys that
    // the input left out come back as null.
    ASSERT_TRUE(save_meeting_index(dir, *index));
    const std::string saved = slurp(dir / "index.json");
    EXPECT_EQ(saved.find("notes"), std::string::npos);
    EXPECT_EQ(saved.find("version"), std::string::npos);
    for (const char* key : {"\"endedAt\": null", "\"finalAudioPath\": null", "\"error\": null"})
      EXPECT_NE(saved.find(key), std::string::npos) << key;
  }
  TestFolders folders;
  const fs::path dir = folders.folder("meetings");
  // An index cut off in the middle must be an error. Read as empty, it would be overwritten by the
  // next save and its meetings lost.
  put(dir / "index.json", R"({"meetings":[)");
  auto torn = load_meeting_index(dir);
  ASSERT_FALSE(torn);
  EXPECT_EQ(torn.error().rfind("parse meeting index: ", 0), 0u);
}

TEST(MeetingFiles, ChunkNamesAndTimeStamps) {
  EXPECT_EQ(chunk_file_name(0), "chunk-0000.wav");
  EXPECT_EQ(chunk_file_name(7), "chunk-0007.wav");
  // Four digits are the least width and not a limit, so a larger index just makes the name longer.
  EXPECT_EQ(chunk_file_name(12345), "chunk-12345.wav");
  using namespace std::chrono;
  const SystemTime base = sys_days{year{2025} / 3 / 5} + hours(14) + minutes(7) + seconds(9);
  // The fraction is left out when zero and otherwise has 3, 6 or 9 digits, the fewest that hold
  // the value: 120 microseconds need six, 7 nanoseconds need nine.
  const std::pair<SystemTime, const char*> stamps[] = {
      {base, "2025-03-05T14:07:09+00:00"},
      {base + milliseconds(500), "2025-03-05T14:07:09.500+00:00"},
      {base + microseconds(120), "2025-03-05T14:07:09.000120+00:00"},
      {base + nanoseconds(7), "2025-03-05T14:07:09.000000007+00:00"},
  };
  for (const auto& [time, text] : stamps) EXPECT_EQ(rfc3339_utc(time), text);
}

TEST(MeetingFiles, TheWavHeaderIsTheCanonicalFortyFourBytes) {
  // 48000 Hz stereo with 96000 samples: byte rate 192000, alignment 4, data size 192000.
  const std::array<std::uint8_t, 44> golden = {
      'R',  'I',  'F',  'F',  0x24, 0xEE, 0x02, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',  't',
      ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE,
      0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0x00, 0xEE, 0x02, 0x00};
  // The RIFF size is 192000 + 36 = 192036, or 0x0002EE24, stored as 24 EE 02 00; the rate 48000 is
  // 0xBB80, stored as 80 BB 00 00.
  EXPECT_EQ(wav_header(192000, 48000, 2), golden);

  TestFolders folders;
  const fs::path empty = folders.root() / "empty.wav";
  // A file without samples still gets its full header, with a data size of 0 and a RIFF size of
  // 36, which is 0x24.
  ASSERT_TRUE(write_wav_i16(empty, {}, 48000, 2));
  const std::string bytes = slurp(empty);
  ASSERT_EQ(bytes.size(), 44u);
  // The length is passed because the literal holds zero bytes, at the first of which the string
  // would otherwise end.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x24\0\0\0", 4));
  EXPECT_EQ(bytes.substr(40, 4), std::string("\0\0\0\0", 4));
}

TEST(MeetingFiles, SoxReadsAWrittenChunkAsTwoChannelsAt48000HzOfItsLength) {
  TestFolders folders;
  const fs::path chunk = folders.root() / chunk_file_name(3);
  std::vector<std::int16_t> samples(2 * 48000 * 3 / 2);  // 1.5 s of stereo frames
  // Even positions, the left channel, are zero or above and odd ones, the right channel, are below
  // zero, down to -2999. Swapped channels or bytes would therefore show in the comparison at the
  // end.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((i % 2 ? -1 : 1) * static_cast<int>(i % 3000));
  ASSERT_TRUE(write_wav_i16(chunk, samples, 48000, 2));
  // Quoted for the shell that runs the command.
  const std::string path = "'" + chunk.string() + "'";
  EXPECT_EQ(run("soxi -c " + path), "2");
  EXPECT_EQ(run("soxi -r " + path), "48000");
  // soxi counts samples per channel: 144000 interleaved values are 72000 frames, which at 48000 Hz
  // last 1.5 s.
  EXPECT_EQ(run("soxi -s " + path), "72000");  // frames
  EXPECT_EQ(run("soxi -b " + path), "16");
  EXPECT_EQ(run("soxi -D " + path), "1.500000");

  auto back = read_wav_chunk(chunk);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sample_rate, 48000u);
  EXPECT_EQ(back->channels, 2);
  EXPECT_EQ(back->samples, samples);
}

TEST(MeetingFiles, ChunksReadBackByTheirRules) {
  TestFolders folders;
  const fs::path dir = folders.root();
  auto header = wav_header(5, 16000, 1);
  std::string odd(header.begin(), header.end());
  odd += std::string("\x01\x00\xFF\x7F\x09", 5);  // two samples and a stray byte
  put(dir / "odd.wav", odd);
  auto read = read_wav_chunk(dir / "odd.wav");
  ASSERT_TRUE(read) << read.error();
  // 01 00 is 1 and FF 7F is 32767; the last byte, 09, has no partner and is dropped.
  EXPECT_EQ(read->samples, (std::vector<std::int16_t>{1, 32767}));

  std::string eight = std::string(header.begin(), header.end());
  // Offset 34 is the low byte of the bits per sample. The high byte is already 0, so the field now
  // reads 8.
  eight[34] = 8;
  put(dir / "eight.wav", eight);
  EXPECT_EQ(read_wav_chunk(dir / "eight.wav").error(),
            "unsupported bits/sample 8 in " + (dir / "eight.wav").string());
  // The text begins like a good file but has 4 of the 44 header bytes, so the length fails before
  // the signature is checked.
  put(dir / "short.wav", "RIFF");
  EXPECT_EQ(read_wav_chunk(dir / "short.wav").error().rfind("read wav header ", 0), 0u);
  std::string riff = std::string(header.begin(), header.end());
  // "RIFF" stays and only the form at offset 8 changes, so this reaches the second half of the
  // signature check.
  riff.replace(8, 4, "AVI ");
  put(dir / "avi.wav", riff);
  EXPECT_EQ(read_wav_chunk(dir / "avi.wav").error(),
            "invalid wav header: " + (dir / "avi.wav").string());
  // Only the start is compared, since the rest is the path and the system's own error text.
  EXPECT_EQ(read_wav_chunk(dir / "none.wav").error().rfind("open ", 0), 0u);
  // The folder "no" does not exist and opening a file creates no folders, so the write fails at
  // the open, even without samples.
  EXPECT_EQ(write_wav_i16(dir / "no" / "such.wav", {}, 1, 1).error().rfind("create wav ", 0), 0u);
}

}  // namespace
}  // namespace tarvex::meeting_recorder
