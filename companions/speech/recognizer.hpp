// Speech to text for the stand-ins: WAV decoding and pocketsphinx with its English model.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "standin_model.hpp"

struct ps_decoder_s;

namespace speech {

// A RIFF WAV of 16-bit PCM (any channel count, a rate from 8 to 192 kHz) as 16 kHz mono samples,
// which is what the recogniser takes. Other encodings and rates are refused with a text.
inline constexpr std::uint32_t kMinWavRate = 8000;
inline constexpr std::uint32_t kMaxWavRate = 192000;
std::expected<std::vector<std::int16_t>, std::string> read_wav_16k_mono(std::string_view bytes);

class Recognizer {
 public:
  // Loads the model's acoustic model, language model and dictionary (a second or so).
  static std::expected<std::unique_ptr<Recognizer>, std::string> load(const StandinModel& model);
  ~Recognizer();
  // The words heard, lower case, separated by single blanks; empty for silence. Thread-safe: one
  // utterance at a time, as the decoder holds its search state.
  std::string transcribe(const std::vector<std::int16_t>& samples);

 private:
  explicit Recognizer(ps_decoder_s* decoder) : decoder_(decoder) {}
  std::mutex mu_;
  ps_decoder_s* decoder_;
};

}  // namespace speech
