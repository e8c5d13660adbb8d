// The default playback endpoints' mute as both back-ends must give it: where a role has a default
// endpoint, its mute changes and is put back; where it has none, both calls say so in the
// documented form, with the system's text and code.
#include <gtest/gtest.h>

#include <regex>

#include "platform/conformance/conformance.hpp"
#include "platform/playback_mute.hpp"

namespace tarvex::platform::conformance {
namespace {

TEST(PlaybackMuteConformance, EachRoleTogglesAndRestoresOrNamesTheStepThatFailed) {
  Backend backend = make_backend();
  auto mute = backend.services.playback_mute();
  ASSERT_TRUE(mute);
  for (AudioRole role : {AudioRole::Console, AudioRole::Multimedia}) {
    const std::string n = std::to_string(static_cast<int>(role));
    SCOPED_TRACE("role " + n);
    auto before = mute->get_mute(role);
    if (before) {
      ASSERT_TRUE(mute->set_mute(role, !*before));
      EXPECT_EQ(mute->get_mute(role), !*before);
      ASSERT_TRUE(mute->set_mute(role, *before));  // the user's mute, as it was
      EXPECT_EQ(mute->get_mute(role), *before);
      continue;
    }
    // No default endpoint (or no audio service): the step, then the system's text and code.
    const std::regex form("(MMDeviceEnumerator|GetDefaultAudioEndpoint\\(ERole\\(" + n +
                          "\\)\\)|Activate IAudioEndpointVolume): .+ \\(0x[0-9A-F]{8}\\)|"
                          "(MMDeviceEnumerator|GetDefaultAudioEndpoint\\(ERole\\(" +
                          n + "\\)\\)|Activate IAudioEndpointVolume): 0x[0-9A-F]{8}");
    EXPECT_TRUE(std::regex_match(before.error(), form)) << before.error();
    // Setting fails at the same step, before any mute is touched.
    auto set = mute->set_mute(role, true);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), before.error());
  }
}

}  // namespace
}  // namespace tarvex::platform::conformance
