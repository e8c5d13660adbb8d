// The simulated system's playback devices and their mute.
#include "platform/sim/sim_playback.hpp"

#include <fstream>
#include <sstream>

#include "platform/atomic_file.hpp"

namespace tarvex::platform::sim {

namespace {

// Reads and changes the mute of a role's default device in a small table of devices and defaults,
// held in memory or in a JSON file. get_mute and set_mute follow one path: log the call, load the
// state, resolve the role to a device through endpoint, then reach its mute, with failures set by
// fail_at checked along the way. The private helpers take no lock and rely on the public method
// that calls them to hold mu_.
const char* role_name(AudioRole role) {
  return role == AudioRole::Console ? "console" : "multimedia";
}
std::string role_number(AudioRole role) {
  return std::to_string(static_cast<int>(role));
}

}  // namespace

SimPlaybackMute::SimPlaybackMute() = default;
SimPlaybackMute::SimPlaybackMute(std::filesystem::path state_file) : file_(std::move(state_file)) {}

SimPlaybackMute::State SimPlaybackMute::load() const {
  if (!file_) return memory_;
  std::ifstream in(*file_);
  // A file that cannot be opened gives a default State: "speakers" for both roles, not muted.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON parses to a discarded value, which is not an object and
  // so also ends in the default state.
  auto j = Json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return {};
  State s;
  try {
    // A fresh State already holds "speakers"; without the clear, that device would exist even when
    // the file does not list it.
    s.devices.clear();
    for (auto& [id, muted] : j.at("devices").items()) s.devices[id] = muted.get<bool>();
    s.console = j.at("defaults").at("console").get<std::string>();
    s.multimedia = j.at("defaults").at("multimedia").get<std::string>();
  } catch (const Json::exception&) {
    // Returns a new State rather than s, which may be half filled when a key is missing or has the
    // wrong type.
    return {};
  }
  return s;
}

void SimPlaybackMute::save(const State& state) const {
  if (!file_) {
    memory_ = state;
    return;
  }
  Json j{{"devices", state.devices},
         {"defaults", {{"console", state.console}, {"multimedia", state.multimedia}}}};
  (void)write_file_atomically(*file_, j.dump(2));
}

std::optional<std::string> SimPlaybackMute::failure(Step step, AudioRole role) const {
  auto it = failures_.find({step, static_cast<int>(role)});
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// The checks run in the order of the system's calls, so the earliest failure is the one reported:
// a missing default device hides a failure put at Activate, but not one put at Endpoint.
Result<std::string> SimPlaybackMute::endpoint(const State& state, AudioRole role) const {
  if (auto e = failure(Step::Enumerator, role)) return fail("MMDeviceEnumerator: " + *e);
  if (auto e = failure(Step::Endpoint, role))
    return fail("GetDefaultAudioEndpoint(ERole(" + role_number(role) + ")): " + *e);
  const std::string& id = role == AudioRole::Console ? state.console : state.multimedia;
  if (!state.devices.contains(id))
    return fail("GetDefaultAudioEndpoint(ERole(" + role_number(role) +
                "): Element not found (0x80070490)");  // E_NOTFOUND, as the system words it
  if (auto e = failure(Step::Activate, role)) return fail("Activate IAudioEndpointVolume: " + *e);
  return id;
}

Result<bool> SimPlaybackMute::get_mute(AudioRole role) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::string("get ") + role_name(role));
  State state = load();
  auto id = endpoint(state, role);
  if (!id) return fail(id.error());
  if (auto e = failure(Step::Mute, role)) return fail("GetMute: " + *e);
  // The lookup cannot throw, because endpoint returns only ids it found in this same state.
  return state.devices.at(*id);
}

Result<> SimPlaybackMute::set_mute(AudioRole role, bool muted) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::string("set ") + role_name(role) + (muted ? " on" : " off"));
  State state = load();
  auto id = endpoint(state, role);
  if (!id) return fail(id.error());
  if (auto e = failure(Step::Mute, role))
    return fail("SetMute(ERole(" + role_number(role) + ")): " + *e);
  // When the mute does not stick, the call still succeeds and only a later read shows the old
  // value.
  if (sticks_) {
    state.devices[*id] = muted;
    save(state);
  }
  return {};
}

void SimPlaybackMute::add_device(const std::string& id, bool muted) {
  std::lock_guard lock(mu_);
  State state = load();
  state.devices[id] = muted;
  save(state);
}

// The device need not exist: a default naming an unknown id makes endpoint answer "Element not
// found" until add_device adds it.
void SimPlaybackMute::set_default(AudioRole role, const std::string& device) {
  std::lock_guard lock(mu_);
  State state = load();
  (role == AudioRole::Console ? state.console : state.multimedia) = device;
  save(state);
}

void SimPlaybackMute::set_device_muted(const std::string& device, bool muted) {
  add_device(device, muted);
}

bool SimPlaybackMute::device_muted(const std::string& device) const {
  std::lock_guard lock(mu_);
  State state = load();
  auto it = state.devices.find(device);
  return it != state.devices.end() && it->second;
}

bool SimPlaybackMute::muted(AudioRole role) const {
  std::string id;
  {
    // The lock ends with this block because device_muted takes mu_ again, and a std::mutex locked
    // twice by one thread is undefined behaviour.
    std::lock_guard lock(mu_);
    State state = load();
    id = role == AudioRole::Console ? state.console : state.multimedia;
  }
  return device_muted(id);
}

void SimPlaybackMute::fail_at(Step step, std::optional<AudioRole> role, std::string message) {
  std::lock_guard lock(mu_);
  for (AudioRole r : {AudioRole::Console, AudioRole::Multimedia}) {
    if (!role || *role == r) failures_[{step, static_cast<int>(r)}] = message;
  }
}

void SimPlaybackMute::clear_failures() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

void SimPlaybackMute::set_mute_sticks(bool sticks) {
  std::lock_guard lock(mu_);
  sticks_ = sticks;
}

std::vector<std::string> SimPlaybackMute::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace tarvex::platform::sim
