// The meeting microphone and the resampler.
#include "meeting_recorder/microphone.hpp"

#include <algorithm>
#include <cmath>

#include "framework/log.hpp"

namespace tarvex::meeting_recorder {

namespace {

using meeting_loopback::mix_f32_to_mono_i16;
using meeting_loopback::mix_i16_to_mono;
using platform::SampleFormat;

}  // namespace

std::vector<std::int16_t> block_to_mono(const platform::InputBlock& block, std::uint16_t channels) {
  switch (block.format) {
    case SampleFormat::I16:
      return mix_i16_to_mono(block.as<std::int16_t>(), channels);
    case SampleFormat::U16: {
      auto raw = block.as<std::uint16_t>();
      std::vector<std::int16_t> signed_samples(raw.size());
      std::transform(raw.begin(), raw.end(), signed_samples.begin(), [](std::uint16_t u) {
        // Moves the unsigned midpoint to zero: 0 becomes -32768, 32768 becomes 0 and 65535 becomes
        // 32767. Widening to 32 bits first keeps the subtraction from wrapping.
        return static_cast<std::int16_t>(static_cast<std::int32_t>(u) - 32768);
      });
      return mix_i16_to_mono(signed_samples, channels);
    }
    case SampleFormat::F32:
      return mix_f32_to_mono_i16(block.as<float>(), channels);
    default:
      return {};
  }
}

Result<MicStream> build_mic_stream(platform::AudioInput* input,
                                   std::shared_ptr<meeting_loopback::MonoBuffer> buffer) {
  auto device = input ? input->default_input_device() : nullptr;
  if (!device) return fail("no default input device");
  auto config = device->default_input_config();
  if (!config) return fail("default input config: " + config.error());
  // Drops samples of an earlier capture before the new stream can append; this happens even if the
  // format is then refused.
  buffer->clear();
  const char* kind = nullptr;
  switch (config->format) {
    case SampleFormat::I16:
      kind = "i16";
      break;
    case SampleFormat::U16:
      kind = "u16";
      break;
    case SampleFormat::F32:
      kind = "f32";
      break;
    default:
      return fail("unsupported mic sample format: " +
                  std::string(platform::sample_format_name(config->format)));
  }
  const std::uint16_t channels = config->channels;
  auto stream = device->build_input_stream(
      *config,
      [buffer, channels](const platform::InputBlock& block) {
        auto mono = block_to_mono(block, channels);
        if (!mono.empty()) buffer->append(mono);
      },
      [](const std::string& error) {
        framework::log_error(kLogTarget, "meeting mic stream error: " + error);
      });
  if (!stream) return fail(std::string("build ") + kind + " mic stream: " + stream.error());
  if (auto ok = (*stream)->play(); !ok) return fail("play mic stream: " + ok.error());
  return MicStream{std::move(*stream), config->sample_rate};
}

std::vector<std::int16_t> resample_linear_i16(std::span<const std::int16_t> input,
                                              std::uint32_t from, std::uint32_t to) {
  if (input.empty()) return {};
  // Equal rates need no work, and a zero rate returns the input unchanged, which also keeps the
  // division below from dividing by zero.
  if (from == to || from == 0 || to == 0) return {input.begin(), input.end()};
  const std::uint64_t n = input.size();
  // Multiplies first to keep precision: 441 samples from 44100 to 48000 Hz give 480. A very short
  // input can round down to nothing, as one sample from 48000 to 16000 Hz does.
  const std::uint64_t m = n * to / from;
  std::vector<std::int16_t> out(m);
  for (std::uint64_t i = 0; i < m; ++i) {
    // Output 1 of that example lies at input position 0.91875, so k is 0 and t is 0.91875; between
    // samples 0 and 100 it gives 91.875, rounded to 92.
    const double p = static_cast<double>(i) * static_cast<double>(from) / static_cast<double>(to);
    const auto k = static_cast<std::uint64_t>(std::floor(p));
    const float a = input[std::min(k, n - 1)];
    // Output 479 lies at about 440.08, and index 441 would be past the end, so both neighbours
    // become sample 440.
    const float b = input[std::min(k + 1, n - 1)];
    const auto t = static_cast<float>(p - static_cast<double>(k));
    const float v = std::round(b * t + (1.0f - t) * a);
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
  return out;
}

}  // namespace tarvex::meeting_recorder
