// Meeting recording: the recorder's state, its commands' operations, the stop at exit and the
// recovery of interrupted meetings.
#include "meeting_recorder/meeting_recorder.hpp"

#include <cstdlib>
#include <ctime>

#include "base/text.hpp"
#include "framework/log.hpp"
#include "meeting_recorder/microphone.hpp"
#include "meeting_recorder/stitch.hpp"
#include "platform/known_folders.hpp"
#include "platform/system.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::meeting_recorder {

namespace fs = std::filesystem;

namespace {

// Each caller saves the record in the index first, so a failed emit loses only the notice and its
// result is dropped.
void emit_meeting(const framework::AppHandle& app, const Meeting& meeting) {
  (void)app.emit("meeting-updated", Json(meeting_json(meeting)));
}

std::string now_text(const framework::AppHandle& app) {
  return rfc3339_utc(app.runtime().time().system_now());
}

// "Meeting · Mar 05, 02:07 PM" in local time, English month names whatever the locale.
std::string default_name(SystemTime now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm tm = platform::local_time(t);
  // Hours 0 and 12 both leave remainder 0 and must read 12; 14 leaves 2, so 14:07 prints as "02:07
  // PM" and 00:07 as "12:07 AM".
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char out[64];
  std::snprintf(out, sizeof out, "Meeting \u00B7 %s %02d, %02d:%02d %s", kMonths[tm.tm_mon],
                tm.tm_mday, hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return out;
}

// A meeting's folder: always the meetings folder joined with a well-formed id, whatever a record
// says its `dir` is, so no record can point a removal elsewhere.
std::optional<fs::path> meeting_folder(const MeetingRecorderState& state, std::string_view id) {
  // A lower-case UUID holds no separators or dots, so the joined path is always a direct child of
  // the meetings folder. An id such as "../x" gives no folder, and the callers then have nothing
  // to remove or recover.
  if (!base::is_lower_uuid(id)) return std::nullopt;
  return state.folder / std::string(id);
}

// Removes a meeting's folder when it is a real folder inside the meetings folder (a link is
// removed itself, never what it points to).
Result<> remove_meeting_folder(const MeetingRecorderState& state, std::string_view id) {
  auto folder = meeting_folder(state, id);
  if (!folder) return {};
  std::error_code ec;
  // Looks at the entry itself without following a link, so even a link whose target is gone counts
  // as present and is removed.
  const auto status = fs::symlink_status(*folder, ec);
  // A folder that is already gone counts as success, so a delete doesn't fail because an earlier
  // removal got there first.
  if (!fs::exists(status)) return {};
  fs::remove_all(*folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Whether a stitch that failed did so for want of room: the chunks' file system has less free
// space than the stitched file would copy from them.
bool short_of_space(const fs::path& folder, std::uint32_t chunks) {
  // With three chunks of 10 MB, 30 MB are needed: 20 MB free gives true, 40 MB gives false. With
  // no chunks nothing is needed, so the answer is false and finish_meeting marks the meeting
  // Failed instead of leaving it to wait.
  std::uint64_t needed = 0;
  for (std::uint32_t i = 0; i < chunks; ++i) {
    std::error_code ec;
    const auto size = fs::file_size(folder / chunk_file_name(i), ec);
    // A chunk whose size can't be read adds nothing, so the sum can only come out too low, which
    // leans towards reporting a failure other than a full disk.
    if (!ec) needed += size;
  }
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  return !ec && space.available < needed;
}

// The stitch and the final record of a meeting whose capture ended with `chunks` chunks written.
// A stitch the full disk refused leaves the meeting as an interrupted one, its chunks kept, so
// the next start stitches it once space has returned.
Result<Meeting> finish_meeting(const framework::AppHandle& app, MeetingRecorderState& state,
                               const std::string& id, const fs::path& folder,
                               std::uint32_t chunks) {
  // Held from the first status change to the final record, so stitches run one at a time and
  // clear_meeting_index can't empty the index halfway through one.
  std::lock_guard files(state.files_mu);
  // Saved before the stitch begins: a crash in the middle then leaves "stitching" in the index,
  // which recover_interrupted looks for at the next start.
  auto stitching = state.index->update(id, [](Meeting& m) { m.status = MeetingStatus::Stitching; });
  if (!stitching) return stitching;
  emit_meeting(app, *stitching);
  auto stitched = stitch_meeting(folder, chunks);
  // Asked only after a failure, since a stitch that succeeded had room enough. If the free space
  // can't be read, this is false and the meeting ends as Failed.
  const bool waits_for_space = !stitched && short_of_space(folder, chunks);
  const std::string ended = now_text(app);
  auto final_record = state.index->update(id, [&](Meeting& m) {
    m.ended_at = ended;
    // The status is left at Stitching here; that alone makes the next start pick the meeting up
    // again. Setting Failed would end the retries, as recovery skips that status.
    if (waits_for_space) {
      m.chunk_count = chunks;
      m.error = "the disk is full: the meeting is put together once space returns (" +
                stitched.error() + ")";
    } else if (stitched) {
      m.status = MeetingStatus::Ready;
      m.final_audio_path = path_text(stitched->path);
      m.sample_rate = stitched->sample_rate;
      m.channels = stitched->channels;
      m.duration_ms = stitched->duration_ms;
      m.chunk_count = chunks;
      // Clears the message an earlier attempt may have left when the disk was full.
      m.error.reset();
    } else {
      m.status = MeetingStatus::Failed;
      m.chunk_count = chunks;
      m.error = stitched.error();
    }
  });
  if (!final_record) return final_record;
  if (waits_for_space) {
    framework::log_warn(
        kLogTarget,
        "meeting " + id + ": the disk is full; stitched at the next start: " + stitched.error());
  } else if (!stitched) {
    framework::log_error(kLogTarget, "meeting stitch failed: " + stitched.error());
  }
  return final_record;
}

// Undoes the insert made by end_active or recover_interrupted. It has to run after a failed stitch
// too, or delete_meeting would refuse this id for the rest of the run.
void done_stopping(MeetingRecorderState& state, const std::string& id) {
  std::lock_guard lock(state.active_mu);
  state.stopping.erase(id);
}

// Meetings the last run left "recording" or "stitching" (it was killed or crashed): each is
// stitched from the chunks on disk, off the main thread.
void recover_interrupted(const framework::AppHandle& app,
                         const std::shared_ptr<MeetingRecorderState>& state) {
  for (const Meeting& m : state->index->snapshot().meetings) {
    if (m.status != MeetingStatus::Recording && m.status != MeetingStatus::Stitching) continue;
    auto folder = meeting_folder(*state, m.id);
    // Counted from the files, because the record may lag behind what the capture thread had
    // written when the program died.
    const std::uint32_t chunks = folder ? chunks_on_disk(*folder) : 0;
    framework::log_warn(kLogTarget, "meeting " + m.id + " was interrupted; recovering " +
                                        std::to_string(chunks) + " chunks");
    const std::string id = m.id;
    // A malformed id has no folder of its own; its chunk count is 0 and "?" stands in as a path
    // that no well-formed id can name. The meeting still passes through finish_meeting, so its
    // record gets a final status.
    const fs::path dir = folder.value_or(state->folder / "?");
    {
      // Done here and not inside the job: a delete that arrives while the job is still queued must
      // already be refused.
      std::lock_guard lock(state->active_mu);
      state->stopping.insert(id);  // not deleted while it is stitched
    }
    // A queued job doesn't keep the state alive. If the state is gone when the job starts, it
    // returns and the record stays interrupted for the next start; once locked, `held` keeps the
    // state until the job ends.
    std::weak_ptr<MeetingRecorderState> weak = state;
    app.runtime().spawn_blocking([app, weak, id, dir, chunks] {
      auto held = weak.lock();
      if (!held) return;
      auto done = finish_meeting(app, *held, id, dir, chunks);
      // Comes before the event goes out, so a listener that deletes the meeting on hearing of it
      // is not refused.
      done_stopping(*held, id);
      if (!done) {
        framework::log_error(kLogTarget, "meeting recovery failed: " + done.error());
        return;
      }
      framework::log_info(kLogTarget, "meeting recovered: " + id + " (" +
                                          std::string(status_log_name(done->status)) + ")");
      emit_meeting(app, *done);
    });
  }
}

// Takes the active meeting out of its slot, asks its thread to stop and waits for it.
std::optional<std::pair<ActiveMeeting, CaptureOutcome>> end_active(MeetingRecorderState& state,
                                                                   bool discard) {
  // Held through the join, so a new start waits until the old capture thread has ended.
  std::lock_guard control(state.control_mu);
  std::optional<ActiveMeeting> active;
  {
    std::lock_guard lock(state.active_mu);
    active.swap(state.active);
    // Entered in `stopping` under the same lock that empties the slot. With a gap between the two,
    // delete_meeting could see the id in neither place and remove the folder before the stitch. A
    // discarded meeting isn't stitched, so it isn't entered.
    if (active && !discard) state.stopping.insert(active->id);
  }
  if (!active) return std::nullopt;
  // The request must come before the join, which would otherwise wait for a thread nobody told to
  // end. `active_mu` is already free, so queries and deletes aren't held up by the wait.
  active->stop->request(discard);
  if (active->thread.joinable()) active->thread.join();
  CaptureOutcome outcome = active->outcome.valid() ? active->outcome.get() : CaptureOutcome{};
  return std::pair{std::move(*active), outcome};
}

CaptureTiming timing_from_env() {
  CaptureTiming timing;
  if (const char* ms = std::getenv("TARVEX_MEETING_FLUSH_MS")) {
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    // The whole text must be a number in range: "250" sets 250 ms, while "250ms" stops at the "m"
    // and "50" is too small, so both keep the default flush time.
    if (end && *end == 0 && value >= 100 && value <= 60000)
      timing.flush = std::chrono::milliseconds(value);
  }
  return timing;
}

}  // namespace

// Each failure returns before the state is registered; stop_meeting_recorder and
// clear_meeting_index then find no state and do nothing.
Result<> init_meeting_recorder(const framework::AppHandle& app,
                               std::optional<CaptureTiming> timing) {
  auto folders = app.platform().folders();
  if (!folders) return fail("app data dir: no known folders on this system");
  auto data = folders->app_data_dir(app.context().identifier);
  if (!data) return fail(data.error());
  const fs::path folder = *data / "meetings";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("create meetings dir: " + ec.message());
  auto index = load_meeting_index(folder);
  if (!index) return fail(index.error());
  auto state = std::make_shared<MeetingRecorderState>();
  state->folder = folder;
  state->index = std::make_shared<IndexStore>(folder, std::move(*index));
  state->timing = timing ? *timing : timing_from_env();
  // Registered before recovery begins, since the recovery jobs hold only weak pointers and the
  // local `state` goes away on return.
  app.manage(state);
  framework::log_info(kLogTarget, "meeting recorder initialized");
  recover_interrupted(app, state);
  return {};
}

// Runs in stages that can each be undone: folder, thread, capture ready, record saved, slot
// filled. The call returns only once the capture thread has reported ready, so a device that can't
// be opened fails the start and leaves no record.
Result<Meeting> start_meeting(const framework::AppHandle& app, MeetingRecorderState& state,
                              std::optional<std::string> name) {
  // Since this is held to the end, the slot found empty below can't be filled by another start
  // before this one fills it.
  std::lock_guard control(state.control_mu);
  {
    std::lock_guard lock(state.active_mu);
    if (state.active) return fail("a meeting is already recording");
  }
  const std::string id = base::uuid_v4();
  std::string trimmed(name ? base::trim(*name) : std::string_view{});
  if (trimmed.empty()) trimmed = default_name(app.runtime().time().system_now());
  const fs::path folder = state.folder / id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("create meeting dir: " + ec.message());

  // The thread gets a copy of the job, but the stop signal and the gauge are shared pointers, so
  // the copies kept in ActiveMeeting reach the same objects.
  CaptureJob job{app,
                 state.index,
                 id,
                 folder,
                 std::make_shared<MeetingSampleBuffers>(),
                 std::make_shared<StopSignal>(),
                 state.timing};
  // Two promises: the first answers once, when capture is running or has failed to open; the
  // second delivers the chunk count when the thread ends.
  std::promise<Result<CaptureReady>> ready_promise;
  auto ready_future = ready_promise.get_future();
  std::promise<CaptureOutcome> outcome_promise;
  std::shared_future<CaptureOutcome> outcome = outcome_promise.get_future().share();
  std::thread thread;
  try {
    thread = std::thread(
        [job, ready = std::move(ready_promise), done = std::move(outcome_promise)]() mutable {
          platform::name_this_thread("meeting-capture");
          done.set_value(run_meeting_capture(std::move(ready), job));
        });
  } catch (const std::system_error& e) {
    // No thread exists on this path, so there is nothing to stop or join and only the new folder
    // is taken back.
    remove_meeting_folder(state, id);
    return fail(std::string("spawn meeting capture thread: ") + e.what());
  }
  // The thread and what it wrote go with a start that cannot finish.
  auto abandon = [&](std::string error) -> Result<Meeting> {
    // Stop, join, then remove: the thread may write chunks until it has ended, and a joinable
    // std::thread that is destroyed terminates the program.
    job.stop->request(true);
    thread.join();
    (void)remove_meeting_folder(state, id);
    return fail(std::move(error));
  };
  // Stands as the error if the thread ends without answering: get() then throws a broken-promise
  // future_error, which is swallowed below.
  Result<CaptureReady> ready = fail("meeting capture thread exited before ready");
  try {
    ready = ready_future.get();
  } catch (const std::future_error&) {
  }
  if (!ready) return abandon(ready.error());

  Meeting meeting;
  meeting.id = id;
  meeting.name = trimmed;
  meeting.started_at = now_text(app);
  meeting.status = MeetingStatus::Recording;
  meeting.dir = path_text(folder);
  meeting.sample_rate = ready->sample_rate;
  meeting.channels = 2;
  meeting.has_system_audio = ready->has_system_audio;
  // Saved while `thread` is still local, so `abandon` can join it if the save fails. It also means
  // that a filled slot has its record in the index, which get_active_meeting looks up.
  if (auto saved = state.index->append(meeting); !saved) return abandon(saved.error());
  {
    std::lock_guard lock(state.active_mu);
    state.active = ActiveMeeting{id, folder, job.stop, std::move(thread), outcome, job.gauge};
  }
  framework::log_info(kLogTarget, "meeting started: " + id + " (system_audio=" +
                                      (meeting.has_system_audio ? "true" : "false") + ")");
  emit_meeting(app, meeting);
  return meeting;
}

// Control is released once the thread has ended, so another meeting can start while this one is
// stitched. Listeners hear twice: "stitching" from finish_meeting, then the final record here.
Result<Meeting> stop_meeting(const framework::AppHandle& app, MeetingRecorderState& state) {
  auto ended = end_active(state, false);
  if (!ended) return fail("no active meeting");
  auto& [active, outcome] = *ended;
  // The count is what the thread wrote, whatever the index file last received.
  auto finished = finish_meeting(app, state, active.id, active.folder, outcome.chunks);
  // Called before the result is checked, so a failed finish also frees the id for deletion.
  done_stopping(state, active.id);
  if (!finished) return finished;
  if (auto refreshed = state.index->refresh(); !refreshed) return fail(refreshed.error());
  framework::log_info(kLogTarget, "meeting stopped: " + active.id + " (" +
                                      std::string(status_log_name(finished->status)) + ")");
  emit_meeting(app, *finished);
  return finished;
}

// Unlike a stop, a cancel with nothing recording succeeds. The record goes before the folder: if
// the index can't be changed, the files stay with their record.
Result<> cancel_meeting(const framework::AppHandle& app, MeetingRecorderState& state) {
  auto ended = end_active(state, true);
  if (!ended) return {};
  const std::string& id = ended->first.id;
  if (auto removed = state.index->remove(id); !removed) return fail(removed.error());
  (void)remove_meeting_folder(state, id);
  (void)app.emit("meeting-cancelled", Json{{"meetingId", id}});
  framework::log_info(kLogTarget, "meeting cancelled: " + id);
  return {};
}

Result<> delete_meeting(MeetingRecorderState& state, const std::string& id) {
  {
    std::lock_guard lock(state.active_mu);
    // Covers both phases in which files are in use: recording, and the stitch that follows it or a
    // recovery.
    if ((state.active && state.active->id == id) || state.stopping.contains(id))
      return fail("cannot delete an active recording");
  }
  auto removed = state.index->remove(id);
  if (!removed) return fail(removed.error());
  if (!*removed) return fail("meeting not found: " + id);
  // The record is already gone here, so this error means files were left behind; a second delete
  // would answer "meeting not found".
  if (auto gone = remove_meeting_folder(state, id); !gone)
    return fail("remove meeting dir: " + gone.error());
  return {};
}

Result<Meeting> rename_meeting(const framework::AppHandle& app, MeetingRecorderState& state,
                               const std::string& id, const std::string& name) {
  const std::string trimmed(base::trim(name));
  if (trimmed.empty()) return fail("meeting name cannot be empty");
  // Allowed in any status, also while recording: only the name is touched, and finish_meeting
  // changes other fields.
  auto renamed = state.index->update(id, [&](Meeting& m) { m.name = trimmed; });
  if (!renamed) return renamed;
  emit_meeting(app, *renamed);
  return renamed;
}

Result<Meeting> get_meeting(MeetingRecorderState& state, const std::string& id) {
  auto index = state.index->refresh();
  if (!index) return fail(index.error());
  // Returns a copy, as `m` points into the local `index`.
  if (Meeting* m = index->find(id)) return *m;
  return fail("meeting not found: " + id);
}

Result<MeetingIndex> list_meetings(MeetingRecorderState& state) {
  return state.index->refresh();
}

Result<std::optional<Meeting>> get_active_meeting(MeetingRecorderState& state) {
  std::string id;
  {
    // Only the id is copied under the lock, so the index is read without holding up a stop. The
    // meeting may end in between; the record then shows its newer status, or is not found after a
    // cancel.
    std::lock_guard lock(state.active_mu);
    if (!state.active) return std::optional<Meeting>{};
    id = state.active->id;
  }
  auto meeting = get_meeting(state, id);
  if (!meeting) return fail(meeting.error());
  return std::optional<Meeting>(std::move(*meeting));
}

void stop_meeting_recorder(const framework::AppHandle& app) {
  auto* state = app.try_state<MeetingRecorderState>();
  if (!state) return;
  auto ended = end_active(*state, false);
  if (!ended) return;
  // No stitch follows here, so the mark end_active made is dropped at once. The record keeps
  // "recording", which the next start's recovery looks for.
  done_stopping(*state, ended->first.id);
  framework::log_info(kLogTarget, "meeting " + ended->first.id + " stopped at exit with " +
                                      std::to_string(ended->second.chunks) +
                                      " chunks; it is stitched at the next start");
}

Result<> clear_meeting_index(const framework::AppHandle& app) {
  auto* state = app.try_state<MeetingRecorderState>();
  if (!state) return {};
  (void)end_active(*state, true);
  // Taken after the recording has ended, so a stitch that is under way finishes its last save
  // before the index is emptied.
  std::lock_guard files(state->files_mu);
  state->index->clear();
  return {};
}

}  // namespace tarvex::meeting_recorder
