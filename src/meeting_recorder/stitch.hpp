// Stitching a meeting's chunks into `meeting.wav`, streamed: the samples go through one buffer
// from each chunk to the file, so memory stays the same for a minute or for hours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tarvex::meeting_recorder {

struct StitchedMeeting {
  std::filesystem::path path;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t duration_ms = 0;
};

// Chunks 0 to count − 1 of `folder` in order (a missing one is skipped with a warning), all of
// one format, into `meeting.wav`, which appears only once whole. Errors: "no chunks to stitch",
// "chunk <i> format mismatch (...)", "no audio data in chunks", and those of reading and writing
// WAV files.
Result<StitchedMeeting> stitch_meeting(const std::filesystem::path& folder, std::uint32_t count);

// The number of chunks a folder holds by their names: one more than the highest chunk index.
std::uint32_t chunks_on_disk(const std::filesystem::path& folder);

}  // namespace tarvex::meeting_recorder
