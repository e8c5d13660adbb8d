// The meeting records and their files: `Meeting` and its JSON form, the meetings index
// (`index.json`), the folder of each meeting and the 16-bit PCM WAV files the recorder writes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace tarvex::meeting_recorder {

enum class MeetingStatus { Recording, Stitching, Ready, Failed };

// "recording", ... as stored; "Recording", ... as logged.
std::string_view status_text(MeetingStatus status);
std::string_view status_log_name(MeetingStatus status);

struct Meeting {
  std::string id;  // a lower-case UUID, also the name of the meeting's folder
  std::string name;
  std::string started_at;
  std::optional<std::string> ended_at;
  MeetingStatus status = MeetingStatus::Recording;
  std::uint32_t chunk_count = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> final_audio_path;
  std::string dir;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 2;
  bool has_system_audio = false;
  std::optional<std::string> error;
  // Audio the disk could not take, written as "lostMs" only when there was some.
  std::uint64_t lost_ms = 0;
};

// All thirteen keys in their order, an absent value as null; then "lostMs" when audio was lost.
OrderedJson meeting_json(const Meeting& meeting);
// The strict reading: every required key with a value of its type and range, known statuses;
// other keys ignored.
Result<Meeting> meeting_from_json(const Json& json);

struct MeetingIndex {
  std::vector<Meeting> meetings;  // in the order they were started
  Meeting* find(std::string_view id);
};

inline constexpr const char* kIndexFile = "index.json";

// An absent `index.json` is an empty index (nothing is created). Errors: "read meeting index: <e>",
// "parse meeting index: <e>".
Result<MeetingIndex> load_meeting_index(const std::filesystem::path& meetings_folder);
// Pretty JSON, two spaces, no final newline; the file is replaced whole (a temporary renamed over
// it), so a reader or a crash never meets half an index. Errors: "serialize index: <e>",
// "write meeting index: <e>".
Result<> save_meeting_index(const std::filesystem::path& meetings_folder,
                            const MeetingIndex& index);
std::string index_text(const MeetingIndex& index);

// "chunk-0007.wav", "chunk-12345.wav".
std::string chunk_file_name(std::uint32_t index);

// A path's text for the records, invalid characters as U+FFFD.
std::string path_text(const std::filesystem::path& path);

inline constexpr std::size_t kWavHeaderBytes = 44;
// The largest sample data one WAV file's 32-bit size fields can describe.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The canonical 44-byte header of a 16-bit PCM file with `data_bytes` of samples.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t data_bytes,
                                                     std::uint32_t sample_rate,
                                                     std::uint16_t channels);

// Writes the header and the (interleaved) samples through a 256 KiB buffer. Errors:
// "create wav <path>: <e>", "write wav pcm: <e>", "flush wav: <e>".
Result<> write_wav_i16(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                       std::uint32_t sample_rate, std::uint16_t channels);

struct WavChunk {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;
};

struct ChunkFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Opens a chunk file and reads and checks its header (the errors of read_wav_chunk), leaving
// `in` at the first sample.
Result<ChunkFormat> open_wav_chunk(const std::filesystem::path& path, std::ifstream& in);

// Reads one of our own chunk files back: RIFF/WAVE and 16 bits checked, everything after the
// 44-byte header taken as samples (an odd last byte dropped). Errors: "open <path>: <e>",
// "read wav header <path>: <e>", "invalid wav header: <path>",
// "unsupported bits/sample <bits> in <path>", "read wav data <path>: <e>".
Result<WavChunk> read_wav_chunk(const std::filesystem::path& path);

}  // namespace tarvex::meeting_recorder
