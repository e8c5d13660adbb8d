// The platform services of a simulated system, for the sim back-end and for tests that build their
// own.
#pragma once

#include <memory>

#include "platform/known_folders.hpp"
#include "platform/services.hpp"

namespace tarvex::platform::sim {

class SimWorld;

// The services over one simulated world: its desktop (with its displays, every process's windows
// and raster capture), stage, input, its mouse hooks, clipboard, sign-in starts, opener and
// dialogs, with this system's processes, the known folders as `env` maps them and SimPlaybackMute
// (kept in the file TARVEX_SIM_AUDIO names, when set).
Services make_sim_services(const std::shared_ptr<SimWorld>& world, EnvLookup env = process_env());
// The same over a desktop alone (no stage, input or clipboard; mouse hooks, sign-in starts,
// opener and dialogs of their own), for tests of windows.
Services make_sim_services(std::shared_ptr<Desktop> desktop, EnvLookup env = process_env());

}  // namespace tarvex::platform::sim
