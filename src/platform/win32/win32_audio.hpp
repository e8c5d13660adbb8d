// The default microphone and the default playback endpoint's loopback through Windows' core
// audio (WASAPI, shared mode).
#pragma once

#include <memory>

#include "platform/audio_input.hpp"
#include "platform/loopback_audio.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<AudioInput> make_audio_input();
std::shared_ptr<LoopbackAudio> make_loopback_audio();

}  // namespace tarvex::platform::win32
