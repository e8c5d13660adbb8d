// The local speech-recognition commands of the settings page and the transcription provider.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::parakeet_asr {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::parakeet_asr
