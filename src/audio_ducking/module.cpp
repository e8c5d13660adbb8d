// Playback ducking: playback an earlier run left muted (killed or crashed mid-dictation) is put
// back at start, and whatever a dictation muted is put back at exit.
#include "framework/module.hpp"
#include "audio_ducking/audio_ducking.hpp"
#include "audio_ducking/commands.hpp"

namespace tarvex::audio_ducking {

const framework::Module& module() {
  static const framework::Module declared{
      .name = "audio_ducking",
      .commands = commands(),
      .start = [](framework::AppHandle& app, const framework::ModuleStart&) -> Result<> {
        (void)init_playback_ducking(app);
        return {};
      },
      .stop = restore_at_exit,
  };
  return declared;
}

}  // namespace tarvex::audio_ducking
