// Meeting records, the index file and the WAV files.
#include "meeting_recorder/meeting_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"

namespace tarvex::meeting_recorder {

namespace fs = std::filesystem;

namespace {

// The statuses a stored record may have: Reader::status() compares the text with status_text() of
// each. A status left out here could be saved but would then make the whole index unreadable. The
// list in the reader's error message is kept by hand.
constexpr MeetingStatus kStatuses[] = {MeetingStatus::Recording, MeetingStatus::Stitching,
                                       MeetingStatus::Ready, MeetingStatus::Failed};
constexpr std::size_t kWavBuffer = 256 * 1024;

std::string os_error() {
  return std::strerror(errno);
}

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The reader of one record: each key's presence, type and range, with the first problem kept.
class Reader {
 public:
  explicit Reader(const Json& json) : json_(json) {}

  // A missing key or a wrong type gives an empty string and records the problem; the caller reads
  // on and checks error() once at the end.
  std::string text(const char* key) {
    const Json* v = required(key);
    if (v && !v->is_string()) bad(key, "a string");
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }
  // An absent key and a null mean the same here and are no error; only a value of another type is.
  std::optional<std::string> optional_text(const char* key) {
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      bad(key, "a string or null");
      return std::nullopt;
    }
    return it->get<std::string>();
  }
  template <class U>
  U unsigned_number(const char* key) {
    const Json* v = required(key);
    if (!v) return 0;
    // The type check comes before the conversion: a parsed -5 is a signed number and 5.0 a float,
    // so both are refused instead of being converted. The value is then compared as 64 bits, so
    // 70000 for a 16-bit field fails against 65535 instead of being cut to 4464.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<U>::max()) {
      bad(key, "an integer from 0 to " + std::to_string(std::numeric_limits<U>::max()));
      return 0;
    }
    return static_cast<U>(v->get<std::uint64_t>());
  }
  bool boolean(const char* key) {
    const Json* v = required(key);
    if (v && !v->is_boolean()) bad(key, "a boolean");
    return v && v->is_boolean() && v->get<bool>();
  }
  // When the key is missing, text() has already recorded that and its empty result matches no
  // status; the error_ check keeps the first message. The Recording returned at the end is a
  // placeholder that goes no further, because meeting_from_json refuses a record with an error.
  MeetingStatus status() {
    const std::string s = text("status");
    for (MeetingStatus status : kStatuses)
      if (status_text(status) == s) return status;
    if (error_.empty())
      error_ = "unknown variant `" + s +
               "`, expected one of `recording`, `stitching`, `ready`, `failed`";
    return MeetingStatus::Recording;
  }
  const std::string& error() const { return error_; }

 private:
  // A key that holds null counts as present here and fails the caller's type check instead. The
  // pointer leads into json_, so it lives as long as the parsed document.
  const Json* required(const char* key) {
    auto it = json_.find(key);
    if (it == json_.end()) {
      if (error_.empty()) error_ = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }
  void bad(const char* key, const std::string& expected) {
    if (error_.empty())
      error_ = std::string("invalid value for `") + key + "`, expected " + expected;
  }

  // A reference, so the JSON value must outlive the reader.
  const Json& json_;
  std::string error_;
};

// Written byte by byte with shifts, so the file is little-endian whatever the host's byte order.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first: 192000 is 0x0002EE00 and becomes 00 EE 02 00.
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The high half is widened to 32 unsigned bits before the shift; as a promoted int, a half of
// 0x8000 or more would overflow it.
std::uint32_t get32(const std::uint8_t* p) {
  return get16(p) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}

}  // namespace

std::string_view status_text(MeetingStatus status) {
  switch (status) {
    case MeetingStatus::Recording:
      return "recording";
    case MeetingStatus::Stitching:
      return "stitching";
    case MeetingStatus::Ready:
      return "ready";
    case MeetingStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators. Without a default label the compiler can warn
  // about an enumerator that has no case.
  return "failed";
}

std::string_view status_log_name(MeetingStatus status) {
  switch (status) {
    case MeetingStatus::Recording:
      return "Recording";
    case MeetingStatus::Stitching:
      return "Stitching";
    case MeetingStatus::Ready:
      return "Ready";
    case MeetingStatus::Failed:
      return "Failed";
  }
  return "Failed";
}

// OrderedJson keeps the order of insertion, so the order of these assignments is the order of the
// keys in the file.
OrderedJson meeting_json(const Meeting& m) {
  OrderedJson j;
  j["id"] = m.id;
  j["name"] = m.name;
  j["startedAt"] = m.started_at;
  j["endedAt"] = optional_text(m.ended_at);
  j["status"] = std::string(status_text(m.status));
  j["chunkCount"] = m.chunk_count;
  j["durationMs"] = m.duration_ms;
  j["finalAudioPath"] = optional_text(m.final_audio_path);
  j["dir"] = m.dir;
  j["sampleRate"] = m.sample_rate;
  j["channels"] = m.channels;
  j["hasSystemAudio"] = m.has_system_audio;
  j["error"] = optional_text(m.error);
  if (m.lost_ms > 0) j["lostMs"] = m.lost_ms;
  return j;
}

// All fields are read before the error is checked, so `m` may hold placeholder values for a while;
// it is returned only when no field had a problem.
Result<Meeting> meeting_from_json(const Json& json) {
  if (!json.is_object()) return fail("invalid type: expected a meeting object");
  Reader r(json);
  Meeting m;
  m.id = r.text("id");
  m.name = r.text("name");
  m.started_at = r.text("startedAt");
  m.ended_at = r.optional_text("endedAt");
  m.status = r.status();
  m.chunk_count = r.unsigned_number<std::uint32_t>("chunkCount");
  m.duration_ms = r.unsigned_number<std::uint64_t>("durationMs");
  m.final_audio_path = r.optional_text("finalAudioPath");
  m.dir = r.text("dir");
  m.sample_rate = r.unsigned_number<std::uint32_t>("sampleRate");
  m.channels = r.unsigned_number<std::uint16_t>("channels");
  m.has_system_audio = r.boolean("hasSystemAudio");
  m.error = r.optional_text("error");
  // An absent key leaves the default of 0. A key that is present must hold a number: null is
  // refused here, unlike for the optional texts.
  if (json.contains("lostMs")) m.lost_ms = r.unsigned_number<std::uint64_t>("lostMs");
  if (!r.error().empty()) return fail(r.error());
  return m;
}

// The first match wins. The pointer leads into the vector and is good only until records are added
// or removed.
Meeting* MeetingIndex::find(std::string_view id) {
  for (auto& m : meetings)
    if (m.id == id) return &m;
  return nullptr;
}

Result<MeetingIndex> load_meeting_index(const fs::path& meetings_folder) {
  const fs::path path = meetings_folder / kIndexFile;
  std::error_code ec;
  if (!fs::exists(path, ec)) return MeetingIndex{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read meeting index: " + os_error());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read meeting index: " + os_error());
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string("parse meeting index: ") + e.what());
  }
  // Presence is checked before the subscript below, because operator[] on a non-const Json would
  // insert a null for a missing key and the error would then speak of a wrong type.
  if (!json.is_object() || !json.contains("meetings"))
    return fail("parse meeting index: missing field `meetings`");
  if (!json["meetings"].is_array())
    return fail("parse meeting index: invalid type for `meetings`, expected a sequence");
  MeetingIndex index;
  for (const Json& record : json["meetings"]) {
    auto meeting = meeting_from_json(record);
    // One bad record fails the whole load. If it were skipped, the next save, which writes the
    // index from what was loaded, would drop it from the file.
    if (!meeting) return fail("parse meeting index: " + meeting.error());
    index.meetings.push_back(std::move(*meeting));
  }
  return index;
}

std::string index_text(const MeetingIndex& index) {
  OrderedJson j;
  // Set even without records: otherwise an empty index would be written as null, which
  // load_meeting_index refuses.
  j["meetings"] = OrderedJson::array();
  for (const auto& m : index.meetings) j["meetings"].push_back(meeting_json(m));
  return j.dump(2);
}

Result<> save_meeting_index(const fs::path& meetings_folder, const MeetingIndex& index) {
  std::string text;
  // Serializing throws on a string that is not valid UTF-8. It happens before the file is touched,
  // so the old index stays in place.
  try {
    text = index_text(index);
  } catch (const Json::exception& e) {
    return fail(std::string("serialize index: ") + e.what());
  }
  if (auto ok = platform::write_file_atomically(meetings_folder / kIndexFile, text); !ok)
    return fail("write meeting index: " + ok.error());
  return {};
}

std::string chunk_file_name(std::uint32_t index) {
  // The longest name has 20 characters, six for the prefix, ten digits and four for the extension,
  // so it is never cut.
  char name[32];
  std::snprintf(name, sizeof name, "chunk-%04u.wav", index);
  return name;
}

std::string path_text(const fs::path& path) {
  const auto u8 = path.u8string();
  const std::string_view raw(reinterpret_cast<const char*>(u8.data()), u8.size());
  std::string out;
  out.reserve(raw.size());
  // The loop has no step of its own; next_code_point moves `i` on.
  for (std::size_t i = 0; i < raw.size();) base::append_utf8(out, base::next_code_point(raw, i));
  return out;
}

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t data_bytes,
                                                     std::uint32_t sample_rate,
                                                     std::uint16_t channels) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size counts everything after its own field: the 36 remaining header bytes and the
  // samples. 192000 bytes of samples give 192036. Above kMaxWavDataBytes this sum would wrap, so
  // callers keep below it.
  put32(&h[4], data_bytes + 36);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(&h[16], 16);
  put16(&h[20], 1);
  put16(&h[22], channels);
  put32(&h[24], sample_rate);
  put32(&h[28], sample_rate * channels * 2u);
  put16(&h[32], static_cast<std::uint16_t>(channels * 2));
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], data_bytes);
  return h;
}

Result<> write_wav_i16(const fs::path& path, std::span<const std::int16_t> samples,
                       std::uint32_t sample_rate, std::uint16_t channels) {
  // Beyond the size fields the header would describe a different, shorter file.
  if (samples.size() * 2 > kMaxWavDataBytes)
    return fail("write wav pcm: " + std::to_string(samples.size() * 2) +
                " bytes of samples do not fit one WAV file");
  // Opening truncates a file that is already there, so the size check above comes first and a
  // refused call leaves the old file alone.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return fail("create wav " + path_text(path) + ": " + os_error());
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kWavBuffer);
  auto header = wav_header(static_cast<std::uint32_t>(samples.size() * 2), sample_rate, channels);
  buffer.insert(buffer.end(), header.begin(), header.end());
  // Clearing keeps the buffer's capacity, so later rounds allocate nothing. A stream that has
  // failed stays failed, so the result also covers earlier writes.
  auto drain = [&]() -> bool {
    file.write(reinterpret_cast<const char*>(buffer.data()),
               static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    return static_cast<bool>(file);
  };
  for (std::int16_t s : samples) {
    // Drains before a sample that would not fit, so the buffer never grows past its reserve. The
    // header shares the first round, which therefore holds (262144 - 44) / 2 = 131050 samples.
    if (buffer.size() + 2 > kWavBuffer && !drain()) return fail("write wav pcm: " + os_error());
    const auto u = static_cast<std::uint16_t>(s);
    buffer.push_back(static_cast<std::uint8_t>(u));
    buffer.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  // This drain writes the tail, or just the 44 header bytes when there are no samples. The
  // explicit flush is needed because the stream's destructor would swallow a late write error.
  if (!drain() || !file.flush()) return fail("flush wav: " + os_error());
  return {};
}

Result<ChunkFormat> open_wav_chunk(const fs::path& path, std::ifstream& in) {
  const std::string shown = path_text(path);
  in.open(path, std::ios::binary);
  if (!in) return fail("open " + shown + ": " + os_error());
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  // Reading exactly the header's length is what leaves the stream at the first sample. A file
  // shorter than 44 bytes fails here, before its content is looked at.
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size()))
    return fail("read wav header " + shown + ": failed to fill whole buffer");
  if (std::memcmp(&h[0], "RIFF", 4) != 0 || std::memcmp(&h[8], "WAVE", 4) != 0)
    return fail("invalid wav header: " + shown);
  if (const auto bits = get16(&h[34]); bits != 16)
    return fail("unsupported bits/sample " + std::to_string(bits) + " in " + shown);
  return ChunkFormat{get32(&h[24]), get16(&h[22])};
}

Result<WavChunk> read_wav_chunk(const fs::path& path) {
  std::ifstream in;
  auto format = open_wav_chunk(path, in);
  if (!format) return fail(format.error());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read wav data " + path_text(path) + ": " + os_error());
  WavChunk chunk;
  chunk.sample_rate = format->sample_rate;
  chunk.channels = format->channels;
  // The count comes from the bytes actually read and not from the header's size field; the
  // division drops an odd last byte, so 5 bytes give 2 samples.
  chunk.samples.resize(data.size() / 2);
  // The bytes are read as unsigned, since a signed char of 0xFF would spread its sign over the
  // high byte. FF 7F gives 0x7FFF, which is 32767.
  for (std::size_t i = 0; i < chunk.samples.size(); ++i)
    chunk.samples[i] = static_cast<std::int16_t>(
        get16(reinterpret_cast<const std::uint8_t*>(data.data()) + 2 * i));
  return chunk;
}

}  // namespace tarvex::meeting_recorder
