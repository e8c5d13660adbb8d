// The playback-ducking commands the page sends around its own recording flow.
#pragma once

#include <span>

#include "framework/command.hpp"

namespace tarvex::audio_ducking {

std::span<const framework::CommandSpec> commands();

}  // namespace tarvex::audio_ducking
