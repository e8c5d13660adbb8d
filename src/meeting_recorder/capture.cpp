// The meeting capture thread and the chunk flush.
#include "meeting_recorder/capture.hpp"

#include <functional>

#include "framework/log.hpp"
#include "meeting_loopback/meeting_loopback.hpp"
#include "meeting_recorder/chunk_writer.hpp"
#include "meeting_recorder/microphone.hpp"

namespace tarvex::meeting_recorder {

void StopSignal::request(bool discard) {
  {
    std::lock_guard lock(s_->mu);
    s_->discard = s_->discard || discard;
    s_->stop = true;
  }
  s_->cv.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(s_->mu);
  return s_->stop;
}

bool StopSignal::discarding() const {
  std::lock_guard lock(s_->mu);
  return s_->discard;
}

bool StopSignal::wait(TimeSource& time, Duration period) {
  std::uint64_t tick;
  {
    std::lock_guard lock(s_->mu);
    tick = s_->ticks;
  }
  // Scheduled without our lock held: the time source may fire timers under a lock of its own.
  const TimerId timer = time.call_at(time.steady_now() + period, [s = s_] {
    {
      std::lock_guard inner(s->mu);
      ++s->ticks;
    }
    s->cv.notify_all();
  });
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->stop || s_->ticks != tick; });
  const bool stop = s_->stop;
  lock.unlock();
  time.cancel(timer);
  return stop;
}

namespace {

// Consecutive failing passes after which the system-audio device is taken for gone: one failure
// may pass, a device that was unplugged or switched keeps failing.
constexpr int kLoopbackLostAfter = 5;

// The system-audio side of the loop: the pump, and after a device failed, giving it up, telling
// the writer, and opening the default device again now and then, all with a quiet log.
class SystemAudio {
 public:
  SystemAudio(const CaptureJob& job, std::optional<meeting_loopback::LoopbackCapture> capture)
      : job_(job),
        capture_(std::move(capture)),
        had_(capture_.has_value()),
        poll_log_(job.timing.log_every),
        open_log_(job.timing.log_every) {}

  bool present() const { return capture_.has_value(); }
  std::uint32_t rate() const { return capture_ ? capture_->sample_rate : 0; }

  // One pass. `cut` hands what both buffers hold to the writer, so that the right channel of a
  // chunk never joins audio from before a gap to audio after it.
  void pass(SteadyTime now, ChunkWriter& writer, const std::function<void()>& cut) {
    if (capture_) {
      auto pumped = meeting_loopback::pump_loopback(*capture_, job_.buffers->system);
      if (pumped) {
        failures_ = 0;
        if (!confirmed_) {
          confirmed_ = true;
          poll_log_.reset();
          framework::log_info(
              meeting_loopback::kLogTarget,
              "meeting loopback reopened: " + meeting_loopback::describe(*capture_));
          writer.system_audio(true);
        }
        return;
      }
      if (auto line = poll_log_.occur(now, "meeting loopback poll failed: " + pumped.error()))
        framework::log_error(kLogTarget, *line);
      if (++failures_ < kLoopbackLostAfter) return;
      capture_.reset();
      cut();
      if (!lost_) {
        lost_ = true;
        framework::log_warn(kLogTarget, "meeting " + job_.id +
                                            ": system audio lost; recording the microphone alone "
                                            "until the playback device works again");
        writer.system_audio(false);
      }
      next_open_ = now + job_.timing.reopen;
      return;
    }
    if (!had_ || now < next_open_) return;
    auto reopened =
        meeting_loopback::try_open_loopback_capture(job_.app.platform().loopback_audio().get());
    if (!reopened) {
      if (auto line = open_log_.occur(
              now, "meeting loopback unavailable (" + reopened.error() + ") — mic only"))
        framework::log_warn(meeting_loopback::kLogTarget, *line);
      next_open_ = now + job_.timing.reopen;
      return;
    }
    capture_ = std::move(*reopened);
    // What the microphone gathered during the gap closes a chunk of its own (the device has
    // delivered nothing yet, and the next chunk's right channel is at its rate).
    cut();
    failures_ = 0;
    confirmed_ = false;  // back only once it delivers
  }

  void release() { capture_.reset(); }
  // One last pump at the stop; a failure is ignored.
  void drain() {
    if (capture_) (void)meeting_loopback::pump_loopback(*capture_, job_.buffers->system);
  }

 private:
  const CaptureJob& job_;
  std::optional<meeting_loopback::LoopbackCapture> capture_;
  bool had_, lost_ = false, confirmed_ = true;
  int failures_ = 0;
  SteadyTime next_open_{};
  RepeatLimiter poll_log_, open_log_;
};

}  // namespace

CaptureOutcome run_meeting_capture(std::promise<Result<CaptureReady>> ready,
                                   const CaptureJob& job) {
  const auto& services = job.app.platform();
  auto mic = build_mic_stream(services.audio_input().get(), job.buffers->mic);
  if (!mic) {
    ready.set_value(fail(mic.error()));
    return {};
  }
  auto loopback = meeting_loopback::open_loopback_capture(services.loopback_audio().get());
  FlushState state;
  state.mic_rate = mic->sample_rate;
  state.system_rate = loopback ? loopback->sample_rate : 0;
  state.chunk_rate = loopback && loopback->sample_rate
                         ? std::max(mic->sample_rate, loopback->sample_rate)
                         : mic->sample_rate;
  const bool has_system_audio = loopback.has_value();
  ready.set_value(CaptureReady{state.chunk_rate, has_system_audio});

  ChunkWriter writer(job, state, has_system_audio);
  SystemAudio system(job, std::move(loopback));
  // The rate the system buffer's samples are at: the device that delivered them.
  std::uint32_t system_rate = system.rate();
  auto cut = [&] {
    writer.submit(
        CapturedSegment{job.buffers->mic->take(), job.buffers->system.take(), system_rate});
    system_rate = system.rate();
  };

  TimeSource& time = job.app.runtime().time();
  SteadyTime last_flush = time.steady_now(), last_retry = last_flush;
  while (!job.stop->requested()) {
    system.pass(time.steady_now(), writer, cut);
    if (job.stop->wait(time, job.timing.pass)) break;
    const SteadyTime now = time.steady_now();
    if (now - last_flush >= job.timing.flush) {
      cut();
      last_flush = now;
    }
    if (writer.holding() && now - last_retry >= job.timing.retry) {
      writer.retry();
      last_retry = now;
    }
  }
  const bool discard = job.stop->discarding();
  std::optional<CapturedSegment> last;
  if (!discard) {
    system.drain();
    last = CapturedSegment{job.buffers->mic->take(), job.buffers->system.take(), system_rate};
  }
  const FlushState written = writer.finish(discard, std::move(last));
  // The sources go before the thread ends: the stream first, then both loopback clients.
  mic->stream.reset();
  system.release();
  return CaptureOutcome{written.chunk_index, written.total_frames};
}

}  // namespace tarvex::meeting_recorder
