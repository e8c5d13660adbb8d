// The declared answer types held to what the handlers return, for commands whose answers the
// other tests of the module root do not see; the fixture checks every answer against its row.
#include <gtest/gtest.h>

#include "lib/test_app.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "parakeet_asr/warm_server.hpp"
#include "recording_manager/recording_manager.hpp"

namespace tarvex::lib {
namespace {

class AnswerTypesTest : public TestAppFixture {};

TEST_F(AnswerTypesTest, RecordsOfMeetingsDictationTheEngineAndTheShortcuts) {
  ASSERT_TRUE(meeting_recorder::init_meeting_recorder(handle()));
  (void)recording_manager::init_recording_manager(handle(), recording_manager::app_ports(handle()));
  handle().manage(parakeet_asr::new_parakeet_asr_state(*handle().platform().processes()));

  auto ok = [this](const char* name, Json args = Json::object()) {
    auto out = page().call(name, std::move(args));
    EXPECT_TRUE(out.ok) << name << ": " << out.value;
    return out.value;
  };
  // Each record both ways where its optional parts differ: a meeting idle and recording, before
  // and after its end.
  EXPECT_EQ(ok("meeting_active"), Json(nullptr));
  const Json started = ok("meeting_start", {{"name", "Planning"}});
  EXPECT_EQ(ok("meeting_active")["id"], started["id"]);
  EXPECT_EQ(ok("meeting_rename", {{"id", started["id"]}, {"name", "Review"}})["name"], "Review");
  EXPECT_TRUE(ok("meeting_stop")["endedAt"].is_string());
  EXPECT_EQ(ok("meeting_get", {{"id", started["id"]}})["status"], "ready");
  EXPECT_EQ(ok("meeting_list").size(), 1u);

  EXPECT_EQ(ok("get_recording_status")["state"], "Idle");
  EXPECT_EQ(ok("parakeet_get_status")["warm"], false);
  EXPECT_EQ(ok("get_shortcuts")["voice_recording"], "Ctrl+Space");
  EXPECT_EQ(ok("get_screen_bounds").size(), 2u);
  EXPECT_EQ(ok("get_screen_bounds_css").size(), 2u);
  EXPECT_EQ(ok("get_region_capture_freeze"), Json(nullptr));
}

}  // namespace
}  // namespace tarvex::lib
