// The mute of the default playback device, as the system's core audio gives it: one default
// endpoint per role, each with its own mute.
#pragma once

#include "base/result.hpp"

namespace tarvex::platform {

// The roles of the render data flow whose default endpoints we mute (eConsole, eMultimedia).
enum class AudioRole { Console = 0, Multimedia = 1 };

// Any thread; each call blocks briefly on the system's audio service. Errors are the system's
// texts, by the step that failed: "MMDeviceEnumerator: <e>", "GetDefaultAudioEndpoint(ERole(<n>)):
// <e>", "Activate IAudioEndpointVolume: <e>", then "GetMute: <e>" or "SetMute(ERole(<n>)): <e>",
// n being the role's value.
class PlaybackMute {
 public:
  virtual ~PlaybackMute() = default;
  // Whether the role's default playback endpoint is muted.
  virtual Result<bool> get_mute(AudioRole role) = 0;
  virtual Result<> set_mute(AudioRole role, bool muted) = 0;
};

}  // namespace tarvex::platform
