// The recording manager's commands, run as tasks; each rejects with "Recording manager not
// initialized" before start-up created it.
#include "recording_manager/commands.hpp"

#include "recording_manager/recording_manager.hpp"

namespace tarvex::recording_manager {

namespace {

using framework::Request;
using framework::Runs;

Result<std::shared_ptr<RecordingManager>> manager_of(const Request& request) {
  auto manager = request.app ? recording_manager(*request.app) : nullptr;
  if (!manager) return fail("Recording manager not initialized");
  return manager;
}

Result<Json> get_recording_status(Request& request) {
  auto manager = manager_of(request);
  if (!manager) return fail(std::move(manager.error()));
  return to_json((*manager)->get_recording_status());
}

Result<> mark_recording_complete(Request& request) {
  auto manager = manager_of(request);
  if (!manager) return fail(std::move(manager.error()));
  (*manager)->mark_recording_complete();
  return {};
}

Result<> force_reset_recording(Request& request) {
  auto manager = manager_of(request);
  if (!manager) return fail(std::move(manager.error()));
  (*manager)->force_reset_recording();
  return {};
}

// The status as `to_json` of the recording status writes it.
constexpr std::string_view kStatus =
    "{ state: \"Idle\" | \"Recording\" | \"Processing\"; mode: \"PressToRecord\" | "
    "\"HoldToRecord\" | null; start_time: number | null }";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&get_recording_status>   ("get_recording_status",    Runs::Task, {}, kStatus),
    framework::command<&mark_recording_complete>("mark_recording_complete", Runs::Task),
    framework::command<&force_reset_recording>  ("force_reset_recording",   Runs::Task),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::recording_manager
