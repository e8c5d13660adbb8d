// The writer of a meeting's chunks: a thread of its own that turns the audio the capture thread
// hands over into stereo chunk files and record updates, so the thread that drains the sources
// never waits for the disk. A chunk that cannot be written waits in memory (up to a bound) and is
// tried again; the pages hear at once when saving stalls, resumes or loses audio.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meeting_recorder/capture.hpp"

namespace tarvex::meeting_recorder {

// What both sources delivered between two hand-overs, at their own rates.
struct CapturedSegment {
  std::vector<std::int16_t> mic;
  std::vector<std::int16_t> system;
  std::uint32_t system_rate = 0;  // 0: no system audio in this segment
};

// The event the pages follow a recording's health by.
inline constexpr const char* kCaptureStatusEvent = "meeting-capture-status";

// Logs a repeating failure once, then at most once per period with the count in between.
class RepeatLimiter {
 public:
  explicit RepeatLimiter(Duration every) : every_(every) {}
  // The text to log for this occurrence at `now`, or none while it is held back.
  std::optional<std::string> occur(SteadyTime now, const std::string& line);
  void reset() { last_.reset(), held_ = 0; }

 private:
  Duration every_;
  std::optional<SteadyTime> last_;
  std::uint64_t held_ = 0;
};

class ChunkWriter {
 public:
  ChunkWriter(const CaptureJob& job, FlushState state, bool system_audio);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Capture thread; never blocks on the disk.
  void submit(CapturedSegment segment);
  // Asks for another try of the chunks that wait for the disk.
  void retry();
  // The system audio went away or came back; the record and the pages are told.
  void system_audio(bool present);
  // Whether chunks wait for the disk.
  bool holding() const;
  // Writes what was handed over (once more trying what waits; what still cannot be written is
  // counted lost and announced), or drops it all when `discard`; then ends the thread.
  FlushState finish(bool discard, std::optional<CapturedSegment> last = std::nullopt);

 private:
  struct Chunk {
    std::vector<std::int16_t> stereo;
    std::size_t frames = 0, mic_frames = 0, system_frames = 0;
    std::uint64_t system_magnitude = 0;
  };
  void run();
  Chunk prepare(const CapturedSegment& segment) const;
  void admit(Chunk chunk);
  // Tells the page of a refusal when `tell_failure`.
  bool write_held(bool tell_failure);
  // The audio lost so far, into the meeting's record.
  void record_lost();
  bool write_one(const Chunk& chunk, std::string& error);
  void set_system_audio(bool present);
  void announce();
  std::uint64_t ms(std::uint64_t frames) const;

  CaptureJob job_;
  FlushState state_;
  std::uint64_t max_held_frames_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<CapturedSegment> inbox_;
  std::optional<bool> system_change_;
  bool retry_ = false, finishing_ = false, discard_ = false;
  bool holding_ = false;  // mirrors !held_.empty() for other threads

  // The writer thread's own.
  std::deque<Chunk> held_;
  std::uint64_t held_frames_ = 0, lost_frames_ = 0;
  std::string error_;
  bool disk_full_ = false, paused_ = false;
  bool had_system_audio_, system_present_, system_lost_ = false;
  RepeatLimiter write_log_;
  std::string announced_;

  std::thread thread_;
};

}  // namespace tarvex::meeting_recorder
