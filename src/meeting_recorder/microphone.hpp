// The left channel of a meeting: the default microphone mixed down to mono 16-bit samples, and
// the linear resampler that brings both channels to the chunks' rate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "meeting_loopback/mono_mix.hpp"
#include "platform/audio_input.hpp"

namespace tarvex::meeting_recorder {

inline constexpr std::string_view kLogTarget = "tarvex_lib::meeting_recorder";

struct MicStream {
  std::unique_ptr<platform::InputStream> stream;  // dropping it ends the capture
  std::uint32_t sample_rate = 0;
};

// Opens the default input device with its default configuration and starts it; every block is
// mixed to mono and appended to `buffer` (emptied first). Accepts I16, U16 and F32 samples.
// Errors: "no default input device", "default input config: <e>", "build i16|u16|f32 mic stream:
// <e>", "unsupported mic sample format: I32", "play mic stream: <e>". `input` may be null (a
// platform without audio input: no device).
Result<MicStream> build_mic_stream(platform::AudioInput* input,
                                   std::shared_ptr<meeting_loopback::MonoBuffer> buffer);

// One block of the stream as mono samples, by its format (I16, U16, F32; others give nothing).
std::vector<std::int16_t> block_to_mono(const platform::InputBlock& block, std::uint16_t channels);

// Linear interpolation from `from` Hz to `to` Hz: floor(n × to ÷ from) samples, the last input
// sample repeated past the end, no filtering before a reduction.
std::vector<std::int16_t> resample_linear_i16(std::span<const std::int16_t> input,
                                              std::uint32_t from, std::uint32_t to);

}  // namespace tarvex::meeting_recorder
