// Meeting recording: the recorder's state, its meeting index and the operations behind the
// meeting commands. At most one meeting records at a time, on a capture thread of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "meeting_recorder/capture.hpp"
#include "meeting_recorder/index_store.hpp"

namespace tarvex::meeting_recorder {

struct ActiveMeeting {
  std::string id;
  std::filesystem::path folder;
  std::shared_ptr<StopSignal> stop;
  std::thread thread;
  std::shared_future<CaptureOutcome> outcome;
  std::shared_ptr<WriterGauge> writer;
};

// The recorder's managed state, which the meeting commands need.
struct MeetingRecorderState {
  std::filesystem::path folder;  // the meetings folder
  std::shared_ptr<IndexStore> index;
  CaptureTiming timing;

  // The commands run on the async runtime, side by side: a start holds this for the whole of
  // its work, and whatever takes the active meeting out (stop, cancel, the stop at exit, the data
  // reset) holds it while it does, so two starts never record at once and a stop that comes
  // while a start is under way stops what that start began. Taken before `active_mu`.
  std::mutex control_mu;
  std::mutex active_mu;
  std::optional<ActiveMeeting> active;
  std::set<std::string> stopping;  // stopped meetings still being stitched
  // Held by the work that writes a meeting's files after its thread ended (stop's stitch, the
  // recovery at start), so a data reset waits for it.
  std::mutex files_mu;
};

// Prepares the meetings folder and index, registers the recorder's state and recovers the
// meetings a crash interrupted (stitched on the blocking pool). Main thread at set-up.
// Without `timing`, chunks are flushed every minute, or every TARVEX_MEETING_FLUSH_MS
// milliseconds (100 to 60000) when set, as the program's own tests do.
Result<> init_meeting_recorder(const framework::AppHandle& app,
                               std::optional<CaptureTiming> timing = std::nullopt);

Result<Meeting> start_meeting(const framework::AppHandle& app, MeetingRecorderState& state,
                              std::optional<std::string> name);
Result<Meeting> stop_meeting(const framework::AppHandle& app, MeetingRecorderState& state);
Result<> cancel_meeting(const framework::AppHandle& app, MeetingRecorderState& state);
Result<> delete_meeting(MeetingRecorderState& state, const std::string& id);
Result<Meeting> rename_meeting(const framework::AppHandle& app, MeetingRecorderState& state,
                               const std::string& id, const std::string& name);
Result<Meeting> get_meeting(MeetingRecorderState& state, const std::string& id);
Result<MeetingIndex> list_meetings(MeetingRecorderState& state);
Result<std::optional<Meeting>> get_active_meeting(MeetingRecorderState& state);

// Ends an active recording with its last chunk written and waits for the thread; the record
// stays "recording" with every chunk counted, and the next start stitches it. For the exit path
// and before an update is installed. Any thread; does nothing when nothing records.
void stop_meeting_recorder(const framework::AppHandle& app);

// Ends an active recording without its last chunk, waits for any stitch under way, and empties
// the index held in memory, so that after the data reset deleted the meetings no later save
// writes them back. Any thread.
Result<> clear_meeting_index(const framework::AppHandle& app);

}  // namespace tarvex::meeting_recorder
