// The default playback endpoints' mute through Windows' core audio.
#pragma once

#include <memory>

#include "platform/playback_mute.hpp"

namespace tarvex::platform::win32 {

std::shared_ptr<PlaybackMute> make_playback_mute();

}  // namespace tarvex::platform::win32
