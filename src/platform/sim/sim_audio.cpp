// The simulated microphone and loopback. Sound is computed from the frame number, so a stream
// delivers exactly the frames its time source says have passed, however the timers fall.
#include "platform/sim/sim_audio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "base/text.hpp"

namespace tarvex::platform::sim {

namespace {

// Computes simulated sound for two audio interfaces: a microphone whose timer pushes blocks to a
// callback, and a loopback endpoint whose packets the caller pulls. SimSound gives the value at a
// frame number, encode_sample writes it in a sample format, and frames_since turns elapsed time
// into frames due, so a stream needs to remember only its start and how many frames it has handed
// out. Each back-end keeps its settings and configured failures in a mutex-guarded Shared struct,
// which the devices, streams and clients made from it co-own, so they can outlive the object that
// created them.
template <class T>
void put(T value, std::byte* out) {
  std::memcpy(out, &value, sizeof value);
}

// Clamps before scaling, so a value past full scale saturates: with 127, 1.5 gives 127. The range
// is symmetric: -1.0 gives -127, and -128 is not produced.
template <class T>
T scaled(double value, double full_scale) {
  return static_cast<T>(std::lround(std::clamp(value, -1.0, 1.0) * full_scale));
}

// Each byte passes through uint8_t first; otherwise, where char is signed, a low byte of 0x80 or
// more would sign-extend over the high one. Bytes 34 12 (hex) give 0x1234. The caller makes sure
// both bytes exist.
std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                    static_cast<std::uint8_t>(p[1]) << 8);
}
std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

// Counts whole frames from the start and rounds down, so rounding does not add up from block to
// block. 10 ms at 48000 gives 10,000,000 * 48000 / 1,000,000,000 = 480. A start that is not yet
// past gives 0.
std::uint64_t frames_since(SteadyTime start, SteadyTime now, std::uint32_t rate) {
  if (now <= start) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  return static_cast<std::uint64_t>(ns) * rate / 1'000'000'000ULL;
}

}  // namespace

SimSound SimSound::tone(double hz, double amplitude) {
  SimSound sound;
  sound.hz_ = hz;
  sound.amplitude_ = amplitude;
  return sound;
}

Result<SimSound> SimSound::wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the file name goes on, so describe() and the parser's errors show no directory.
  return wav_bytes(bytes, std::filesystem::path(path).filename().string());
}

Result<SimSound> SimSound::wav_bytes(std::string_view bytes, std::string path) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return fail("not a WAV file: " + path);
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::string_view data;
  // Walks the chunks, each an 8-byte header and a body. Samples are decoded only after the loop,
  // so "fmt " and "data" may come in either order and other chunks are skipped; of repeated ones
  // the last counts.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = le32(&bytes[at + 4]);
    // A declared size may run past the input. Clamping the end keeps the reads inside it and lets
    // a cut-off data chunk yield the samples it has.
    std::size_t body = at + 8, end = std::min<std::size_t>(bytes.size(), body + size);
    if (bytes.compare(at, 4, "fmt ") == 0 && end - body >= 16) {
      tag = le16(&bytes[body]);
      channels = le16(&bytes[body + 2]);
      rate = le32(&bytes[body + 4]);
      bits = le16(&bytes[body + 14]);
      // 0xFFFE marks the extensible layout, whose real format tag is the first two bytes of the
      // sub-format GUID at offset 24; hence at least 26 bytes.
      if (tag == 0xFFFE && end - body >= 26) tag = le16(&bytes[body + 24]);
    } else if (bytes.compare(at, 4, "data") == 0) {
      data = std::string_view(bytes).substr(body, end - body);
    }
    // RIFF pads odd chunks to an even length: a size of 5 advances 6 bytes past the body's start.
    // The unclamped size is used, so a cut-off chunk ends the loop.
    at = body + size + (size & 1);
  }
  const bool pcm16 = tag == 1 && bits == 16, float32 = tag == 3 && bits == 32;
  // Also covers a missing "fmt " chunk, since the fields then stay 0. Past this point neither the
  // division by width * channels nor a later one by the file rate can meet a zero.
  if (!(pcm16 || float32) || channels == 0 || rate == 0)
    return fail("only 16-bit PCM or 32-bit float WAV files: " + path);
  // Only whole frames count: 10 bytes of 16-bit stereo make 10 / 4 = 2 frames, and the last 2
  // bytes are dropped.
  const std::size_t width = bits / 8, frames = data.size() / (width * channels);
  auto samples = std::make_shared<std::vector<std::vector<float>>>(channels);
  for (auto& channel : *samples) channel.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // The file interleaves channels within a frame; the loop splits them into one vector per
      // channel, which is how at() reads them.
      const char* p = data.data() + (f * channels + c) * width;
      float v;
      if (pcm16) {
        // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0.
        v = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
      } else {
        v = std::bit_cast<float>(le32(p));
      }
      (*samples)[c].push_back(v);
    }
  }
  // at() takes the index modulo the sample count, so a sound with no samples must not get out of
  // here.
  if (frames == 0) return fail("no samples in " + path);
  SimSound sound;
  sound.channels_ = std::move(samples);
  sound.file_rate_ = rate;
  sound.name_ = std::move(path);
  return sound;
}

// The first key present wins, in the order wav, wavBase64, tone; with none of them the sound is
// silence. A value of the wrong type throws a Json exception, which the from_json functions of
// both back-ends catch.
Result<SimSound> SimSound::from_json(const Json& spec) {
  if (spec.contains("wav")) return wav(spec["wav"].get<std::string>());
  if (spec.contains("wavBase64")) {
    auto bytes = base::base64_decode(spec["wavBase64"].get<std::string>());
    if (!bytes) return fail("wavBase64: not base64");
    return wav_bytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                     spec.value("name", std::string("sound.wav")));
  }
  if (spec.contains("tone")) return tone(spec["tone"].get<double>(), spec.value("amplitude", 0.5));
  return tone(0, 0);
}

Json SimSound::describe() const {
  if (channels_) {
    // Seconds are rounded to a tenth: 100000 frames at 48000 are 2.083 s, so 20.83 rounds to 21
    // and gives 2.1.
    const double frames = channels_->empty() ? 0 : static_cast<double>(channels_->front().size());
    return {{"kind", "wav"},
            {"name", name_},
            {"seconds", file_rate_ ? std::round(frames * 10 / file_rate_) / 10 : 0}};
  }
  if (amplitude_ == 0 || hz_ == 0) return {{"kind", "silence"}};
  return {{"kind", "tone"}, {"hz", hz_}, {"amplitude", amplitude_}};
}

// A pure function of the frame number, so blocks of different sizes join without a seam.
double SimSound::at(std::uint64_t frame, std::uint32_t rate, std::uint16_t channel) const {
  if (channels_) {
    const auto& channels = *channels_;
    // A channel the file lacks gets its last one, so a mono file fills both sides of a stereo
    // stream.
    const auto& samples = channels[std::min<std::size_t>(channel, channels.size() - 1)];
    // Resamples by picking the file frame at or before the requested time, without interpolation:
    // with a 24000 Hz file in a 48000 Hz stream, frame 3 reads 3 * 24000 / 48000 = 1. The modulo
    // below loops the file.
    auto index = rate ? frame * file_rate_ / rate : frame;
    return samples[index % samples.size()];
  }
  if (amplitude_ == 0 || rate == 0) return 0;
  // The phase from the frame number modulo one period keeps the tone exact over hours.
  const double period = rate / hz_;
  // For 1000 Hz at 48000 the period is 48 frames, so frame 60 leaves 12, a phase of 0.25, where
  // the sine reaches the full amplitude.
  const double phase = std::fmod(static_cast<double>(frame), period) / period;
  return amplitude_ * std::sin(2 * std::numbers::pi * phase);
}

// Writes one sample in the machine's own byte order; out needs room for the format's width but no
// alignment, since put() copies bytes. Integer formats clamp to full scale, while the two float
// formats pass the value through unclamped.
void encode_sample(double value, SampleFormat format, std::byte* out) {
  switch (format) {
    case SampleFormat::I8:
      return put(scaled<std::int8_t>(value, 127), out);
    case SampleFormat::I16:
      return put(scaled<std::int16_t>(value, 32767), out);
    case SampleFormat::I32:
      return put(scaled<std::int32_t>(value, 2147483647.0), out);
    case SampleFormat::I64:
      return put(scaled<std::int64_t>(value, 9.2e18), out);
    case SampleFormat::U8:
      // Unsigned formats put silence at the middle of the range: 0.0 gives 128, 1.0 gives 255 and
      // -1.0 gives 1.
      return put(static_cast<std::uint8_t>(scaled<int>(value, 127) + 128), out);
    case SampleFormat::U16:
      return put(static_cast<std::uint16_t>(scaled<int>(value, 32767) + 32768), out);
    case SampleFormat::U32:
      return put(
          static_cast<std::uint32_t>(scaled<std::int64_t>(value, 2147483647.0) + 2147483648LL),
          out);
    case SampleFormat::U64:
      return put(
          static_cast<std::uint64_t>(scaled<std::int64_t>(value, 9.2e18)) + 9223372036854775808ULL,
          out);
    case SampleFormat::F32:
      return put(static_cast<float>(value), out);
    case SampleFormat::F64:
      return put(value, out);
  }
}

// ---- microphone ----

struct SimAudioInput::Shared {
  std::shared_ptr<TimeSource> time;
  // Guards the fields below. Where a stream's own mutex is needed too, that one is taken first, as
  // deliver() does; the opposite order could deadlock.
  mutable std::mutex mu;
  bool present = true;
  InputConfig config{1, 48000, SampleFormat::F32};
  SimSound sound = SimSound::tone(0, 0);
  Duration period = std::chrono::milliseconds(10);
  // A step found here fails with its message each time it is tried, since nothing removes an
  // entry.
  std::map<Step, std::string> failures;
  struct Stream;
  // Weak, so this list does not keep a closed stream alive; build_input_stream() sweeps out the
  // expired entries.
  std::vector<std::weak_ptr<Stream>> streams;
};

struct SimAudioInput::Shared::Stream {
  std::shared_ptr<TimeSource> time;
  std::shared_ptr<SimAudioInput::Shared> owner;  // its sound, which may change while it runs
  InputConfig config;
  Duration period;
  InputDataCallback on_data;
  InputErrorCallback on_error;
  std::mutex mu;  // held while a callback runs, so closing waits for it
  bool closed = false;
  // Set by play(). Together with delivered it fixes the stream's position: the next block begins
  // at frame number delivered, counted from this time.
  SteadyTime started;
  std::uint64_t delivered = 0;
  // 0 means play() has not started the stream yet.
  TimerId timer = 0;
  std::vector<std::byte> block;

  // Arms one timer; the caller holds mu. The callback keeps only a weak pointer, so a pending
  // timer does not prolong the stream's life and does nothing once the stream is gone.
  void schedule(const std::shared_ptr<Stream>& self) {
    std::weak_ptr<Stream> weak = self;
    timer = time->call_at(time->steady_now() + period, [weak] {
      if (auto stream = weak.lock()) stream->deliver(stream);
    });
  }

  void deliver(const std::shared_ptr<Stream>& self) {
    std::lock_guard lock(mu);
    // A timer that had already fired may have been waiting for the mutex while the stream was
    // closed.
    if (closed) return;
    // The block covers all frames since the last one, so a late timer loses nothing. At 48000, a
    // call at 10 ms delivers 480 frames; if the next comes at 25 ms, 1200 are due and it delivers
    // 720.
    const std::uint64_t due = frames_since(started, time->steady_now(), config.sample_rate);
    if (due > delivered) {
      SimSound sound;
      {
        // Takes a copy so that the owner's mutex is free during encoding and the callback. A sound
        // changed meanwhile is heard from the next block on.
        std::lock_guard shared(owner->mu);
        sound = owner->sound;
      }
      const std::size_t width = sample_format_bytes(config.format);
      block.resize(static_cast<std::size_t>(due - delivered) * config.channels * width);
      std::byte* out = block.data();
      for (std::uint64_t f = delivered; f < due; ++f)
        for (std::uint16_t c = 0; c < config.channels; ++c, out += width)
          encode_sample(sound.at(f, config.sample_rate, c), config.format, out);
      delivered = due;
      on_data(InputBlock{config.format, block});
    }
    // Rearms even when no frame was due; without this the stream would fall silent for good.
    schedule(self);
  }
};

namespace {

class SimInputStream final : public InputStream {
 public:
  SimInputStream(std::shared_ptr<SimAudioInput::Shared> shared,
                 std::shared_ptr<SimAudioInput::Shared::Stream> stream)
      : shared_(std::move(shared)), stream_(std::move(stream)) {}
  // Waits for a running callback, then closes. The flag is needed besides cancel() for a timer
  // that has already fired and is waiting for the mutex. As that mutex is held during callbacks
  // and is not recursive, the stream must not be destroyed from within its own callback.
  ~SimInputStream() override {
    std::lock_guard lock(stream_->mu);
    stream_->closed = true;
    if (stream_->timer) stream_->time->cancel(stream_->timer);
  }
  Result<> play() override {
    {
      std::lock_guard lock(shared_->mu);
      if (auto it = shared_->failures.find(SimAudioInput::Step::Play);
          it != shared_->failures.end())
        return fail(it->second);
    }
    std::lock_guard lock(stream_->mu);
    // A second play() changes nothing; resetting the start time would put it out of step with the
    // delivered count.
    if (stream_->timer) return {};
    stream_->started = stream_->time->steady_now();
    stream_->schedule(stream_);
    return {};
  }

 private:
  std::shared_ptr<SimAudioInput::Shared> shared_;
  std::shared_ptr<SimAudioInput::Shared::Stream> stream_;
};

class SimInputDevice final : public InputDevice {
 public:
  explicit SimInputDevice(std::shared_ptr<SimAudioInput::Shared> shared)
      : shared_(std::move(shared)) {}
  Result<InputConfig> default_input_config() override {
    std::lock_guard lock(shared_->mu);
    if (auto it = shared_->failures.find(SimAudioInput::Step::Config);
        it != shared_->failures.end())
      return fail(it->second);
    return shared_->config;
  }
  // The stream runs with the config the caller passes, not the device's default, and copies the
  // block period now, so later changes to either setting do not reach it. The sound is the
  // exception: it is looked up for each block.
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    std::lock_guard lock(shared_->mu);
    if (auto it = shared_->failures.find(SimAudioInput::Step::Build); it != shared_->failures.end())
      return fail(it->second);
    auto stream = std::make_shared<SimAudioInput::Shared::Stream>();
    stream->time = shared_->time;
    stream->owner = shared_;
    stream->config = config;
    stream->period = shared_->period;
    stream->on_data = std::move(on_data);
    stream->on_error = std::move(on_error);
    std::erase_if(shared_->streams, [](const auto& s) { return s.expired(); });
    shared_->streams.push_back(stream);
    return std::make_unique<SimInputStream>(shared_, std::move(stream));
  }

 private:
  std::shared_ptr<SimAudioInput::Shared> shared_;
};

}  // namespace

SimAudioInput::SimAudioInput(std::shared_ptr<TimeSource> time)
    : shared_(std::make_shared<Shared>()) {
  shared_->time = std::move(time);
}

Result<std::shared_ptr<SimAudioInput>> SimAudioInput::from_json(std::shared_ptr<TimeSource> time,
                                                                const Json& spec) {
  auto input = std::make_shared<SimAudioInput>(std::move(time));
  try {
    input->set_present(spec.value("device", true));
    InputConfig config;
    const std::string format = spec.value("format", "F32");
    bool known = false;
    // Finds the format by comparing names over the enum's values, which relies on them running
    // from 0 without gaps and on F64 being the last.
    for (int f = 0; f <= static_cast<int>(SampleFormat::F64); ++f) {
      if (sample_format_name(static_cast<SampleFormat>(f)) == format) {
        config.format = static_cast<SampleFormat>(f);
        known = true;
      }
    }
    if (!known) return fail("unknown sample format " + format);
    config.sample_rate = spec.value("rate", 48000u);
    config.channels = spec.value("channels", std::uint16_t{1});
    input->set_config(config);
    auto sound = SimSound::from_json(spec);
    if (!sound) return fail(sound.error());
    input->set_sound(std::move(*sound));
  } catch (const Json::exception& e) {
    // Catches values of the wrong type, both those read here and those read by
    // SimSound::from_json().
    return fail(e.what());
  }
  return input;
}

// Null stands for no microphone. The device shares this object's state, so settings and failures
// set later still apply to it.
std::shared_ptr<InputDevice> SimAudioInput::default_input_device() {
  std::lock_guard lock(shared_->mu);
  if (!shared_->present) return nullptr;
  return std::make_shared<SimInputDevice>(shared_);
}

void SimAudioInput::set_present(bool present) {
  std::lock_guard lock(shared_->mu);
  shared_->present = present;
}
void SimAudioInput::set_config(InputConfig config) {
  std::lock_guard lock(shared_->mu);
  shared_->config = config;
}
void SimAudioInput::set_sound(SimSound sound) {
  std::lock_guard lock(shared_->mu);
  shared_->sound = std::move(sound);
}
Json SimAudioInput::describe() const {
  std::lock_guard lock(shared_->mu);
  return {{"present", shared_->present},
          {"format", sample_format_name(shared_->config.format)},
          {"rate", shared_->config.sample_rate},
          {"channels", shared_->config.channels},
          {"sound", shared_->sound.describe()}};
}
// Applies to streams built afterwards; existing ones keep the period they copied.
void SimAudioInput::set_block_period(Duration period) {
  std::lock_guard lock(shared_->mu);
  shared_->period = period;
}
void SimAudioInput::fail_at(Step step, std::string message) {
  std::lock_guard lock(shared_->mu);
  shared_->failures[step] = std::move(message);
}

// Gathers the live streams under the shared mutex and releases it before locking any stream,
// because deliver() locks in the order stream, then shared. The callback runs under the stream's
// mutex, so closing waits for it too.
void SimAudioInput::report_stream_error(const std::string& message) {
  std::vector<std::shared_ptr<Shared::Stream>> live;
  {
    std::lock_guard lock(shared_->mu);
    for (auto& weak : shared_->streams)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (auto& stream : live) {
    std::lock_guard lock(stream->mu);
    if (!stream->closed) stream->on_error(message);
  }
}

std::size_t SimAudioInput::open_streams() const {
  std::lock_guard lock(shared_->mu);
  std::size_t n = 0;
  for (auto& weak : shared_->streams)
    if (auto s = weak.lock(); s && !s->closed) ++n;
  return n;
}

// ---- loopback ----

struct SimLoopbackAudio::Shared {
  std::shared_ptr<TimeSource> time;
  mutable std::mutex mu;
  bool present = true;
  MixFormat mix;
  SimSound sound = SimSound::tone(0, 0);
  // Keyed by the step names that the methods below pass to check().
  std::map<std::string, std::string> failures;
  struct Packet {
    std::uint32_t frames, flags;
    std::vector<std::byte> data;
  };
  // Packets handed out ahead of the computed sound.
  std::deque<Packet> queued;
  std::optional<std::uint32_t> buffer_frames;
  std::uint32_t padding = 0;
  std::vector<std::string> calls;
  int live = 0;
  // The capture stream: started when the loopback client starts.
  std::optional<SteadyTime> capture_started;
  // Frames of computed sound given out since capture_started; queued packets do not count.
  std::uint64_t handed_out = 0;
  // These back the pointers that the two get_buffer() methods return, so such a pointer holds only
  // until the next get_buffer() of the same kind.
  std::vector<std::byte> held, render;

  // Call with mu held, before the step takes effect. A configured failure is logged as the step's
  // name plus " failed"; a success logs nothing, which leaves the entry to the caller's note().
  Result<> check(const std::string& step) {
    if (auto it = failures.find(step); it != failures.end()) {
      calls.push_back(step + " failed");
      return fail(it->second);
    }
    return {};
  }
  void note(std::string call) { calls.push_back(std::move(call)); }

  // Encodes frames [from, from + n) of the sound as the mix format lays them out.
  void encode(std::uint64_t from, std::uint32_t n, std::vector<std::byte>& out) const {
    // Starts from zeros, so bytes no sample covers, such as padding at the end of a frame, stay 0.
    out.assign(static_cast<std::size_t>(n) * mix.block_align, std::byte{0});
    const bool ext = mix.format_tag == 0xFFFE;
    // The extensible tag says nothing about the sample type itself, so the sub-format decides.
    const bool is_float = mix.format_tag == 3 || (ext && mix.sub_format == kSubFormatIeeeFloat);
    const std::size_t width = mix.bits_per_sample / 8;
    for (std::uint32_t f = 0; f < n; ++f) {
      for (std::uint16_t c = 0; c < mix.channels; ++c) {
        std::byte* p = out.data() + f * mix.block_align + c * width;
        // Stops before a sample would cross into the next frame: with a block_align of 4 and
        // 4-byte samples, the second channel would end at 8 and is left out.
        if ((c + 1) * width > mix.block_align) break;
        const double v = sound.at(from + f, mix.sample_rate, c);
        if (is_float && width == 4) {
          encode_sample(v, SampleFormat::F32, p);
        } else if (is_float && width == 8) {
          encode_sample(v, SampleFormat::F64, p);
        } else if (width == 2) {
          encode_sample(v, SampleFormat::I16, p);
        } else if (width == 3) {
          // There is no 3-byte integer type, so the value is scaled to 2^23 - 1 and written low
          // byte first: 1.0 gives FF FF 7F.
          const std::int32_t s = scaled<std::int32_t>(v, 8388607);
          for (int b = 0; b < 3; ++b) p[b] = static_cast<std::byte>((s >> (8 * b)) & 0xFF);
        } else if (width == 4) {
          // A narrower valid width sits in the container's high bits.
          const int valid = mix.valid_bits_per_sample ? mix.valid_bits_per_sample : 32;
          // With 24 valid bits, full scale is 2^23 - 1 and the shift is 8, so 1.0 becomes
          // 0x7FFFFF00. Shifting as unsigned keeps negative values well defined. The valid width
          // must not exceed 32.
          const double full = std::ldexp(1.0, valid - 1) - 1;
          put(static_cast<std::int32_t>(static_cast<std::uint32_t>(scaled<std::int64_t>(v, full))
                                        << (32 - valid)),
              p);
        }
      }
    }
  }
};

namespace {

using LShared = SimLoopbackAudio::Shared;

// Counts itself among the live objects while it exists.
class Counted {
 public:
  // Takes the shared mutex, as the destructor does, so these objects must be neither created nor
  // destroyed while it is held.
  explicit Counted(std::shared_ptr<LShared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mu);
    ++shared_->live;
  }
  ~Counted() {
    std::lock_guard lock(shared_->mu);
    --shared_->live;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  std::shared_ptr<LShared> shared_;
};

class SimCapture final : public AudioCaptureClient, Counted {
 public:
  using Counted::Counted;
  Result<std::uint32_t> next_packet_size() override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("packet size"); !ok) return fail(ok.error());
    // An announced packet can still come empty.
    if (!shared_->queued.empty()) return std::max<std::uint32_t>(shared_->queued.front().frames, 1);
    // Offers the backlog in packets of at most 10 ms: 25 ms after the start at 48000, the 1200
    // pending frames come as 480, 480 and 240.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pending(), packet_frames()));
  }
  Result<CapturePacket> get_buffer() override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("get"); !ok) return fail(ok.error());
    if (!shared_->queued.empty()) {
      auto packet = std::move(shared_->queued.front());
      shared_->queued.pop_front();
      // The data moves into held because the packet itself dies at the end of this block, while
      // the returned pointer must live on. Empty data gives a null pointer, with the queued frames
      // and flags unchanged.
      shared_->held = std::move(packet.data);
      return CapturePacket{shared_->held.empty() ? nullptr : shared_->held.data(), packet.frames,
                           packet.flags};
    }
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(pending(), packet_frames()));
    shared_->encode(shared_->handed_out, n, shared_->held);
    shared_->handed_out += n;
    return CapturePacket{shared_->held.data(), n, 0};
  }
  // Only logs the call: get_buffer() has already removed the packet or advanced handed_out.
  Result<> release_buffer(std::uint32_t frames) override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("release"); !ok) return ok;
    shared_->note("release " + std::to_string(frames));
    return {};
  }

 private:
  // Call with mu held. Before the capture starts nothing is pending. get_buffer() hands out no
  // more than this count, so the unsigned difference does not wrap as long as the sample rate is
  // not lowered during a capture.
  std::uint64_t pending() const {
    if (!shared_->capture_started) return 0;
    return frames_since(*shared_->capture_started, shared_->time->steady_now(),
                        shared_->mix.sample_rate) -
           shared_->handed_out;
  }
  std::uint32_t packet_frames() const {
    // A hundredth of a second; the minimum of 1 lets rates below 100 still make progress.
    return std::max<std::uint32_t>(shared_->mix.sample_rate / 100, 1);
  }
};

class SimRender final : public AudioRenderClient, Counted {
 public:
  using Counted::Counted;
  Result<std::byte*> get_buffer(std::uint32_t frames) override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("render get"); !ok) return fail(ok.error());
    // What a buffer holds before the caller writes it.
    shared_->render.assign(static_cast<std::size_t>(frames) * shared_->mix.block_align,
                           std::byte{0xAB});
    return shared_->render.data();
  }
  Result<> release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("render release"); !ok) return ok;
    const std::size_t bytes = static_cast<std::size_t>(frames) * shared_->mix.block_align;
    // The size test comes first so that releasing more than was fetched counts as nonzero and does
    // not read past the buffer. Zero frames count as zero.
    const bool zero = bytes <= shared_->render.size() &&
                      std::all_of(shared_->render.begin(), shared_->render.begin() + bytes,
                                  [](std::byte b) { return b == std::byte{0}; });
    // Flags are logged but not acted upon: 480 cleared frames with flags 2 give "render fill 480
    // zero flags 2".
    shared_->note("render fill " + std::to_string(frames) + (zero ? " zero" : " nonzero") +
                  (flags ? " flags " + std::to_string(flags) : ""));
    return {};
  }
};

class SimClient final : public AudioClient, Counted {
 public:
  using Counted::Counted;
  Result<MixFormat> mix_format() override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("mix format"); !ok) return fail(ok.error());
    return shared_->mix;
  }
  // Decides from the flags which kind of client this is, and start() and stop() go by that, so it
  // has to come before them. The format passed in is ignored; mix stays in force. A render client
  // with no flags and duration 0 logs "initialize render 0x0 0".
  Result<> initialize(std::uint32_t flags, std::int64_t duration, const MixFormat&) override {
    std::lock_guard lock(shared_->mu);
    loopback_ = (flags & kLoopbackStreamFlag) != 0;
    const std::string step = loopback_ ? "initialize loopback" : "initialize render";
    if (auto ok = shared_->check(step); !ok) return ok;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", flags);
    shared_->note(step + " " + hex + " " + std::to_string(duration));
    return {};
  }
  Result<std::unique_ptr<AudioCaptureClient>> capture_client() override {
    {
      // The lock must end before the object is made, since the Counted constructor takes the same
      // mutex.
      std::lock_guard lock(shared_->mu);
      if (auto ok = shared_->check("capture client"); !ok) return fail(ok.error());
    }
    return std::make_unique<SimCapture>(shared_);
  }
  Result<std::unique_ptr<AudioRenderClient>> render_client() override {
    {
      std::lock_guard lock(shared_->mu);
      if (auto ok = shared_->check("render client"); !ok) return fail(ok.error());
    }
    return std::make_unique<SimRender>(shared_);
  }
  Result<> start() override {
    std::lock_guard lock(shared_->mu);
    const std::string step = loopback_ ? "start capture" : "start render";
    if (auto ok = shared_->check(step); !ok) return ok;
    shared_->note(step);
    if (loopback_) {
      // The start time and the count are reset together; an old count against a new start would
      // make pending() wrap around.
      shared_->capture_started = shared_->time->steady_now();
      shared_->handed_out = 0;
    }
    return {};
  }
  // Only logs the call, and no failure can be set for it. The capture clock is left alone until a
  // loopback client starts again.
  Result<> stop() override {
    std::lock_guard lock(shared_->mu);
    shared_->note(loopback_ ? "stop capture" : "stop render");
    return {};
  }
  Result<std::uint32_t> current_padding() override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("padding"); !ok) return fail(ok.error());
    return shared_->padding;
  }
  Result<std::uint32_t> buffer_size() override {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("buffer size"); !ok) return fail(ok.error());
    // Without set_render_state() the buffer holds a tenth of a second, 4800 frames at 48000.
    return shared_->buffer_frames.value_or(shared_->mix.sample_rate / 10);
  }

 private:
  bool loopback_ = false;
};

class SimEndpoint final : public AudioEndpoint, Counted {
 public:
  using Counted::Counted;
  Result<std::unique_ptr<AudioClient>> activate_client() override {
    {
      std::lock_guard lock(shared_->mu);
      if (auto ok = shared_->check("activate"); !ok) return fail(ok.error());
    }
    return std::make_unique<SimClient>(shared_);
  }
};

}  // namespace

SimLoopbackAudio::SimLoopbackAudio(std::shared_ptr<TimeSource> time)
    : shared_(std::make_shared<Shared>()) {
  shared_->time = std::move(time);
}

Result<std::shared_ptr<SimLoopbackAudio>> SimLoopbackAudio::from_json(
    std::shared_ptr<TimeSource> time, const Json& spec) {
  auto loopback = std::make_shared<SimLoopbackAudio>(std::move(time));
  try {
    loopback->set_present(spec.value("endpoint", true));
    MixFormat mix;
    // The defaults describe 32-bit float stereo at 48000. Later defaults build on fields already
    // read, so the order matters: the valid bits follow the bits, and the block size is 2 * 32 / 8
    // = 8 bytes.
    mix.format_tag = spec.value("tag", std::uint16_t{3});
    mix.channels = spec.value("channels", std::uint16_t{2});
    mix.sample_rate = spec.value("rate", 48000u);
    mix.bits_per_sample = spec.value("bits", std::uint16_t{32});
    mix.valid_bits_per_sample = spec.value("validBits", mix.bits_per_sample);
    mix.block_align = spec.value(
        "blockAlign", static_cast<std::uint16_t>(mix.channels * mix.bits_per_sample / 8));
    const std::string sub = spec.value("subFormat", "float");
    // Anything but "pcm" counts as float. It matters only with the extensible tag, as encode()
    // ignores the sub-format otherwise.
    mix.sub_format = sub == "pcm" ? kSubFormatPcm : kSubFormatIeeeFloat;
    loopback->set_mix_format(mix);
    auto sound = SimSound::from_json(spec);
    if (!sound) return fail(sound.error());
    loopback->set_sound(std::move(*sound));
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return loopback;
}

// Goes through the stages in order: enumerator, the endpoint for the role, then whether a device
// is present. Failures can be set per role, so one role can fail while the other works. The error
// text names the stage that failed.
Result<std::unique_ptr<AudioEndpoint>> SimLoopbackAudio::default_render_endpoint(AudioRole role) {
  {
    std::lock_guard lock(shared_->mu);
    if (auto ok = shared_->check("enumerator"); !ok)
      return fail("MMDeviceEnumerator: " + ok.error());
    const std::string step =
        role == AudioRole::Multimedia ? "endpoint multimedia" : "endpoint console";
    if (auto ok = shared_->check(step); !ok)
      return fail("GetDefaultAudioEndpoint(eRender): " + ok.error());
    if (!shared_->present)
      return fail("GetDefaultAudioEndpoint(eRender): Element not found. (0x80070490)");
  }
  return std::make_unique<SimEndpoint>(shared_);
}

void SimLoopbackAudio::set_present(bool present) {
  std::lock_guard lock(shared_->mu);
  shared_->present = present;
}
void SimLoopbackAudio::set_mix_format(MixFormat format) {
  std::lock_guard lock(shared_->mu);
  shared_->mix = format;
}
void SimLoopbackAudio::set_sound(SimSound sound) {
  std::lock_guard lock(shared_->mu);
  shared_->sound = std::move(sound);
}
Json SimLoopbackAudio::describe() const {
  std::lock_guard lock(shared_->mu);
  return {{"present", shared_->present},
          {"rate", shared_->mix.sample_rate},
          {"channels", shared_->mix.channels},
          {"sound", shared_->sound.describe()}};
}
// The step has to match a name passed to check() exactly, such as "start capture"; other text has
// no effect. The failure repeats until clear_failures().
void SimLoopbackAudio::fail_at(const Step& step, std::string message) {
  std::lock_guard lock(shared_->mu);
  shared_->failures[step] = std::move(message);
}
void SimLoopbackAudio::clear_failures() {
  std::lock_guard lock(shared_->mu);
  shared_->failures.clear();
}
// Queues a packet that capture returns as given, before any computed sound and even when no
// capture has started. The data's size is not compared with the frame count.
void SimLoopbackAudio::queue_packet(std::uint32_t frames, std::uint32_t flags,
                                    std::vector<std::byte> data) {
  std::lock_guard lock(shared_->mu);
  shared_->queued.push_back({frames, flags, std::move(data)});
}
// From here on buffer_size() returns this value and no longer follows the mix format's rate.
void SimLoopbackAudio::set_render_state(std::uint32_t buffer_frames, std::uint32_t padding) {
  std::lock_guard lock(shared_->mu);
  shared_->buffer_frames = buffer_frames;
  shared_->padding = padding;
}
std::vector<std::string> SimLoopbackAudio::calls() const {
  std::lock_guard lock(shared_->mu);
  return shared_->calls;
}
// Counts endpoints, clients and their capture and render objects, so 0 means the caller has
// released everything it was given.
int SimLoopbackAudio::live_objects() const {
  std::lock_guard lock(shared_->mu);
  return shared_->live;
}

}  // namespace tarvex::platform::sim
