// The meeting recorder end to end over the simulated microphone and loopback on virtual time:
// scripted tones in, chunks and a stitched file out, with the stop, cancel, delete and rename
// rules, the recovery of a meeting a crash interrupted, and the stop at exit.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "framework/log.hpp"
#include "framework/testing/module_app.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "meeting_recorder/stitch.hpp"
#include "platform/sim/sim_audio.hpp"
#include "test_support.hpp"

namespace tarvex::meeting_recorder {
namespace {

namespace fs = std::filesystem;
using framework::LogLevel;
using platform::sim::SimAudioInput;
using platform::sim::SimLoopbackAudio;
using platform::sim::SimSound;

using testing::run;

// sox's rough frequency of one channel of a WAV file.
int sox_frequency(const fs::path& wav, int channel) {
  const std::string out = run("sox '" + wav.string() + "' -n remix " + std::to_string(channel) +
                              " stat 2>&1 | grep 'Rough   frequency'");
  const auto colon = out.find(':');
  return colon == std::string::npos ? -1 : std::stoi(out.substr(colon + 1));
}

// A small file system of its own mounted at `dir` for the life of the guard (root only).
class Tmpfs {
 public:
  Tmpfs(const fs::path& dir, const char* size) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system under `dir` with one file until `leave` bytes are free.
fs::path fill_disk(const fs::path& dir, std::uintmax_t leave) {
  const fs::path filler = dir / "filler.bin";
  const auto free = fs::space(dir).available;
  std::ofstream out(filler, std::ios::binary);
  const std::string block(4096, 'x');
  for (std::uintmax_t n = 0; n + leave + block.size() <= free; n += block.size()) out << block;
  return filler;
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { make_app(); }

  void make_app() {
    mic_.reset();
    loopback_.reset();
    app_.reset();
    virtual_time_ = std::make_shared<VirtualTime>();
    app_ = std::make_unique<framework::testing::ModuleApp>(framework::testing::ModuleAppOptions{
        .services =
            [this](platform::Services& services) {
              auto time = virtual_time_;
              mic_ = std::make_shared<SimAudioInput>(time);
              mic_->set_config({1, 44100, platform::SampleFormat::F32});
              mic_->set_sound(SimSound::tone(440, 0.5));
              loopback_ = std::make_shared<SimLoopbackAudio>(time);
              loopback_->set_sound(SimSound::tone(880, 0.5));
              services.audio_input(mic_).loopback_audio(loopback_);
            },
        .time = virtual_time_});
    for (const char* event :
         {"meeting-updated", "meeting-chunk-saved", "meeting-cancelled", "meeting-capture-status"})
      app_->page().listen(event);
  }

  Result<> init(CaptureTiming timing = {std::chrono::milliseconds(20), std::chrono::seconds(1)}) {
    return init_meeting_recorder(app_->handle(), timing);
  }
  MeetingRecorderState& state() { return app_->handle().state<MeetingRecorderState>(); }
  fs::path meetings() const { return app_->data_dir() / "meetings"; }

  // Moves virtual time on pass by pass, each time until the capture thread waits again, then
  // until the chunk writer has written what it was handed.
  // For a meeting on a small disk: 8000 Hz on both sides, 32 KB of chunk a second, so the disk
  // fills a chunk at a time and the stitched file fits once space returns; a refused chunk is tried
  // again every 200 ms and memory holds `max_held` of them.
  CaptureTiming small_disk_timing(Duration max_held) {
    mic_->set_config({1, 8000, platform::SampleFormat::F32});
    platform::MixFormat mix;
    mix.sample_rate = 8000;
    loopback_->set_mix_format(mix);
    CaptureTiming timing{std::chrono::milliseconds(20), std::chrono::seconds(1)};
    timing.retry = std::chrono::milliseconds(200);
    timing.max_held = max_held;
    return timing;
  }

  void record_for(Duration total) {
    const auto pass = std::chrono::milliseconds(20);
    for (Duration done{}; done < total; done += pass) {
      app_->time().advance(pass);
      ASSERT_TRUE(eventually([&] { return app_->time().pending() >= 2; }));
    }
    ASSERT_TRUE(eventually([&] { return writer_idle(); }));
  }
  bool writer_idle() {
    std::lock_guard lock(state().active_mu);
    return !state().active || state().active->writer->idle();
  }

  std::vector<framework::EventMessage> events(const std::string& name) {
    std::vector<framework::EventMessage> out;
    for (auto& e : app_->page().received())
      if (e.name == name) out.push_back(e);
    return out;
  }

  // The index's saves from here on go through `saves`: they fail while it says so, and wait for
  // its gate while it holds them.
  struct Saves {
    std::atomic<bool> failing = false;
    std::atomic<bool> held = false;
    std::atomic<bool> waiting = false;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
  };
  std::shared_ptr<Saves> steer_saves() {
    auto saves = std::make_shared<Saves>();
    state().index = std::make_shared<IndexStore>(
        meetings(), state().index->snapshot(),
        [saves](const fs::path& folder, const MeetingIndex& index) -> Result<> {
          if (saves->held) {
            saves->waiting = true;
            saves->gate.wait();
          }
          if (saves->failing) return fail("disk full");
          return save_meeting_index(folder, index);
        });
    return saves;
  }
  std::uint32_t chunk_count_on_file(const std::string& id) {
    auto index = load_meeting_index(meetings());
    const Meeting* m = index ? index->find(id) : nullptr;
    return m ? m->chunk_count : 0;
  }

  std::shared_ptr<VirtualTime> virtual_time_;
  std::unique_ptr<framework::testing::ModuleApp> app_;
  std::shared_ptr<SimAudioInput> mic_;
  std::shared_ptr<SimLoopbackAudio> loopback_;
};

TEST_F(RecorderTest, ScriptedTonesBecomeChunksAndAMeetingWhoseChannelsCarryThem) {
  ASSERT_TRUE(init());
  auto started = start_meeting(app_->handle(), state(), "  Weekly sync  ");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->name, "Weekly sync");
  EXPECT_EQ(started->sample_rate, 48000u) << "the larger of 44100 and 48000";
  EXPECT_TRUE(started->has_system_audio);
  EXPECT_EQ(started->status, MeetingStatus::Recording);
  record_for(std::chrono::milliseconds(3500));
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, MeetingStatus::Ready);
  EXPECT_EQ(stopped->chunk_count, 4u) << "three flushes and the last chunk";
  EXPECT_FALSE(stopped->error);
  ASSERT_TRUE(stopped->ended_at);
  EXPECT_NEAR(static_cast<double>(stopped->duration_ms), 3500, 40);
  const fs::path folder = meetings() / stopped->id;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(folder / chunk_file_name(i))) << i;
  const fs::path wav = folder / "meeting.wav";
  ASSERT_EQ(stopped->final_audio_path, wav.string());
  EXPECT_EQ(run("soxi -c '" + wav.string() + "'"), "2");
  EXPECT_EQ(run("soxi -r '" + wav.string() + "'"), "48000");
  EXPECT_NEAR(sox_frequency(wav, 1), 440, 3) << "left: the microphone";
  EXPECT_NEAR(sox_frequency(wav, 2), 880, 3) << "right: the system audio";
  EXPECT_NEAR(sox_frequency(folder / "chunk-0001.wav", 1), 440, 3);

  // The pages heard every step: recording, a chunk at a time, stitching, ready.
  const auto updates = events("meeting-updated");
  ASSERT_GE(updates.size(), 7u);
  EXPECT_EQ(updates.front().payload["status"], "recording");
  EXPECT_EQ(updates[updates.size() - 2].payload["status"], "stitching");
  EXPECT_EQ(updates.back().payload["status"], "ready");
  const auto chunks = events("meeting-chunk-saved");
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].payload, (Json{{"meetingId", stopped->id}, {"chunkIndex", 0}}));
  EXPECT_EQ(updates[1].payload["chunkCount"], 1) << "the first chunk's record counts one";
  auto listed = list_meetings(state());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->meetings.size(), 1u);
  EXPECT_EQ(Json(meeting_json(listed->meetings[0])), Json(meeting_json(*stopped)));
  EXPECT_EQ(get_active_meeting(state()).value(), std::nullopt);
}

TEST_F(RecorderTest, CancelRemovesTheFolderAndTheRecordWithoutStitching) {
  ASSERT_TRUE(init());
  EXPECT_TRUE(cancel_meeting(app_->handle(), state())) << "nothing records: null";
  EXPECT_TRUE(events("meeting-cancelled").empty());
  auto started = start_meeting(app_->handle(), state(), std::nullopt);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->name.rfind("Meeting \u00B7 ", 0), 0u) << started->name;
  auto active = get_active_meeting(state());
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->id, started->id);
  record_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(fs::exists(meetings() / started->id / "chunk-0000.wav"));
  ASSERT_TRUE(cancel_meeting(app_->handle(), state()));
  EXPECT_FALSE(fs::exists(meetings() / started->id));
  EXPECT_TRUE(list_meetings(state())->meetings.empty());
  const auto cancelled = events("meeting-cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].payload, (Json{{"meetingId", started->id}}));
  for (const auto& e : events("meeting-updated")) EXPECT_NE(e.payload["status"], "stitching");
}

TEST_F(RecorderTest, StartAndStopRefuseWhatCannotBe) {
  ASSERT_TRUE(init());
  EXPECT_EQ(stop_meeting(app_->handle(), state()).error(), "no active meeting");
  mic_->set_present(false);
  EXPECT_EQ(start_meeting(app_->handle(), state(), "x").error(), "no default input device");
  EXPECT_TRUE(list_meetings(state())->meetings.empty());
  EXPECT_TRUE(fs::is_empty(meetings())) << "no folder or index left behind";
  mic_->set_present(true);

  // No loopback: the microphone alone, at its own rate, with a silent right channel.
  loopback_->set_present(false);
  framework::LogCapture logs;
  auto started = start_meeting(app_->handle(), state(), "mic only");
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->has_system_audio);
  EXPECT_EQ(started->sample_rate, 44100u);
  EXPECT_EQ(start_meeting(app_->handle(), state(), "second").error(),
            "a meeting is already recording");
  EXPECT_EQ(delete_meeting(state(), started->id).error(), "cannot delete an active recording");
  record_for(std::chrono::milliseconds(1100));
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->sample_rate, 44100u);
  EXPECT_NEAR(sox_frequency(*stopped->final_audio_path, 1), 440, 3);
  EXPECT_EQ(run("sox '" + *stopped->final_audio_path +
                "' -n remix 2 stat 2>&1 | grep 'Maximum amplitude'"),
            "Maximum amplitude:     0.000000");
  EXPECT_GE(logs.count(LogLevel::Warn, "system channel nearly silent"), 2u);
  EXPECT_EQ(list_meetings(state())->meetings.size(), 1u);
}

TEST_F(RecorderTest, AStopWithNothingWrittenFailsTheMeetingNotTheCommand) {
  ASSERT_TRUE(init());
  mic_->set_sound(SimSound::tone(0, 0));
  mic_->set_block_period(std::chrono::hours(1));  // the microphone never delivers
  loopback_->set_present(false);
  auto started = start_meeting(app_->handle(), state(), "quiet");
  ASSERT_TRUE(started);
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, MeetingStatus::Failed);
  EXPECT_EQ(stopped->error, "no chunks to stitch");
  EXPECT_TRUE(stopped->ended_at);
  EXPECT_TRUE(fs::is_empty(meetings() / started->id));
}

TEST_F(RecorderTest, AChunkWhoseIndexSaveFailsIsStillSavedAndTheNextSaveCountsIt) {
  ASSERT_TRUE(init());
  const auto saves = steer_saves();
  auto started = start_meeting(app_->handle(), state(), "flaky disk");
  ASSERT_TRUE(started) << started.error();
  record_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(chunk_count_on_file(started->id), 1u);

  saves->failing = true;
  framework::LogCapture logs;
  record_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(chunk_count_on_file(started->id), 1u) << "the file kept its last good save";
  const auto chunks = events("meeting-chunk-saved");
  ASSERT_EQ(chunks.size(), 3u) << "every chunk on disk is announced";
  EXPECT_EQ(chunks[2].payload["chunkIndex"], 2);
  EXPECT_TRUE(fs::exists(meetings() / started->id / "chunk-0002.wav"));
  EXPECT_EQ(events("meeting-updated").back().payload["chunkCount"], 3);
  EXPECT_EQ(logs.count(LogLevel::Error, "meeting chunk flush failed"), 0u);
  EXPECT_GE(logs.count(LogLevel::Warn, "index not saved after chunk"), 2u);

  saves->failing = false;
  record_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(chunk_count_on_file(started->id), 4u) << "the next save carries the count";
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, MeetingStatus::Ready);
  EXPECT_EQ(stopped->chunk_count, 5u);
}

// The commands run on the async runtime, side by side.
TEST_F(RecorderTest, StartsSideBySideRecordOnceAndAStopWaitsForAStartUnderWay) {
  ASSERT_TRUE(init());
  std::vector<Result<Meeting>> starts(4, fail("not run"));
  {
    std::vector<std::jthread> threads;
    for (auto& outcome : starts)
      threads.emplace_back([&] { outcome = start_meeting(app_->handle(), state(), "twin"); });
  }
  const auto ok = std::ranges::count_if(starts, [](const auto& r) { return r.has_value(); });
  ASSERT_EQ(ok, 1);
  for (const auto& r : starts) {
    if (!r) {
      EXPECT_EQ(r.error(), "a meeting is already recording");
    }
  }
  EXPECT_EQ(mic_->open_streams(), 1u);
  EXPECT_EQ(list_meetings(state())->meetings.size(), 1u);
  ASSERT_TRUE(stop_meeting(app_->handle(), state()));

  // A start held in its index save, its capture thread already running: the stop that comes
  // meanwhile waits for it and stops that meeting.
  const auto saves = steer_saves();
  saves->held = true;
  std::optional<Result<Meeting>> started;
  std::jthread starting([&] { started = start_meeting(app_->handle(), state(), "held"); });
  ASSERT_TRUE(eventually([&] { return saves->waiting.load(); }));
  std::optional<Result<Meeting>> stopped;
  std::jthread stopping([&] { stopped = stop_meeting(app_->handle(), state()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped) << "the stop waits for the start";
  saves->held = false;
  saves->open.set_value();
  starting.join();
  stopping.join();
  ASSERT_TRUE(started && *started) << (started ? started->error() : "");
  ASSERT_TRUE(stopped && *stopped) << (stopped ? stopped->error() : "");
  EXPECT_EQ((*stopped)->id, (*started)->id);
  EXPECT_EQ(mic_->open_streams(), 0u);
  EXPECT_FALSE(get_active_meeting(state()).value());
}

TEST_F(RecorderTest, DeleteRenameAndGetKeepToTheirRecords) {
  ASSERT_TRUE(init());
  // Another writer's records: one whose `dir` points outside the meetings folder.
  const fs::path outside = app_->data_dir() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine";
  const std::string id = "11111111-2222-4333-8444-555555555555";
  fs::create_directories(meetings() / id);
  Meeting m;
  m.id = id;
  m.name = "Imported";
  m.started_at = "2025-03-05T14:07:09+00:00";
  m.status = MeetingStatus::Ready;
  m.dir = outside.string();
  MeetingIndex index;
  index.meetings.push_back(m);
  ASSERT_TRUE(save_meeting_index(meetings(), index));
  ASSERT_EQ(list_meetings(state())->meetings.size(), 1u) << "the list reads the file";

  EXPECT_EQ(rename_meeting(app_->handle(), state(), id, "   ").error(),
            "meeting name cannot be empty");
  EXPECT_EQ(rename_meeting(app_->handle(), state(), "nope", "x").error(),
            "meeting not found: nope");
  auto renamed = rename_meeting(app_->handle(), state(), id, " Planning ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Planning");
  EXPECT_EQ(get_meeting(state(), id)->name, "Planning");
  EXPECT_EQ(get_meeting(state(), "nope").error(), "meeting not found: nope");
  EXPECT_EQ(delete_meeting(state(), "nope").error(), "meeting not found: nope");

  ASSERT_TRUE(delete_meeting(state(), id));
  EXPECT_FALSE(fs::exists(meetings() / id));
  EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "only a folder inside the meetings folder goes";
  EXPECT_TRUE(list_meetings(state())->meetings.empty());
}

// As root a small file system of its own holds the meetings folder and fills up mid-meeting.
TEST_F(RecorderTest, AMeetingOnAFullDiskKeepsItsAudioToldWhatWasLostAndGoesOnWhenSpaceReturns) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root (CI runs as root)";
  Tmpfs disk(meetings(), "1600k");
  ASSERT_TRUE(disk.mounted()) << "mount tmpfs: " << disk.error();
  ASSERT_TRUE(init(small_disk_timing(std::chrono::seconds(3))));
  auto started = start_meeting(app_->handle(), state(), "full disk");
  ASSERT_TRUE(started) << started.error();
  // Room for two chunks (32 KB each) and the index with its temporary copy, whichever pages those
  // take: the third chunk, due at 3 s, is refused well inside the first wait.
  const fs::path filler = fill_disk(meetings(), 80 * 1024);
  framework::LogCapture logs;
  auto statuses = [&] { return events("meeting-capture-status"); };

  record_for(std::chrono::seconds(5));
  ASSERT_FALSE(statuses().empty()) << "the page is told as soon as a chunk cannot be written";
  const Json held = statuses().front().payload;
  EXPECT_EQ(held["meetingId"], started->id);
  EXPECT_EQ(held["saving"], "held");
  EXPECT_EQ(held["diskFull"], true);
  EXPECT_EQ(held["lostMs"], 0);
  const std::uint32_t written_before = chunk_count_on_file(started->id);
  EXPECT_GE(written_before, 2u);
  EXPECT_FALSE(fs::exists(meetings() / started->id / chunk_file_name(written_before)))
      << "no torn chunk stays on the disk";

  // Past what memory may hold the recording pauses, and the page hears how much is lost. The wait
  // ends between two chunks, so the count read here is not raced by one being cut.
  record_for(std::chrono::milliseconds(4500));
  const Json paused = statuses().back().payload;
  EXPECT_EQ(paused["saving"], "paused");
  const std::uint64_t lost_ms = paused["lostMs"].get<std::uint64_t>();
  EXPECT_GE(lost_ms, 1000u);
  EXPECT_LE(logs.count(LogLevel::Error, "meeting chunk flush failed"), 3u) << "not once a pass";

  fs::remove(filler);
  record_for(std::chrono::seconds(3));
  EXPECT_EQ(statuses().back().payload["saving"], "ok") << "writing goes on by itself";
  EXPECT_EQ(statuses().back().payload["lostMs"], lost_ms);
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_EQ(stopped->status, MeetingStatus::Ready) << stopped->error.value_or("");
  // Every second recorded is in the file, but those the page was told were lost (a chunk is
  // as long as the longer of its two sides, so the sum may pass the time by a block a chunk).
  EXPECT_GE(stopped->duration_ms + lost_ms, 12480u);
  EXPECT_LE(stopped->duration_ms + lost_ms, 12650u);
  const fs::path wav = *stopped->final_audio_path;
  EXPECT_NEAR(sox_frequency(wav, 1), 440, 30);
  EXPECT_NEAR(sox_frequency(wav, 2), 880, 30);
  for (std::uint32_t i = 0; i < stopped->chunk_count; ++i)
    EXPECT_TRUE(read_wav_chunk(meetings() / stopped->id / chunk_file_name(i))) << i;
}

TEST_F(RecorderTest, AtAStopTheDiskStillRefusesTheWaitingAudioIsCountedLostAndTold) {
  ASSERT_TRUE(init());
  auto started = start_meeting(app_->handle(), state(), "read-only");
  ASSERT_TRUE(started) << started.error();
  record_for(std::chrono::milliseconds(1100));
  // Chunks cannot be created in the folder any more (a file stands in its place: permissions
  // would not stop root).
  const fs::path folder = meetings() / started->id;
  fs::rename(folder, meetings() / "moved");
  std::ofstream(folder) << "a file where the folder was";
  framework::LogCapture logs;
  record_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(events("meeting-capture-status").size(), 1u);
  EXPECT_EQ(events("meeting-capture-status")[0].payload["saving"], "held");
  EXPECT_EQ(events("meeting-capture-status")[0].payload["diskFull"], false);
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  const auto statuses = events("meeting-capture-status");
  ASSERT_EQ(statuses.size(), 2u);
  // The second chunk and the rest up to the stop: 1.6 s.
  EXPECT_NEAR(statuses[1].payload["lostMs"].get<double>(), 1600, 40)
      << "what the stop could not write is told, not dropped in silence";
  EXPECT_TRUE(logs.contains(LogLevel::Error, "meeting final chunk flush failed"));
}

// A stop while the disk is still full keeps the meeting's chunks and its record of the audio lost,
// and the next start, with space again, puts the meeting together as it does an interrupted one.
TEST_F(RecorderTest, AStopOnAFullDiskIsStitchedAtTheNextStartAndKeepsWhatWasLost) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root (CI runs as root)";
  const fs::path kept =
      fs::temp_directory_path() / ("tarvex_full_disk_meetings_" + std::to_string(::getpid()));
  std::string id;
  std::uint64_t lost_ms = 0;
  {
    Tmpfs disk(meetings(), "1600k");
    ASSERT_TRUE(disk.mounted()) << "mount tmpfs: " << disk.error();
    // Room for two chunks and the block or so a chunk may run over by: both are held, and told.
    ASSERT_TRUE(init(small_disk_timing(std::chrono::seconds(3))));
    auto started = start_meeting(app_->handle(), state(), "stopped on a full disk");
    ASSERT_TRUE(started) << started.error();
    id = started->id;
    record_for(std::chrono::milliseconds(2010));
    const fs::path filler = fill_disk(meetings(), 16 * 1024);  // no room for a chunk
    // A second at a time, each to its writer's end: a writer behind the clock takes two chunks
    // at once and tells them in one status.
    for (int second = 0; second < 4; ++second) record_for(std::chrono::seconds(1));
    // The page hears the held audio grow, a chunk at a time.
    std::vector<std::uint64_t> held;
    for (const auto& e : events("meeting-capture-status"))
      if (e.payload["saving"] == "held") held.push_back(e.payload["heldMs"].get<std::uint64_t>());
    ASSERT_GE(held.size(), 2u);
    EXPECT_LT(held.front(), held.back());

    auto stopped = stop_meeting(app_->handle(), state());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->status, MeetingStatus::Stitching) << "not failed: its chunks wait";
    EXPECT_NE(stopped->error.value_or("").find("the disk is full"), std::string::npos);
    EXPECT_EQ(stopped->chunk_count, 2u);
    lost_ms = stopped->lost_ms;
    EXPECT_NEAR(static_cast<double>(lost_ms), 4000, 60) << "held at the stop and dropped before";
    EXPECT_EQ(events("meeting-capture-status").back().payload["lostMs"], lost_ms);
    EXPECT_FALSE(fs::exists(meetings() / id / "meeting.wav"));
    fs::remove(filler);
    fs::remove_all(kept);
    fs::copy(meetings(), kept, fs::copy_options::recursive);
  }
  // The next start, on a disk with room.
  make_app();
  fs::create_directories(meetings());
  fs::copy(kept, meetings(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::remove_all(kept);
  ASSERT_TRUE(init());
  app_->settle();
  auto recovered = get_meeting(state(), id);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, MeetingStatus::Ready) << recovered->error.value_or("");
  EXPECT_EQ(recovered->chunk_count, 2u);
  EXPECT_NEAR(static_cast<double>(recovered->duration_ms), 2000, 30);
  EXPECT_EQ(recovered->lost_ms, lost_ms);
  EXPECT_FALSE(recovered->error);
  EXPECT_TRUE(fs::exists(meetings() / id / "meeting.wav"));
}

TEST_F(RecorderTest, AFailingSystemAudioDeviceIsLoggedAHandfulOfTimesToldAndOpenedAgain) {
  ASSERT_TRUE(init());
  auto started = start_meeting(app_->handle(), state(), "headset");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->has_system_audio);
  record_for(std::chrono::milliseconds(1000));
  framework::LogCapture logs;
  loopback_->fail_at("packet size", "The audio device has been invalidated. (0x88890004)");
  record_for(std::chrono::seconds(10));
  const auto lines = logs.count(LogLevel::Error, "meeting loopback poll failed") +
                     logs.count(LogLevel::Warn, "meeting loopback unavailable") +
                     logs.count(LogLevel::Warn, "system audio lost");
  EXPECT_GE(lines, 2u);
  EXPECT_LE(lines, 6u) << "ten seconds of failures are a handful of lines, not 500";
  auto statuses = events("meeting-capture-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload["systemAudio"], "lost");
  EXPECT_FALSE(get_meeting(state(), started->id)->has_system_audio) << "the record says so";
  EXPECT_FALSE(events("meeting-updated").back().payload["hasSystemAudio"].get<bool>());

  // The user plugs a device back in (or switches to one that works): it is opened again.
  loopback_->clear_failures();
  record_for(std::chrono::seconds(3));
  statuses = events("meeting-capture-status");
  EXPECT_EQ(statuses.back().payload["systemAudio"], "ok");
  EXPECT_TRUE(logs.contains(LogLevel::Info, "meeting loopback reopened"));
  auto stopped = stop_meeting(app_->handle(), state());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->status, MeetingStatus::Ready);
  EXPECT_NEAR(static_cast<double>(stopped->duration_ms), 14000, 60) << "the microphone went on";
  EXPECT_FALSE(stopped->has_system_audio);
  // The last chunk has the system audio again; one from the gap has a silent right channel.
  const fs::path folder = meetings() / stopped->id;
  EXPECT_NEAR(sox_frequency(folder / chunk_file_name(stopped->chunk_count - 1), 2), 880, 5);
  EXPECT_EQ(run("sox '" + (folder / chunk_file_name(5)).string() +
                "' -n remix 2 stat 2>&1 | grep 'Maximum amplitude'"),
            "Maximum amplitude:     0.000000");
}

TEST(MeetingStitch, ChunksJoinByTheirRules) {
  framework::testing::ModuleApp app;
  const fs::path dir = app.data_dir() / "m";
  fs::create_directories(dir);
  std::vector<std::int16_t> a(240, 100), b(120 * 2, -100);  // 120 stereo frames each
  ASSERT_TRUE(write_wav_i16(dir / "chunk-0000.wav", a, 48000, 2));
  ASSERT_TRUE(write_wav_i16(dir / "chunk-0002.wav", b, 48000, 2));
  EXPECT_EQ(chunks_on_disk(dir), 3u);
  framework::LogCapture logs;
  auto stitched = stitch_meeting(dir, 3);
  ASSERT_TRUE(stitched) << stitched.error();
  EXPECT_TRUE(logs.contains(LogLevel::Warn,
                            "meeting stitch: missing " + (dir / "chunk-0001.wav").string()));
  EXPECT_EQ(stitched->duration_ms, 5u) << "240 frames at 48000 Hz";
  auto whole = read_wav_chunk(dir / "meeting.wav");
  ASSERT_TRUE(whole);
  std::vector<std::int16_t> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(whole->samples, joined);

  ASSERT_TRUE(write_wav_i16(dir / "chunk-0001.wav", a, 44100, 2));
  EXPECT_EQ(stitch_meeting(dir, 3).error(), "chunk 1 format mismatch (44100Hz/2ch vs 48000Hz/2ch)");
  EXPECT_EQ(stitch_meeting(dir, 0).error(), "no chunks to stitch");
  ASSERT_TRUE(write_wav_i16(dir / "chunk-0000.wav", {}, 48000, 2));
  EXPECT_EQ(stitch_meeting(dir, 1).error(), "no audio data in chunks");
  EXPECT_EQ(read_wav_chunk(dir / "meeting.wav")->samples, joined)
      << "a failed stitch leaves the last one";
  ASSERT_TRUE(write_wav_i16(dir / "chunk-0000.wav", std::vector<std::int16_t>(240), 48000, 2));
  EXPECT_EQ(stitch_meeting(dir, 1)->duration_ms, 2u) << "120 frames: 2.5 ms, rounded down";
}

TEST_F(RecorderTest, AnInterruptedMeetingIsRecoveredAtTheNextStartWithEveryChunk) {
  // What a killed run leaves: a record still recording, its index a chunk behind the files.
  const std::string id = "0b6f3c1e-8a2d-4e5f-9a7b-1c2d3e4f5a6b";
  fs::create_directories(meetings() / id);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(write_wav_i16(meetings() / id / chunk_file_name(i),
                              std::vector<std::int16_t>(96000, static_cast<std::int16_t>(i)), 48000,
                              2));
  Meeting m;
  m.id = id;
  m.name = "Killed";
  m.started_at = "2025-03-05T14:07:09+00:00";
  m.chunk_count = 2;
  m.dir = (meetings() / id).string();
  m.sample_rate = 48000;
  MeetingIndex index;
  index.meetings.push_back(m);
  ASSERT_TRUE(save_meeting_index(meetings(), index));
  ASSERT_TRUE(init());
  app_->settle();
  auto recovered = get_meeting(state(), id);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, MeetingStatus::Ready);
  EXPECT_EQ(recovered->chunk_count, 3u);
  EXPECT_EQ(recovered->duration_ms, 3000u);
  EXPECT_TRUE(fs::exists(meetings() / id / "meeting.wav"));
  EXPECT_EQ(events("meeting-updated").back().payload["status"], "ready");
}

TEST_F(RecorderTest, TheExitStopFlushesTheLastChunkForTheNextStartToStitch) {
  ASSERT_TRUE(init());
  auto started = start_meeting(app_->handle(), state(), "until exit");
  ASSERT_TRUE(started);
  record_for(std::chrono::milliseconds(1500));
  stop_meeting_recorder(app_->handle());
  stop_meeting_recorder(app_->handle());  // the exit request and the exit both call it
  EXPECT_FALSE(get_active_meeting(state()).value());
  auto left = get_meeting(state(), started->id);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->status, MeetingStatus::Recording);
  EXPECT_EQ(left->chunk_count, 2u) << "the last half second was written too";
  EXPECT_NEAR(static_cast<double>(left->duration_ms), 1500, 40);
}

TEST_F(RecorderTest, TheDataResetEndsTheRecordingAndForgetsTheIndex) {
  ASSERT_TRUE(init());
  auto started = start_meeting(app_->handle(), state(), "reset");
  ASSERT_TRUE(started);
  record_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(clear_meeting_index(app_->handle()));
  EXPECT_EQ(mic_->open_streams(), 0u) << "the capture thread has ended";
  EXPECT_FALSE(get_active_meeting(state()).value());
  EXPECT_TRUE(state().index->snapshot().meetings.empty());
  EXPECT_FALSE(fs::exists(meetings() / started->id / "chunk-0000.wav")) << "no last chunk";
}

}  // namespace
}  // namespace tarvex::meeting_recorder
