// The simulated system's microphone and playback loopback: sound from a generated tone or a WAV
// file, delivered in any of the library's sample formats or any mix format, paced by a time source
// (virtual time in tests), with failures at each step of the system's calls.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "platform/audio_input.hpp"
#include "platform/loopback_audio.hpp"

namespace tarvex::platform::sim {

// A sound as a function of the frame number and channel, in [-1, 1].
class SimSound {
 public:
  // A sine of `hz` at `amplitude` (0 gives silence), the same on every channel.
  static SimSound tone(double hz, double amplitude = 0.5);
  // The samples of a 16-bit PCM or 32-bit float WAV file, repeated; a channel the file lacks
  // repeats its last one, and the file's rate is met by taking the nearest sample.
  static Result<SimSound> wav(const std::string& path);
  // The same from the file's bytes; `name` is what describe() shows.
  static Result<SimSound> wav_bytes(std::string_view bytes, std::string name);
  // From JSON: {"tone": hz, "amplitude": a}, {"wav": path} or {"wavBase64": bytes, "name": n};
  // silence when none is given.
  static Result<SimSound> from_json(const Json& spec);
  // {"kind": "silence"}, {"kind": "tone", "hz", "amplitude"} or {"kind": "wav", "name",
  // "seconds"}: what the desktop page shows of a device's sound.
  Json describe() const;

  double at(std::uint64_t frame, std::uint32_t rate, std::uint16_t channel) const;

 private:
  double hz_ = 0, amplitude_ = 0;
  std::shared_ptr<const std::vector<std::vector<float>>> channels_;  // WAV samples by channel
  std::uint32_t file_rate_ = 0;
  std::string name_;
};

// Encodes one sample in [-1, 1] in `format` (native byte order) at `out`.
void encode_sample(double value, SampleFormat format, std::byte* out);

class SimAudioInput final : public AudioInput {
 public:
  enum class Step { Config, Build, Play };
  // A mono 48000 Hz F32 microphone that hears silence, paced by `time`.
  explicit SimAudioInput(std::shared_ptr<TimeSource> time);
  // From JSON (TARVEX_SIM_MICROPHONE): {"device": false} for none, else {"format": "I16",
  // "rate": 44100, "channels": 2} with the sound's keys (SimSound::from_json).
  static Result<std::shared_ptr<SimAudioInput>> from_json(std::shared_ptr<TimeSource> time,
                                                          const Json& spec);

  std::shared_ptr<InputDevice> default_input_device() override;

  void set_present(bool present);
  void set_config(InputConfig config);
  // Streams already running hear the new sound from their next block on.
  void set_sound(SimSound sound);
  // {"present", "format", "rate", "channels", "sound": SimSound::describe()}.
  Json describe() const;
  // Blocks every `period` of the time source (10 ms unless set).
  void set_block_period(Duration period);
  void fail_at(Step step, std::string message);
  // The running streams' error callbacks get `message`, as a driver reports a lost device.
  void report_stream_error(const std::string& message);
  std::size_t open_streams() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

class SimLoopbackAudio final : public LoopbackAudio {
 public:
  // A call of the system's, where a failure can be put: "enumerator", "endpoint multimedia",
  // "endpoint console", "activate", "mix format", "initialize loopback", "initialize render",
  // "capture client", "render client", "start capture", "start render", "padding",
  // "buffer size", "render get", "render release", "packet size", "get", "release".
  using Step = std::string;

  // A stereo 48000 Hz float endpoint that plays silence, paced by `time`.
  explicit SimLoopbackAudio(std::shared_ptr<TimeSource> time);
  // From JSON (TARVEX_SIM_LOOPBACK): {"endpoint": false} for none, else the mix format's
  // {"tag", "channels", "rate", "bits", "validBits", "subFormat": "pcm" | "float", "blockAlign"}
  // (block alignment from channels × bits unless given) with the sound's keys.
  static Result<std::shared_ptr<SimLoopbackAudio>> from_json(std::shared_ptr<TimeSource> time,
                                                             const Json& spec);

  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint(AudioRole role) override;

  void set_present(bool present);
  void set_mix_format(MixFormat format);
  // What the endpoint plays from now on, for a capture already running too.
  void set_sound(SimSound sound);
  // {"present", "rate", "channels", "sound": SimSound::describe()}.
  Json describe() const;
  // Every call at `step` fails with `message` until cleared.
  void fail_at(const Step& step, std::string message);
  void clear_failures();
  // Packets handed out before any of the sound, in order (bytes as the mix format lays them out).
  void queue_packet(std::uint32_t frames, std::uint32_t flags, std::vector<std::byte> data);
  // The render buffer in frames (100 ms at the rate unless set) and the padding it reports.
  void set_render_state(std::uint32_t buffer_frames, std::uint32_t padding);

  struct Shared;
  // What happened, in order: "initialize loopback 0x20000 1000000", "start capture",
  // "render fill 480 zero", "release 480", "stop render", ...
  std::vector<std::string> calls() const;
  // The audio clients, capture and render clients not yet released.
  int live_objects() const;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvex::platform::sim
