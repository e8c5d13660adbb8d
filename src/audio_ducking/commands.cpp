// The playback-ducking commands: synchronous, inside the dispatch call.
#include "audio_ducking/commands.hpp"

#include "audio_ducking/audio_ducking.hpp"

namespace tarvex::audio_ducking {

namespace {

using framework::Request;
using framework::Runs;

// The lookup yields a pointer inside a Result, hence the double dereference. Its error goes back
// to the page before the device is touched. Repeated requests are harmless, as a second duck does
// nothing.
Result<> duck_system_volume(Request& request) {
  auto ducking = framework::state<PlaybackDucking>(request);
  if (!ducking) return fail(std::move(ducking.error()));
  return (*ducking)->duck_playback();
}

Result<> restore_system_volume(Request& request) {
  auto ducking = framework::state<PlaybackDucking>(request);
  if (!ducking) return fail(std::move(ducking.error()));
  return (*ducking)->restore_playback();
}

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&duck_system_volume>   ("duck_system_volume",    Runs::Inside),
    framework::command<&restore_system_volume>("restore_system_volume", Runs::Inside),
};
// clang-format on

}  // namespace

// The span views a constexpr array of static lifetime, so the module declaration can keep it
// without a copy.
std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::audio_ducking
