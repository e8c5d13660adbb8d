// Muting the default playback device while a dictation records.
#include "audio_ducking/audio_ducking.hpp"

#include <fstream>
#include <sstream>

#include "framework/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::audio_ducking {

namespace {

// Mutes the default playback device for a recording and afterwards puts back the state it had.
// Ducking notes the state to restore in a marker file, mutes, and only then sets saved_; restoring
// works from saved_ and deletes the marker once the device has accepted the change. A marker still
// there at startup therefore means an earlier run never finished its restore, and
// init_playback_ducking replays it before registering the object. One mutex covers saved_ and the
// marker file.
constexpr const char* kTarget = "tarvex_lib::audio_ducking";
using platform::AudioRole;

}  // namespace

// Answers true as soon as one role is muted, and false only when both are audible. An error from
// the first role returns at once, without asking the second.
Result<bool> get_playback_mute(platform::PlaybackMute& mute) {
  for (AudioRole role : {AudioRole::Console, AudioRole::Multimedia}) {
    auto muted = mute.get_mute(role);
    if (!muted || *muted) return muted;
  }
  return false;
}

// Tries both roles even if the first fails, and one success is enough. When both fail, the caller
// gets the Multimedia error.
Result<> set_playback_mute(platform::PlaybackMute& mute, bool muted) {
  auto console = mute.set_mute(AudioRole::Console, muted);
  auto multimedia = mute.set_mute(AudioRole::Multimedia, muted);
  if (console || multimedia) return {};
  return multimedia;
}

PlaybackDucking::PlaybackDucking(std::shared_ptr<platform::PlaybackMute> mute,
                                 std::optional<std::filesystem::path> marker)
    : mute_(std::move(mute)), marker_(std::move(marker)) {}

// A failed write is only logged: ducking goes ahead, but a crash would then leave nothing for the
// next start to restore.
void PlaybackDucking::write_marker(bool saved) {
  if (!marker_) return;
  if (auto written = platform::write_file_atomically(*marker_, Json{{"restoreMute", saved}}.dump());
      !written) {
    framework::log_warn(kTarget,
                        "audio ducking: could not note the mute to restore: " + written.error());
  }
}

void PlaybackDucking::remove_marker() {
  if (!marker_) return;
  std::error_code ec;
  std::filesystem::remove(*marker_, ec);
}

Result<> PlaybackDucking::duck_playback() {
  std::lock_guard lock(mu_);
  // Calls do not nest: after two ducks, a single restore brings the sound back.
  if (saved_) return {};
  auto muted = get_playback_mute(*mute_);
  if (!muted) return fail(muted.error());
  // saved_ stays empty here, so the later restore does not unmute a device the user had muted.
  if (*muted) {
    framework::log_debug(kTarget, "audio ducking: skip (already muted)");
    return {};
  }
  // Noted before muting: a run that dies right after the mute still has it put back.
  write_marker(false);
  auto set = set_playback_mute(*mute_, true);
  // Reads the state back to catch a device that reports success but stays audible. If setting
  // failed, the placeholder false avoids a pointless query.
  auto check = set ? get_playback_mute(*mute_) : Result<bool>(false);
  if (!set || !check || !*check) {
    remove_marker();
    if (!set) return set;
    if (!check) return fail(check.error());
    return fail("mute did not stick on default playback device");
  }
  // Always false, since a device that was already muted returned earlier.
  saved_ = false;
  framework::log_info(kTarget, "audio ducking: muted playback for recording");
  return {};
}

Result<> PlaybackDucking::restore_playback() {
  std::lock_guard lock(mu_);
  // Taking the value out makes a second restore do nothing; it is put back below if the device
  // refuses.
  auto saved = std::exchange(saved_, std::nullopt);
  if (!saved) return {};
  if (auto set = set_playback_mute(*mute_, *saved); !set) {
    saved_ = saved;  // the next restore tries again
    return set;
  }
  // Reached only after success, so a failed restore leaves the marker for the next start.
  remove_marker();
  framework::log_info(kTarget,
                      std::string("audio ducking: restored mute=") + (*saved ? "true" : "false"));
  return {};
}

void PlaybackDucking::restore_left_by_earlier_run() {
  std::lock_guard lock(mu_);
  if (!marker_) return;
  std::ifstream in(*marker_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // Closed before remove_marker(), since Windows does not delete a file that is still open this
  // way.
  in.close();
  // Parses without exceptions: a cut-off or damaged marker gives a value that is not an object,
  // saved stays false, and the device is unmuted.
  auto marker = Json::parse(text.str(), nullptr, false);
  bool saved = false;  // we only ever mute a device that was not muted
  if (marker.is_object() && marker.contains("restoreMute") && marker["restoreMute"].is_boolean())
    saved = marker["restoreMute"].get<bool>();
  if (auto set = set_playback_mute(*mute_, saved); !set) {
    framework::log_warn(
        kTarget, "audio ducking: could not restore the mute an earlier run left: " + set.error());
    return;
  }
  remove_marker();
  framework::log_info(kTarget, std::string("audio ducking: restored mute=") +
                                   (saved ? "true" : "false") + " left by an earlier run");
}

bool PlaybackDucking::ducked() const {
  std::lock_guard lock(mu_);
  return saved_.has_value();
}

// Returns the registered object if there is one, and null when the platform offers no playback
// mute. Without a usable data folder ducking still works, but with no marker and so no recovery
// after a crash.
PlaybackDucking* init_playback_ducking(const framework::AppHandle& app) {
  if (auto* existing = app.try_state<PlaybackDucking>()) return existing;
  auto mute = app.platform().playback_mute();
  if (!mute) return nullptr;
  std::optional<std::filesystem::path> marker;
  if (auto folders = app.platform().folders()) {
    if (auto dir = folders->app_data_dir(app.context().identifier)) {
      std::error_code ec;
      std::filesystem::create_directories(*dir, ec);
      if (!ec) marker = *dir / kMarkerFile;
    }
  }
  auto ducking = std::make_shared<PlaybackDucking>(std::move(mute), std::move(marker));
  // Must come before any new ducking, which would otherwise find the device still muted from the
  // earlier run and skip it.
  ducking->restore_left_by_earlier_run();
  app.manage(ducking);
  return app.try_state<PlaybackDucking>();
}

// Does nothing if ducking was never set up or nothing is ducked; a failure is only logged, so exit
// goes on.
void restore_at_exit(const framework::AppHandle& app) {
  auto* ducking = app.try_state<PlaybackDucking>();
  if (!ducking) return;
  if (auto restored = ducking->restore_playback(); !restored)
    framework::log_warn(kTarget, "audio ducking restore failed at exit: " + restored.error());
}

}  // namespace tarvex::audio_ducking
