// The meeting chunk writer.
#include "meeting_recorder/chunk_writer.hpp"

#include <cstdlib>
#include <utility>

#include "framework/log.hpp"
#include "meeting_recorder/microphone.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::meeting_recorder {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSilenceSum = 50;
constexpr std::size_t kSilenceWarnMicSamples = 1000;

}  // namespace

std::optional<std::string> RepeatLimiter::occur(SteadyTime now, const std::string& line) {
  if (last_ && now - *last_ < every_) {
    ++held_;
    return std::nullopt;
  }
  std::string out = line;
  if (held_) out += " (repeated " + std::to_string(held_) + " times)";
  last_ = now;
  held_ = 0;
  return out;
}

ChunkWriter::ChunkWriter(const CaptureJob& job, FlushState state, bool system_audio)
    : job_(job),
      state_(state),
      max_held_frames_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(job.timing.max_held).count() *
          state.chunk_rate / 1000)),
      had_system_audio_(system_audio),
      system_present_(system_audio),
      write_log_(job.timing.log_every) {
  thread_ = std::thread([this] {
    platform::name_this_thread("meeting-writer");
    run();
  });
}

ChunkWriter::~ChunkWriter() {
  if (thread_.joinable()) (void)finish(true);
}

void ChunkWriter::submit(CapturedSegment segment) {
  if (segment.mic.empty() && segment.system.empty()) return;
  {
    std::lock_guard lock(mu_);
    inbox_.push_back(std::move(segment));
    ++job_.gauge->pending;
  }
  cv_.notify_one();
}

void ChunkWriter::retry() {
  {
    std::lock_guard lock(mu_);
    retry_ = true;
    ++job_.gauge->pending;
  }
  cv_.notify_one();
}

void ChunkWriter::system_audio(bool present) {
  {
    std::lock_guard lock(mu_);
    system_change_ = present;
    ++job_.gauge->pending;
  }
  cv_.notify_one();
}

bool ChunkWriter::holding() const {
  std::lock_guard lock(mu_);
  return holding_;
}

FlushState ChunkWriter::finish(bool discard, std::optional<CapturedSegment> last) {
  {
    std::lock_guard lock(mu_);
    // The last segment comes with the stop, so the stop's one pass writes it or counts it lost.
    if (last && !(last->mic.empty() && last->system.empty())) {
      inbox_.push_back(std::move(*last));
      ++job_.gauge->pending;
    }
    finishing_ = true;
    discard_ = discard;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
  return state_;
}

void ChunkWriter::run() {
  for (;;) {
    std::deque<CapturedSegment> segments;
    std::optional<bool> change;
    bool finishing, discard, retrying;
    std::uint64_t taken;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !inbox_.empty() || retry_ || system_change_ || finishing_; });
      taken = job_.gauge->pending.load();
      segments.swap(inbox_);
      change.swap(system_change_);
      retrying = std::exchange(retry_, false);
      finishing = finishing_;
      discard = discard_;
    }
    if (finishing && discard) return;
    if (change) set_system_audio(*change);
    // What waits goes first: a segment that came with the retry would otherwise find memory still
    // full of chunks the disk may now take, and be counted lost.
    if (retrying) write_held(!finishing);
    for (const auto& segment : segments) admit(prepare(segment));
    // At the stop a refusal is told once, with what it lost, below.
    const bool written = write_held(!finishing);
    if (finishing) {
      if (!written) {
        // The disk still refuses them at the stop: the user is told what could not be kept.
        framework::log_error(kLogTarget, "meeting final chunk flush failed: " + error_);
        lost_frames_ += held_frames_;
        held_.clear();
        held_frames_ = 0;
        record_lost();
        announce();
      }
      return;
    }
    std::lock_guard lock(mu_);
    holding_ = !held_.empty();
    job_.gauge->pending -= taken;
  }
}

ChunkWriter::Chunk ChunkWriter::prepare(const CapturedSegment& segment) const {
  const auto& s = state_;
  const auto mic = resample_linear_i16(segment.mic, s.mic_rate, s.chunk_rate);
  const auto system = segment.system_rate
                          ? resample_linear_i16(segment.system, segment.system_rate, s.chunk_rate)
                          : std::vector<std::int16_t>{};
  Chunk chunk;
  chunk.frames = std::max(mic.size(), system.size());
  chunk.mic_frames = mic.size();
  chunk.system_frames = system.size();
  chunk.stereo.assign(chunk.frames * 2, 0);
  for (std::size_t f = 0; f < mic.size(); ++f) chunk.stereo[2 * f] = mic[f];
  for (std::size_t f = 0; f < system.size(); ++f) chunk.stereo[2 * f + 1] = system[f];
  for (std::int16_t v : system)
    chunk.system_magnitude += static_cast<std::uint64_t>(std::abs(int{v}));
  return chunk;
}

void ChunkWriter::admit(Chunk chunk) {
  if (chunk.frames == 0) return;
  // Nothing waits: the chunk goes straight to the disk. Otherwise it waits its turn, as long as
  // memory may hold it; past that the recording is paused and the audio counted lost.
  if (!held_.empty() && held_frames_ + chunk.frames > max_held_frames_) {
    lost_frames_ += chunk.frames;
    record_lost();
    if (!paused_)
      framework::log_error(kLogTarget, "meeting " + job_.id +
                                           ": recording paused, audio is lost until the disk "
                                           "takes the waiting chunks");
    paused_ = true;
    announce();
    return;
  }
  held_frames_ += chunk.frames;
  held_.push_back(std::move(chunk));
}

bool ChunkWriter::write_held(bool tell_failure) {
  const bool was_stalled = !error_.empty();
  while (!held_.empty()) {
    std::string error;
    if (!write_one(held_.front(), error)) {
      std::error_code ec;
      const auto space = fs::space(job_.folder, ec);
      const auto needed = held_.front().stereo.size() * 2 + 44;
      disk_full_ = !ec && space.available < needed;
      error_ = error;
      if (auto line = write_log_.occur(job_.app.runtime().time().steady_now(),
                                       "meeting chunk flush failed: " + error))
        framework::log_error(kLogTarget, *line);
      if (tell_failure) announce();
      return false;
    }
    held_frames_ -= held_.front().frames;
    held_.pop_front();
  }
  if (was_stalled) {
    framework::log_info(kLogTarget, "meeting " + job_.id + ": chunks are written again");
    error_.clear();
    disk_full_ = false;
    paused_ = false;
    write_log_.reset();
    announce();
  }
  return true;
}

bool ChunkWriter::write_one(const Chunk& chunk, std::string& error) {
  auto& s = state_;
  const std::uint32_t index = s.chunk_index;
  const fs::path path = job_.folder / chunk_file_name(index);
  if (auto written = write_wav_i16(path, chunk.stereo, s.chunk_rate, 2); !written) {
    // What part of it reached the disk goes: the chunk is written again whole, and a later
    // recovery must not stitch a torn one.
    std::error_code ec;
    fs::remove(path, ec);
    error = written.error();
    return false;
  }
  s.total_frames += chunk.frames;
  s.chunk_index += 1;

  const std::uint32_t count = s.chunk_index;
  const std::uint64_t duration = s.chunk_rate ? s.total_frames * 1000 / s.chunk_rate : 0;
  const std::uint32_t rate = s.chunk_rate;
  const bool lost = system_lost_;
  auto record = job_.index->update_unless_unsaved(job_.id, [&](Meeting& m) {
    m.chunk_count = count;
    m.duration_ms = duration;
    m.sample_rate = rate;
    m.channels = 2;
    if (lost) m.has_system_audio = false;
  });
  // The chunk is on disk and counted whatever the index file says: a save that failed is caught
  // up by the next one, which writes the current counts again.
  if (!record) {
    framework::log_warn(kLogTarget, "meeting " + job_.id + ": index not read after chunk " +
                                        std::to_string(index) + ": " + record.error());
  } else if (*record) {
    if (!(*record)->saved)
      framework::log_warn(kLogTarget, "meeting " + job_.id + ": index not saved after chunk " +
                                          std::to_string(index) + ": " + (*record)->saved.error());
    (void)job_.app.emit("meeting-updated", Json(meeting_json((*record)->record)));
  }
  framework::log_info(kLogTarget, "meeting " + job_.id + ": flushed stereo chunk " +
                                      std::to_string(index) + " (" + std::to_string(chunk.frames) +
                                      " frames, mic_frames=" + std::to_string(chunk.mic_frames) +
                                      ", sys_frames=" + std::to_string(chunk.system_frames) + ")");
  if ((chunk.system_frames == 0 || chunk.system_magnitude < kSilenceSum) &&
      chunk.mic_frames > kSilenceWarnMicSamples) {
    framework::log_warn(kLogTarget,
                        "meeting " + job_.id +
                            ": system channel nearly silent — play media on the Windows default "
                            "playback device");
  }
  (void)job_.app.emit("meeting-chunk-saved", Json{{"meetingId", job_.id}, {"chunkIndex", index}});
  return true;
}

void ChunkWriter::set_system_audio(bool present) {
  if (!had_system_audio_ || present == system_present_) return;
  system_present_ = present;
  if (!present && !system_lost_) {
    // The record says from now on that the right channel is not whole.
    system_lost_ = true;
    auto record =
        job_.index->update_unless_unsaved(job_.id, [](Meeting& m) { m.has_system_audio = false; });
    if (record && *record)
      (void)job_.app.emit("meeting-updated", Json(meeting_json((*record)->record)));
  }
  announce();
}

void ChunkWriter::record_lost() {
  const std::uint64_t lost = ms(lost_frames_);
  auto record = job_.index->update_unless_unsaved(job_.id, [&](Meeting& m) { m.lost_ms = lost; });
  if (record && *record)
    (void)job_.app.emit("meeting-updated", Json(meeting_json((*record)->record)));
}

std::uint64_t ChunkWriter::ms(std::uint64_t frames) const {
  return state_.chunk_rate ? frames * 1000 / state_.chunk_rate : 0;
}

void ChunkWriter::announce() {
  const char* saving = error_.empty() ? "ok" : paused_ ? "paused" : "held";
  const char* system = !had_system_audio_ ? "none" : system_present_ ? "ok" : "lost";
  Json status{{"meetingId", job_.id},
              {"saving", saving},
              {"diskFull", !error_.empty() && disk_full_},
              {"error", error_.empty() ? Json(nullptr) : Json(error_)},
              {"heldMs", ms(held_frames_)},
              {"lostMs", ms(lost_frames_)},
              {"systemAudio", system}};
  // Only what changed is sent; the held amount grows a chunk at a time while the disk is full.
  std::string text = status.dump();
  if (text == announced_) return;
  announced_ = std::move(text);
  (void)job_.app.emit(kCaptureStatusEvent, status);
}

}  // namespace tarvex::meeting_recorder
