// What both stand-ins answer for one WAV: the model's fixed text, what they were given, or what
// the recogniser hears.
#pragma once

#include <cstdlib>
#include <string>

#include "recognizer.hpp"

namespace speech {

inline std::string environment_text() {
  const char* device = std::getenv("PARAKEET_DEVICE");
  return std::string("device=") + (device ? device : "unset");
}

// The recogniser, loaded only when the model does not fix the text (then null).
inline std::expected<std::unique_ptr<Recognizer>, std::string> recognizer_for(
    const StandinModel& model) {
  if (model.text) return nullptr;
  return Recognizer::load(model);
}

inline std::expected<std::string, std::string> transcript_for(const StandinModel& model,
                                                              Recognizer* recognizer,
                                                              std::string_view wav) {
  if (model.text) return *model.text == "env" ? environment_text() : *model.text;
  auto samples = read_wav_16k_mono(wav);
  if (!samples) return std::unexpected(samples.error());
  return recognizer->transcribe(*samples);
}

}  // namespace speech
