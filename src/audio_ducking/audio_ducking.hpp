// Muting the default playback device while a dictation records, and putting back exactly the
// mute state found. Idempotent: only the first duck mutes, only the first restore after it puts
// back, and a device the user had muted is never touched. What we muted is also noted in a file,
// so a run that ends without restoring (killed, crashed) is mended at the next start.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "platform/playback_mute.hpp"

namespace tarvex::audio_ducking {

// The device counts as muted when either role's default endpoint is; the first error is returned.
Result<bool> get_playback_mute(platform::PlaybackMute& mute);
// Both roles, console first: success when one succeeded, else the multimedia role's error.
Result<> set_playback_mute(platform::PlaybackMute& mute, bool muted);

// saved_playback_mute. Thread-safe: one lock is held for the whole of each operation, system
// calls included.
class PlaybackDucking {
 public:
  // `marker`: the file noting a mute of ours not yet restored; none keeps it in memory only.
  PlaybackDucking(std::shared_ptr<platform::PlaybackMute> mute,
                  std::optional<std::filesystem::path> marker);

  Result<> duck_playback();
  Result<> restore_playback();
  // At start-up: a marker left by an earlier run puts its saved state back and goes. A failure is
  // logged and the marker kept, so the next start tries again.
  void restore_left_by_earlier_run();
  bool ducked() const;

 private:
  void write_marker(bool saved);
  void remove_marker();

  std::shared_ptr<platform::PlaybackMute> mute_;
  std::optional<std::filesystem::path> marker_;
  mutable std::mutex mu_;
  std::optional<bool> saved_;
};

// The file name of the marker in the application data folder.
inline constexpr const char* kMarkerFile = "playback_mute_restore.json";

// Made once at set-up over the platform's playback mute, with its marker in the application data
// folder (in memory only when that folder cannot be had), restoring what an earlier run left
// muted, and managed as state. Returns the managed one; null without a playback-mute service.
PlaybackDucking* init_playback_ducking(const framework::AppHandle& app);

// The exit handling: a dictation still ducked is put back. Never fails (failures are logged).
void restore_at_exit(const framework::AppHandle& app);

}  // namespace tarvex::audio_ducking
