// The meeting capture thread and the chunk flush.
#include "meeting_recorder/capture.hpp"

#include <cstdlib>

#include "framework/log.hpp"
#include "meeting_loopback/meeting_loopback.hpp"
#include "meeting_recorder/microphone.hpp"

namespace tarvex::meeting_recorder {

namespace {

constexpr std::uint64_t kSilenceSum = 50;
constexpr std::size_t kSilenceWarnMicSamples = 1000;

}  // namespace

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

Result<> flush_meeting_chunk(const CaptureJob& job, FlushState& s) {
  const auto mic_taken = job.buffers->mic->take();
  const auto system_taken = job.buffers->system.take();
  if (mic_taken.empty() && system_taken.empty()) return {};
  const auto mic = resample_linear_i16(mic_taken, s.mic_rate, s.chunk_rate);
  const auto system = s.system_rate ? resample_linear_i16(system_taken, s.system_rate, s.chunk_rate)
                                    : std::vector<std::int16_t>{};
  const std::size_t frames = std::max(mic.size(), system.size());
  if (frames == 0) return {};
  std::vector<std::int16_t> stereo(frames * 2, 0);
  for (std::size_t f = 0; f < mic.size(); ++f) stereo[2 * f] = mic[f];
  for (std::size_t f = 0; f < system.size(); ++f) stereo[2 * f + 1] = system[f];

  const std::uint32_t index = s.chunk_index;
  if (auto written = write_wav_i16(job.folder / chunk_file_name(index), stereo, s.chunk_rate, 2);
      !written)
    return written;
  s.total_frames += frames;
  s.chunk_index += 1;

  const std::uint32_t count = s.chunk_index;
  const std::uint64_t duration = s.chunk_rate ? s.total_frames * 1000 / s.chunk_rate : 0;
  const std::uint32_t rate = s.chunk_rate;
  auto record = job.index->update_unless_unsaved(job.id, [&](Meeting& m) {
    m.chunk_count = count;
    m.duration_ms = duration;
    m.sample_rate = rate;
    m.channels = 2;
  });
  // The chunk is on disk and counted by the thread whatever the index file says: a save that
  // failed is caught up by the next one, which writes the current counts again.
  if (!record) return fail(record.error());
  if (*record) {
    if (!(*record)->saved)
      framework::log_warn(kLogTarget, "meeting " + job.id + ": index not saved after chunk " +
                                          std::to_string(index) + ": " + (*record)->saved.error());
    (void)job.app.emit("meeting-updated", Json(meeting_json((*record)->record)));
  }
  framework::log_info(kLogTarget, "meeting " + job.id + ": flushed stereo chunk " +
                                      std::to_string(index) + " (" + std::to_string(frames) +
                                      " frames, mic_frames=" + std::to_string(mic.size()) +
                                      ", sys_frames=" + std::to_string(system.size()) + ")");
  std::uint64_t magnitude = 0;
  for (std::int16_t v : system) magnitude += static_cast<std::uint64_t>(std::abs(int{v}));
  if ((system.empty() || magnitude < kSilenceSum) && mic.size() > kSilenceWarnMicSamples) {
    framework::log_warn(kLogTarget,
                        "meeting " + job.id +
                            ": system channel nearly silent — play media on the Windows default "
                            "playback device");
  }
  (void)job.app.emit("meeting-chunk-saved", Json{{"meetingId", job.id}, {"chunkIndex", index}});
  return {};
}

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
  ready.set_value(CaptureReady{state.chunk_rate, loopback.has_value()});

  TimeSource& time = job.app.runtime().time();
  SteadyTime last_flush = time.steady_now();
  auto pump = [&] {
    if (!loopback) return Result<>{};
    return meeting_loopback::pump_loopback(*loopback, job.buffers->system);
  };
  while (!job.stop->requested()) {
    if (auto pumped = pump(); !pumped)
      framework::log_error(kLogTarget, "meeting loopback poll failed: " + pumped.error());
    if (job.stop->wait(time, job.timing.pass)) break;
    if (time.steady_now() - last_flush >= job.timing.flush) {
      if (auto flushed = flush_meeting_chunk(job, state); !flushed)
        framework::log_error(kLogTarget, "meeting chunk flush failed: " + flushed.error());
      last_flush = time.steady_now();
    }
  }
  if (!job.stop->discarding()) {
    (void)pump();
    if (auto flushed = flush_meeting_chunk(job, state); !flushed)
      framework::log_error(kLogTarget, "meeting final chunk flush failed: " + flushed.error());
  }
  // The sources go before the thread ends: the stream first, then both loopback clients.
  mic->stream.reset();
  loopback.reset();
  return CaptureOutcome{state.chunk_index, state.total_frames};
}

}  // namespace tarvex::meeting_recorder
