// The simulated system's playback devices and their mute: devices, the default device of each
// role, failures at each step of the system's calls, a driver whose mute does not take, and a log
// of the calls. The state may live in a file, as the system keeps it across runs of the program.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/playback_mute.hpp"

namespace tarvex::platform::sim {

class SimPlaybackMute final : public PlaybackMute {
 public:
  // The steps of one endpoint access, where a failure can be put.
  enum class Step { Enumerator, Endpoint, Activate, Mute };

  // One device, "speakers", the default of both roles, not muted; in memory.
  SimPlaybackMute();
  // The same, kept in `state_file` (JSON {"devices": {id: muted}, "defaults": {"console": id,
  // "multimedia": id}}): read at every call, written at every change. A missing or unreadable
  // file starts as above.
  explicit SimPlaybackMute(std::filesystem::path state_file);

  Result<bool> get_mute(AudioRole role) override;
  Result<> set_mute(AudioRole role, bool muted) override;

  // What the user or the system does meanwhile.
  void add_device(const std::string& id, bool muted = false);
  void set_default(AudioRole role, const std::string& device);
  void set_device_muted(const std::string& device, bool muted);
  bool device_muted(const std::string& device) const;
  // The mute of the role's default device.
  bool muted(AudioRole role = AudioRole::Multimedia) const;

  // Every call for `role` (none: both roles) fails at `step` with the message, until cleared.
  void fail_at(Step step, std::optional<AudioRole> role, std::string message);
  void clear_failures();
  // false: SetMute answers success but the device keeps its mute (a broken driver).
  void set_mute_sticks(bool sticks);
  // "get console", "set multimedia on", ... in call order (failed calls included).
  std::vector<std::string> calls() const;

 private:
  struct State {
    std::map<std::string, bool> devices{{"speakers", false}};
    std::string console = "speakers";
    std::string multimedia = "speakers";
  };
  State load() const;
  void save(const State& state) const;
  std::optional<std::string> failure(Step step, AudioRole role) const;
  Result<std::string> endpoint(const State& state, AudioRole role) const;

  mutable std::mutex mu_;
  std::optional<std::filesystem::path> file_;
  mutable State memory_;
  std::map<std::pair<Step, int>, std::string> failures_;
  bool sticks_ = true;
  std::vector<std::string> calls_;
};

}  // namespace tarvex::platform::sim
