// The capture thread of one meeting: it opens the microphone and the loopback, says whether
// recording works and at which rate, keeps the loopback drained (opening it again after it
// failed), and at every flush interval hands what both sources delivered to the chunk writer,
// which writes it as one stereo chunk (left the microphone, right the system audio) and updates
// the meeting's record. Its waits run on the application's time source, so
// tests drive it on virtual time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "base/time.hpp"
#include "framework/app.hpp"
#include "meeting_loopback/mono_mix.hpp"
#include "meeting_recorder/index_store.hpp"

namespace tarvex::meeting_recorder {

struct MeetingSampleBuffers {
  std::shared_ptr<meeting_loopback::MonoBuffer> mic =
      std::make_shared<meeting_loopback::MonoBuffer>();
  meeting_loopback::MonoBuffer system;
};

struct CaptureTiming {
  Duration pass = std::chrono::milliseconds(20);
  Duration flush = std::chrono::seconds(60);
  // While chunks wait for the disk, how often they are tried again.
  Duration retry = std::chrono::seconds(5);
  // How much audio may wait in memory for the disk; later audio is dropped, and counted lost,
  // until the disk takes the waiting chunks.
  Duration max_held = std::chrono::minutes(5);
  // How often a system-audio device that failed is opened again.
  Duration reopen = std::chrono::seconds(2);
  // The least time between two log lines of one repeating failure.
  Duration log_every = std::chrono::seconds(5);
};

// What the thread reports once its sources are open.
struct CaptureReady {
  std::uint32_t sample_rate = 0;
  bool has_system_audio = false;
};

// How a stop reaches the thread: at once, even while it waits for its next pass.
class StopSignal {
 public:
  // `discard`: the meeting is being thrown away, so the last chunk is not written.
  void request(bool discard = false);
  bool requested() const;
  bool discarding() const;
  // Waits `period` on `time`, or less when a stop comes; true when a stop was requested.
  bool wait(TimeSource& time, Duration period);

 private:
  // Shared with the timers of `wait`, which may fire after it returned.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false, discard = false;
    std::uint64_t ticks = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// How far the chunk writer is behind what was handed to it; tests wait on it.
struct WriterGauge {
  std::atomic<std::uint64_t> pending = 0;
  bool idle() const { return pending.load() == 0; }
};

struct CaptureJob {
  framework::AppHandle app;  // events, services, time
  std::shared_ptr<IndexStore> index;
  std::string id;
  std::filesystem::path folder;
  std::shared_ptr<MeetingSampleBuffers> buffers;
  std::shared_ptr<StopSignal> stop;
  CaptureTiming timing;
  std::shared_ptr<WriterGauge> gauge = std::make_shared<WriterGauge>();
};

// What the thread wrote: the count of chunk files and of stereo frames.
struct CaptureOutcome {
  std::uint32_t chunks = 0;
  std::uint64_t frames = 0;
};

// The thread's body. Exactly one message reaches `ready` before any recording. The chunks are
// written by a writer thread of its own, so this one only drains the sources.
CaptureOutcome run_meeting_capture(std::promise<Result<CaptureReady>> ready, const CaptureJob& job);

// The rates and counters one flush works with.
struct FlushState {
  std::uint32_t mic_rate = 0;     // M
  std::uint32_t system_rate = 0;  // L, 0 without a loopback
  std::uint32_t chunk_rate = 0;   // T
  std::uint32_t chunk_index = 0;
  std::uint64_t total_frames = 0;
};

}  // namespace tarvex::meeting_recorder
