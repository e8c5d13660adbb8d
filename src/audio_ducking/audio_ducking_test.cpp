// Ducking over the simulated playback devices: idempotence, the user's own mute, device changes,
// failures at each step, and the marker that mends a run that never restored.
#include "audio_ducking/audio_ducking.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/sim/sim_playback.hpp"

namespace tarvex::audio_ducking {
namespace {

namespace fs = std::filesystem;
using platform::AudioRole;
using platform::sim::SimPlaybackMute;
using Step = SimPlaybackMute::Step;

// Gives every test a marker path in a directory of its own and a fresh simulated device. The tests
// build PlaybackDucking themselves, so the device and the marker outlive it and can be inspected
// afterwards or handed to a second instance.
class Ducking : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps two runs on one machine apart; a marker left in a shared directory
    // would upset the checks on whether the file exists.
    dir_ = fs::temp_directory_path() / ("tarvex_ducking_" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path marker() const { return dir_ / kMarkerFile; }
  fs::path dir_;
  std::shared_ptr<SimPlaybackMute> device = std::make_shared<SimPlaybackMute>();
};

TEST_F(Ducking, DucksOnceAndRestoresOnceWhateverTheCallers) {
  PlaybackDucking d(device, marker());
  EXPECT_TRUE(d.restore_playback());  // nothing ducked: nothing done
  EXPECT_TRUE(device->calls().empty());
  ASSERT_TRUE(d.duck_playback());
  EXPECT_TRUE(device->muted());
  EXPECT_TRUE(fs::exists(marker()));
  // The call log is the baseline here: the second duck must return success without even asking the
  // device for its state.
  const auto calls = device->calls().size();
  ASSERT_TRUE(d.duck_playback());  // the page and the manager both ask
  EXPECT_EQ(device->calls().size(), calls);
  ASSERT_TRUE(d.restore_playback());
  EXPECT_FALSE(device->muted());
  EXPECT_FALSE(fs::exists(marker()));
  const auto after = device->calls().size();
  ASSERT_TRUE(d.restore_playback());
  EXPECT_EQ(device->calls().size(), after);
}

TEST_F(Ducking, LeavesTheUsersOwnMuteAlone) {
  device->set_device_muted("speakers", true);
  PlaybackDucking d(device, marker());
  ASSERT_TRUE(d.duck_playback());
  ASSERT_TRUE(d.restore_playback());
  EXPECT_TRUE(device->muted());
  // One read and no set. A muted console role already settles the answer, so multimedia is not
  // asked, and the restore has no saved state to act on.
  EXPECT_EQ(device->calls(), (std::vector<std::string>{"get console"}));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Ducking, TheStateFoundAtDuckTimeWins) {
  PlaybackDucking d(device, marker());
  // The user mutes during the dictation: restore unmutes.
  ASSERT_TRUE(d.duck_playback());
  // The device is muted already, so this changes nothing the ducking can see. The saved state is
  // still the "unmuted" found at duck time, and that is what restore writes.
  device->set_device_muted("speakers", true);
  ASSERT_TRUE(d.restore_playback());
  EXPECT_FALSE(device->muted());
  // The default device changes meanwhile: restore applies to the new one.
  device->add_device("headset", true);
  ASSERT_TRUE(d.duck_playback());
  // Both roles move, since a mute is set on the default endpoint of each. With one left behind,
  // the restore would still reach the speakers through it.
  device->set_default(AudioRole::Console, "headset");
  device->set_default(AudioRole::Multimedia, "headset");
  ASSERT_TRUE(d.restore_playback());
  EXPECT_FALSE(device->device_muted("headset"));
  EXPECT_TRUE(device->device_muted("speakers"));  // ducked, then no longer the default
}

TEST_F(Ducking, AFailedRestoreIsRetriedByTheNext) {
  PlaybackDucking d(device, marker());
  ASSERT_TRUE(d.duck_playback());
  // No role given means that the mute fails for both. With one role still working, the restore
  // would count as a success.
  device->fail_at(Step::Mute, std::nullopt, "The device is in use.");
  auto failed = d.restore_playback();
  ASSERT_FALSE(failed);
  // Role 1 is multimedia: when both roles fail, its error is the one reported, not the console's.
  EXPECT_EQ(failed.error(), "SetMute(ERole(1)): The device is in use.");
  // The saved state and the marker must both survive the failure, or the next restore would find
  // nothing to do and leave the device muted.
  EXPECT_TRUE(d.ducked());
  EXPECT_TRUE(fs::exists(marker()));
  device->clear_failures();
  ASSERT_TRUE(d.restore_playback());
  EXPECT_FALSE(device->muted());
}

TEST_F(Ducking, AMuteThatDoesNotTakeSavesNothing) {
  // The device stays unmuted although it was told to mute. Duck has to report this and keep no
  // saved state, or a later restore would act on a mute that never happened.
  device->set_mute_sticks(false);
  PlaybackDucking d(device, marker());
  auto ducked = d.duck_playback();
  ASSERT_FALSE(ducked);
  EXPECT_EQ(ducked.error(), "mute did not stick on default playback device");
  EXPECT_FALSE(d.ducked());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Ducking, RolesCombineAsTheSystemAnswers) {
  struct Case {
    const char* what;
    std::optional<AudioRole> failing;
    Step step;
    bool console_muted;
    Result<bool> get;
    Result<> set;
    std::vector<std::string> get_calls;
  } cases[] = {
      {"both answer",
       std::nullopt,
       Step::Mute,
       false,
       false,
       {},
       {"get console", "get multimedia"}},
      {"console muted is enough", std::nullopt, Step::Mute, true, true, {}, {"get console"}},
      {"console fails: its error, multimedia not asked",
       AudioRole::Console,
       Step::Endpoint,
       false,
       fail("GetDefaultAudioEndpoint(ERole(0)): no device"),
       {},
       {"get console"}},
      {"multimedia fails",
       AudioRole::Multimedia,
       Step::Activate,
       false,
       fail("Activate IAudioEndpointVolume: no device"),
       {},
       {"get console", "get multimedia"}},
      {"both fail: the multimedia error",
       std::nullopt,
       Step::Enumerator,
       false,
       fail("MMDeviceEnumerator: no device"),
       fail("MMDeviceEnumerator: no device"),
       {"get console"}},
  };
  for (const auto& c : cases) {
    // A new device for each row keeps the call log and the injected failures of one row out of the
    // next.
    auto dev = std::make_shared<SimPlaybackMute>();
    dev->add_device("tv");
    if (c.console_muted) {
      // Just the console role moves to the muted device. Multimedia stays on the unmuted one, so
      // the row shows that one muted role is enough.
      dev->set_default(AudioRole::Console, "tv");
      dev->set_device_muted("tv", true);
    }
    // Step::Mute without a role stands for "no failure" in this table, so a row cannot express a
    // mute that fails for both roles.
    if (c.step != Step::Mute || c.failing) dev->fail_at(c.step, c.failing, "no device");
    EXPECT_EQ(get_playback_mute(*dev), c.get) << c.what;
    // Compared before the set below, which uses the same device and could add to its log.
    EXPECT_EQ(dev->calls(), c.get_calls) << c.what;
    EXPECT_EQ(set_playback_mute(*dev, true), c.set) << c.what;
  }
}

TEST_F(Ducking, TheNextStartRestoresWhatAKilledRunLeftMuted) {
  // Both simulated systems load this state file, so the mute outlasts the first one as a real
  // device's mute outlasts a process.
  const fs::path state = dir_ / "audio.json";
  {
    auto system = std::make_shared<SimPlaybackMute>(state);
    PlaybackDucking run(system, marker());
    ASSERT_TRUE(run.duck_playback());
    // The run ends here without restoring.
  }
  auto system = std::make_shared<SimPlaybackMute>(state);
  // Still muted: destroying PlaybackDucking does not restore, which leaves the marker as the one
  // trace of the earlier state.
  EXPECT_TRUE(system->muted());
  PlaybackDucking next(system, marker());
  system->fail_at(Step::Mute, std::nullopt, "busy");
  next.restore_left_by_earlier_run();  // fails: kept for the start after
  EXPECT_TRUE(fs::exists(marker()));
  system->clear_failures();
  next.restore_left_by_earlier_run();
  EXPECT_FALSE(system->muted());
  EXPECT_FALSE(fs::exists(marker()));
  const auto calls = system->calls().size();
  next.restore_left_by_earlier_run();  // no marker, nothing to do
  EXPECT_EQ(system->calls().size(), calls);
}

}  // namespace
}  // namespace tarvex::audio_ducking
