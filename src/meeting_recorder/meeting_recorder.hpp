// Meeting recording: the recorder's state and its meeting index.
#pragma once

#include "framework/app.hpp"

namespace tarvex::meeting_recorder {

// The recorder's managed state, which the meeting commands need; registered once meetings are
// built.
struct MeetingRecorderState {};

// Prepares the meetings folder and index and registers the recorder's state. Main thread at
// set-up. Does nothing yet (the state stays absent, so the meeting commands are refused) until
// meetings are built.
Result<> init_meeting_recorder(const framework::AppHandle& app);

// Empties the meeting index held in memory, so that after the data reset deleted the meetings no
// later save writes them back. Any thread. Does nothing yet: no index is held.
Result<> clear_meeting_index(const framework::AppHandle& app);

}  // namespace tarvex::meeting_recorder
