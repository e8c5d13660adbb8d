// The meeting commands. Those that wait for the capture thread or the disk (start opens the
// devices, stop waits for the thread and stitches, cancel waits for it, delete removes a folder
// of up to an hour of audio) run on the blocking pool, so neither the event loop nor a task worker
// waits; the recorder's own locks keep them in order.
#include "meeting_recorder/commands.hpp"

#include <optional>
#include <string>

#include "meeting_recorder/meeting_recorder.hpp"

namespace tarvex::meeting_recorder {

namespace {

using framework::Request;
using framework::Runs;

Result<MeetingRecorderState*> recorder(const Request& request) {
  return framework::state<MeetingRecorderState>(request);
}

Result<Json> answer(Result<Meeting> meeting) {
  if (!meeting) return fail(std::move(meeting.error()));
  return Json(meeting_json(*meeting));
}

Result<Json> meeting_start(Request& request, std::optional<std::string> name) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  return answer(start_meeting(*request.app, **state, std::move(name)));
}

Result<Json> meeting_stop(Request& request) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  return answer(stop_meeting(*request.app, **state));
}

Result<> meeting_cancel(Request& request) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  return cancel_meeting(*request.app, **state);
}

Result<> meeting_delete(Request& request, std::string id) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  return delete_meeting(**state, id);
}

Result<Json> meeting_rename(Request& request, std::string id, std::string name) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  return answer(rename_meeting(*request.app, **state, id, name));
}

Result<Json> meeting_get(Request& request, std::string id) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  return answer(get_meeting(**state, id));
}

Result<Json> meeting_list(Request& request) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  auto index = list_meetings(**state);
  if (!index) return fail(std::move(index.error()));
  Json out = Json::array();
  for (const Meeting& m : index->meetings) out.push_back(Json(meeting_json(m)));
  return out;
}

Result<Json> meeting_active(Request& request) {
  auto state = recorder(request);
  if (!state) return fail(std::move(state.error()));
  auto active = get_active_meeting(**state);
  if (!active) return fail(std::move(active.error()));
  if (!*active) return Json(nullptr);
  return Json(meeting_json(**active));
}

// A meeting as `meeting_json` writes it.
constexpr std::string_view kMeeting =
    "{ id: string; name: string; startedAt: string; endedAt: string | null; status: \"recording\" "
    "| "
    "\"stitching\" | \"ready\" | \"failed\"; chunkCount: number; durationMs: number; "
    "finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; "
    "hasSystemAudio: boolean; error: string | null; lostMs?: number }";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&meeting_active>("meeting_active", Runs::Inside,   {},             framework::or_null<kMeeting>),
    framework::command<&meeting_cancel>("meeting_cancel", Runs::Blocking),
    framework::command<&meeting_delete>("meeting_delete", Runs::Blocking, {"id"}),
    framework::command<&meeting_get>   ("meeting_get",    Runs::Inside,   {"id"},         kMeeting),
    framework::command<&meeting_list>  ("meeting_list",   Runs::Inside,   {},             framework::list_of<kMeeting>),
    framework::command<&meeting_rename>("meeting_rename", Runs::Inside,   {"id", "name"}, kMeeting),
    framework::command<&meeting_start> ("meeting_start",  Runs::Blocking, {"name"},       kMeeting),
    framework::command<&meeting_stop>  ("meeting_stop",   Runs::Blocking, {},             kMeeting),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::meeting_recorder
