// Down-mixing to mono 16-bit samples.
#include "meeting_loopback/mono_mix.hpp"

#include <algorithm>

namespace tarvex::meeting_loopback {

namespace {

// Shared by the float and double entry points; sums and scaling stay in the sample's own type.
template <class Float>
std::vector<std::int16_t> mix_float(std::span<const Float> samples, std::uint16_t channels) {
  const std::size_t c = channels ? channels : 1;
  std::vector<std::int16_t> out(samples.size() / c);
  for (std::size_t f = 0; f < out.size(); ++f) {
    Float sum = 0;
    for (std::size_t i = 0; i < c; ++i) sum += samples[f * c + i];
    // Limiting the mean before scaling makes the range symmetric: a stereo frame of 1.0 and 1.4
    // averages 1.2 and gives 32767, while -1 gives -32767.
    Float v = std::clamp<Float>(sum / static_cast<Float>(c), -1, 1) * Float(32767);
    out[f] = static_cast<std::int16_t>(std::clamp<Float>(v, -32768, 32767));
  }
  return out;
}

}  // namespace

std::vector<std::int16_t> mix_f32_to_mono_i16(std::span<const float> samples,
                                              std::uint16_t channels) {
  return mix_float(samples, channels);
}

std::vector<std::int16_t> mix_f64_to_mono_i16(std::span<const double> samples,
                                              std::uint16_t channels) {
  return mix_float(samples, channels);
}

std::vector<std::int16_t> mix_i16_to_mono(std::span<const std::int16_t> samples,
                                          std::uint16_t channels) {
  // Zero channels also leave here, so the divisions below never see a zero divisor.
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<std::int16_t> out(samples.size() / channels);
  for (std::size_t f = 0; f < out.size(); ++f) {
    // Wide enough for the largest channel count: 65535 samples of -32768 sum to -2147450880, which
    // still fits.
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < channels; ++i) sum += samples[f * channels + i];
    out[f] = static_cast<std::int16_t>(sum / channels);
  }
  return out;
}

std::vector<std::int16_t> mix_i32_to_mono(std::span<const std::int32_t> samples,
                                          std::uint16_t channels) {
  const std::size_t c = channels ? channels : 1;
  std::vector<std::int16_t> out(samples.size() / c);
  for (std::size_t f = 0; f < out.size(); ++f) {
    // Two full-scale samples can already overflow 32 bits.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < c; ++i) sum += samples[f * c + i];
    // The count is cast to signed because an unsigned divisor would turn a negative sum into a
    // huge positive one. Dividing, unlike shifting, takes a mean of -65535 to 0, not -1.
    out[f] = static_cast<std::int16_t>(sum / static_cast<std::int64_t>(c) / 65536);
  }
  return out;
}

}  // namespace tarvex::meeting_loopback
