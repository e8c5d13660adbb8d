// The wheel-capture commands: synchronous, inside the dispatch call.
#include "mouse_wheel_hook/commands.hpp"

#include "mouse_wheel_hook/mouse_wheel_hook.hpp"

namespace tarvex::mouse_wheel_hook {

namespace {

using framework::Request;
using framework::Runs;

// Lets the page switch the wheel capture on and off. Each command looks up the managed
// WheelCapture for the request and passes the lookup's error back if there is none; start also
// hands over the application, through which the ticks are later sent.
Result<> start_recording_wheel_capture(Request& request) {
  auto capture = framework::state<WheelCapture>(request);
  if (!capture) return fail(std::move(capture.error()));
  return (*capture)->start_recording_wheel_capture(*request.app);
}

// Succeeds even when no capture is running, so the page may send it after a failed start or twice.
Result<> stop_recording_wheel_capture(Request& request) {
  auto capture = framework::state<WheelCapture>(request);
  if (!capture) return fail(std::move(capture.error()));
  (*capture)->stop_recording_wheel_capture();
  return {};
}

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&start_recording_wheel_capture>("start_recording_wheel_capture", Runs::Inside),
    framework::command<&stop_recording_wheel_capture> ("stop_recording_wheel_capture",  Runs::Inside),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::mouse_wheel_hook
