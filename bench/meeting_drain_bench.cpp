// The meeting capture thread's drain of the system audio while minutes are written: the worst gap
// between two pumps of the loopback (whose buffer holds 100 ms) over a recording whose every flush
// carries a full minute of 48 kHz audio, on real time with the sim's devices, while busy threads
// load the machine. Beside it, in the same run and under the same load, the minute's resample,
// write and index update done on the calling thread: the gap the drain had when it did that work
// itself. Goal: a median worst gap under 50 ms, half the loopback's buffer.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "framework/app.hpp"
#include "meeting_loopback/meeting_loopback.hpp"
#include "meeting_recorder/capture.hpp"
#include "meeting_recorder/microphone.hpp"
#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"

namespace fs = std::filesystem;
using namespace tarvex;
using namespace tarvex::meeting_recorder;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kRuns = 5;
// With one flush a second, six flushes make each run's recording six seconds long, and the
// reference drain loops for the same time.
constexpr int kFlushesPerRun = 6;
constexpr auto kFlush = std::chrono::seconds(1);
// Not const, since the first command line argument may replace it.
int kLoadThreads = 2;

// Notes when each pump begins: the pump's first call is the render client's padding.
struct PumpClock {
  // Guards the stamps: the pumping thread appends while main clears or reads them. gaps_of takes
  // it itself, so a caller must not hold it already.
  std::mutex mu;
  std::vector<bench::Clock::time_point> at;
};

// Passes every call to the wrapped client unchanged; only the padding query also leaves a time
// stamp.
class TimedClient final : public platform::AudioClient {
 public:
  TimedClient(std::unique_ptr<platform::AudioClient> inner, std::shared_ptr<PumpClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  Result<platform::MixFormat> mix_format() override { return inner_->mix_format(); }
  Result<> initialize(std::uint32_t flags, std::int64_t duration,
                      const platform::MixFormat& format) override {
    return inner_->initialize(flags, duration, format);
  }
  Result<std::unique_ptr<platform::AudioCaptureClient>> capture_client() override {
    return inner_->capture_client();
  }
  Result<std::unique_ptr<platform::AudioRenderClient>> render_client() override {
    return inner_->render_client();
  }
  Result<> start() override { return inner_->start(); }
  Result<> stop() override { return inner_->stop(); }
  Result<std::uint32_t> current_padding() override {
    {
      // The lock covers the stamp alone and is released before the inner call, so a slow device
      // query never holds up a reader of the clock.
      std::lock_guard lock(clock_->mu);
      clock_->at.push_back(bench::Clock::now());
    }
    return inner_->current_padding();
  }
  Result<std::uint32_t> buffer_size() override { return inner_->buffer_size(); }

 private:
  std::unique_ptr<platform::AudioClient> inner_;
  std::shared_ptr<PumpClock> clock_;
};

// Exists so that a client activated from it comes back wrapped and stamps the shared clock; a
// failed activation passes its error on unwrapped.
class TimedEndpoint final : public platform::AudioEndpoint {
 public:
  TimedEndpoint(std::unique_ptr<platform::AudioEndpoint> inner, std::shared_ptr<PumpClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  Result<std::unique_ptr<platform::AudioClient>> activate_client() override {
    auto client = inner_->activate_client();
    if (!client) return fail(client.error());
    return std::unique_ptr<platform::AudioClient>(
        std::make_unique<TimedClient>(std::move(*client), clock_));
  }

 private:
  std::unique_ptr<platform::AudioEndpoint> inner_;
  std::shared_ptr<PumpClock> clock_;
};

// Outermost of three wrappers: loopback hands out timed endpoints, which hand out timed clients,
// all on one clock. Code that opens capture through it is timed without knowing.
class TimedLoopback final : public platform::LoopbackAudio {
 public:
  TimedLoopback(std::shared_ptr<platform::LoopbackAudio> inner, std::shared_ptr<PumpClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  Result<std::unique_ptr<platform::AudioEndpoint>> default_render_endpoint(
      platform::AudioRole role) override {
    auto endpoint = inner_->default_render_endpoint(role);
    if (!endpoint) return fail(endpoint.error());
    return std::unique_ptr<platform::AudioEndpoint>(
        std::make_unique<TimedEndpoint>(std::move(*endpoint), clock_));
  }

 private:
  std::shared_ptr<platform::LoopbackAudio> inner_;
  std::shared_ptr<PumpClock> clock_;
};

std::vector<std::int16_t> minute_of_tone(double hz) {
  // 48000 x 60 = 2,880,000 mono samples. The peak of 12000 stays well within the 16-bit range, so
  // the cast cannot overflow.
  std::vector<std::int16_t> out(static_cast<std::size_t>(kRate) * 60);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * i / kRate));
  return out;
}

// Busy threads standing for a loaded machine while they live.
class Load {
 public:
  explicit Load(int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        // Volatile makes each increment a real read and write, so the loop cannot be optimised
        // into nothing.
        volatile std::uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
  }
  ~Load() {
    // Must be set before the joins: the threads leave their loops only on this flag, and join
    // would otherwise wait forever.
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> threads_;
};

Meeting bench_meeting(const std::string& id, const fs::path& folder) {
  Meeting m;
  m.id = id;
  m.name = "bench";
  m.started_at = "2025-03-05T14:07:09+00:00";
  m.dir = folder.string();
  m.sample_rate = kRate;
  m.channels = 2;
  return m;
}

// Gaps in milliseconds between neighbouring stamps, one fewer than the stamps: pumps at 0, 21 and
// 65 ms give 21 and 44.
std::vector<double> gaps_of(PumpClock& clock) {
  std::vector<double> gaps;
  std::lock_guard lock(clock.mu);
  for (std::size_t i = 1; i < clock.at.size(); ++i)
    gaps.push_back(
        std::chrono::duration<double, std::milli>(clock.at[i] - clock.at[i - 1]).count());
  // With no stamp or just one there is no gap; the single 0 keeps max_element and the quantile
  // from working on an empty list.
  if (gaps.empty()) gaps.push_back(0);
  return gaps;
}

double worst_gap(PumpClock& clock) {
  auto gaps = gaps_of(clock);
  return *std::max_element(gaps.begin(), gaps.end());
}

// The minute's work as the drain thread once did it: resample both sides, interleave, write the
// chunk, update the record. Milliseconds.
double inline_minute(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& sys,
                     IndexStore& index, const std::string& id, const fs::path& folder) {
  const auto t0 = bench::Clock::now();
  // The microphone side is read as 44.1 kHz, the rate the sim microphone is set to, so its
  // 2,880,000 samples stretch to about 3.13 million frames at 48 kHz.
  const auto left = resample_linear_i16(mic, 44100, kRate);
  const auto right = resample_linear_i16(sys, kRate, kRate);
  // Sized by the longer side and filled with zeros, so the shorter side ends in silence while the
  // longer one plays out.
  std::vector<std::int16_t> stereo(std::max(left.size(), right.size()) * 2, 0);
  for (std::size_t f = 0; f < left.size(); ++f) stereo[2 * f] = left[f];
  for (std::size_t f = 0; f < right.size(); ++f) stereo[2 * f + 1] = right[f];
  (void)write_wav_i16(folder / "inline.wav", stereo, kRate, 2);
  (void)index.update_unless_unsaved(id, [](Meeting& m) { m.chunk_count += 1; });
  return bench::elapsed_us(t0) / 1000.0;
}

// The drain as it was: the same pump and pass, with the minute written on the draining thread.
// The worst gap between two pumps, in milliseconds.
double inline_drain_worst_gap(platform::LoopbackAudio* audio, PumpClock& clock,
                              const std::vector<std::int16_t>& mic_minute,
                              const std::vector<std::int16_t>& sys_minute, IndexStore& index,
                              const std::string& id, const fs::path& folder) {
  auto capture = meeting_loopback::open_loopback_capture(audio);
  if (!capture) return 0;
  {
    std::lock_guard lock(clock.mu);
    // Cleared after the capture is open, so neither the earlier capture's stamps nor the time
    // between the two captures counts as a gap.
    clock.at.clear();
  }
  meeting_loopback::MonoBuffer system;
  auto last_flush = bench::Clock::now();
  const auto end = last_flush + kFlush * kFlushesPerRun;
  while (bench::Clock::now() < end) {
    (void)meeting_loopback::pump_loopback(*capture, system);
    // The pause and a due minute's work both fall between two pumps, so their times add up: a
    // minute taking 80 ms makes a gap of at least 100.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (bench::Clock::now() - last_flush >= kFlush) {
      (void)system.take();
      (void)inline_minute(mic_minute, sys_minute, index, id, folder);
      // Taken after the work, so at least a second of ordinary pumping follows before the next
      // minute is due.
      last_flush = bench::Clock::now();
    }
  }
  return worst_gap(clock);
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0, which starts no busy threads.
  if (argc > 1) kLoadThreads = std::atoi(argv[1]);
  const fs::path root =
      fs::temp_directory_path() / ("tarvex_drain_bench_" + std::to_string(::getpid()));
  fs::create_directories(root / "roaming");
  // Answers for the roaming folder alone and reports every other name as unset, so the services'
  // lookups through it don't depend on the user's environment.
  auto lookup = [root](std::string_view name) -> std::optional<std::string> {
    if (name == "TARVEX_ROAMING_DIR") return (root / "roaming").string();
    return std::nullopt;
  };
  auto clock = std::make_shared<PumpClock>();
  // Both sim devices share this one real-time source.
  auto audio_time = make_real_time();
  auto mic = std::make_shared<platform::sim::SimAudioInput>(audio_time);
  mic->set_config({1, 44100, platform::SampleFormat::F32});
  mic->set_sound(platform::sim::SimSound::tone(440, 0.5));
  auto sim_loopback = std::make_shared<platform::sim::SimLoopbackAudio>(audio_time);
  sim_loopback->set_sound(platform::sim::SimSound::tone(880, 0.5));
  auto services =
      platform::sim::make_sim_services(std::make_shared<platform::sim::SimDesktop>(), lookup);
  // The timed wrapper goes in before the application is built from these services. The reference
  // drain later fetches its loopback from them too, so both drains stamp the same clock.
  services.audio_input(mic).loopback_audio(std::make_shared<TimedLoopback>(sim_loopback, clock));

  framework::Context context;
  context.identifier = "com.tarvex.bench";
  framework::AppBuilder builder;
  builder.platform(services);
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  framework::App app = std::move(*built);
  app.start_in_background();

  const auto mic_minute = minute_of_tone(440);
  const auto sys_minute = minute_of_tone(880);
  bench::RunTable table;
  for (int run = 0; run < kRuns; ++run) {
    // The run number is the last digit, giving each run its own meeting and folder; the id keeps
    // its length while there are at most ten runs.
    const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(run);
    const fs::path folder = root / id;
    fs::create_directories(folder);
    MeetingIndex index;
    index.meetings.push_back(bench_meeting(id, folder));
    (void)save_meeting_index(root, index);
    // The buffers and the stop signal are shared: main feeds and stops through the job the same
    // objects the capture thread works with.
    CaptureJob job{app.handle(),
                   std::make_shared<IndexStore>(root, index),
                   id,
                   folder,
                   std::make_shared<MeetingSampleBuffers>(),
                   std::make_shared<StopSignal>(),
                   CaptureTiming{std::chrono::milliseconds(20), kFlush}};
    {
      std::lock_guard lock(clock->mu);
      // Drops the stamps of the previous run's reference drain, or the pause between runs would
      // show up as the worst gap.
      clock->at.clear();
    }
    // Lives to the end of the loop body, so the capture, the single minute and the reference drain
    // all run under the same load.
    Load load(kLoadThreads);
    std::promise<Result<CaptureReady>> ready;
    // The future has to be taken before the promise is moved into the capture thread.
    auto ready_future = ready.get_future();
    std::thread capture([&] { run_meeting_capture(std::move(ready), job); });
    (void)ready_future.get();
    // Beside the devices' own audio, both buffers gather a minute a second, twenty
    // milliseconds at a time as the sources do, so every flush hands over a full minute.
    double inline_ms = 0;
    // 2,880,000 / 50 = 57,600 samples a pass; fifty passes of 20 ms hand over the whole minute in
    // one second.
    const std::size_t slice = mic_minute.size() / 50;
    const auto start = bench::Clock::now();
    for (int pass = 0; pass < 50 * kFlushesPerRun; ++pass) {
      // Sleeps to a time counted from the start, so one late pass does not delay those after it.
      std::this_thread::sleep_until(start + pass * std::chrono::milliseconds(20));
      // Wraps round every fifty passes: pass 49 begins at 2,822,400 and ends exactly at the
      // minute's end, and pass 50 begins at 0 again.
      const std::size_t at = (pass % 50) * slice;
      job.buffers->mic->append(std::span(mic_minute).subspan(at, slice));
      job.buffers->system.append(std::span(sys_minute).subspan(at, slice));
    }
    // Done before the stop is requested, so this single minute is timed with the capture still
    // running beside it.
    inline_ms = inline_minute(mic_minute, sys_minute, *job.index, id, folder);
    job.stop->request();
    // The thread holds references to this iteration's locals, so it must end before they do. After
    // the join it adds no more stamps.
    capture.join();
    // Copied out before the reference drain below, which clears the same clock.
    auto gaps = gaps_of(*clock);
    table.add("drain worst gap, minutes on the writer", *std::max_element(gaps.begin(), gaps.end()),
              50);
    table.add("drain gap p99, minutes on the writer", bench::quantile(gaps, 0.99));
    table.add("reference: drain worst gap, minutes on it",
              inline_drain_worst_gap(services.loopback_audio().get(), *clock, mic_minute,
                                     sys_minute, *job.index, id, folder));
    table.add("reference: one minute's resample+write+index", inline_ms);
    fs::remove_all(folder);
  }
  std::printf(
      "meeting drain, %d runs x %d flushes of a minute of 48 kHz audio each, %d busy threads "
      "(load %s)\n",
      kRuns, kFlushesPerRun, kLoadThreads, bench::machine_load().c_str());
  const bool met = table.print("ms");
  std::printf("goal: median worst gap between two loopback pumps under 50 ms: %s\n\n",
              met ? "met" : "NOT met");
  // The application is stopped before the folder it was given is deleted.
  app.stop(0);
  fs::remove_all(root);
  // A missed goal shows only in the printed text: the exit code is 0 either way, and 1 only when
  // the application cannot be built.
  return 0;
}
