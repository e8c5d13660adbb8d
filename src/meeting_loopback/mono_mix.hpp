// Down-mixing interleaved audio to mono signed 16-bit samples, and the locked buffer the mono
// samples of one source gather in. Shared by the microphone and the loopback.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tarvex::meeting_loopback {

// Each mixes whole frames of `channels` samples (0 counts as 1); a trailing partial frame is
// ignored. Floats: the frame's mean limited to [-1, 1], times 32767, the fraction dropped.
std::vector<std::int16_t> mix_f32_to_mono_i16(std::span<const float> samples,
                                              std::uint16_t channels);
std::vector<std::int16_t> mix_f64_to_mono_i16(std::span<const double> samples,
                                              std::uint16_t channels);
// The frame's sum divided by the channel count toward zero; one channel is taken unchanged.
std::vector<std::int16_t> mix_i16_to_mono(std::span<const std::int16_t> samples,
                                          std::uint16_t channels);
// Full-scale 32-bit integers (24-bit samples shifted into the high bits): the frame's mean,
// toward zero, then its high 16 bits.
std::vector<std::int16_t> mix_i32_to_mono(std::span<const std::int32_t> samples,
                                          std::uint16_t channels);

// Mono samples at one source's rate. Appended to by the source's thread, taken whole by the
// flush; the lock is held only to append or to swap the samples out.
class MonoBuffer {
 public:
  void append(std::span<const std::int16_t> samples) {
    std::lock_guard lock(mu_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  std::vector<std::int16_t> take() {
    std::vector<std::int16_t> out;
    std::lock_guard lock(mu_);
    out.swap(samples_);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    samples_.clear();
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return samples_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::int16_t> samples_;
};

}  // namespace tarvex::meeting_loopback
