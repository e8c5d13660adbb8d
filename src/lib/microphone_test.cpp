// Tests of the microphone grant: only the program's own page origin, per window, failures logged.
#include "lib/microphone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/plugins/log.hpp"
#include "framework/plugins/webview_permissions.hpp"
#include "lib/test_app.hpp"

namespace tarvex::lib {
namespace {

using framework::LogLevel;
using framework::WebViewPermissionKind;
using framework::WebViewPermissionState;

// Runs against the test application with a known page origin. The origin is set after the base
// set-up, which has to provide the application handle first.
class MicrophoneTest : public TestAppFixture {
 protected:
  void SetUp() override {
    TestAppFixture::SetUp();
    set_page_origin(handle(), "http://127.0.0.1:4242");
  }
  // The per-window work runs on the main thread after the command answered.
  void flush_main() {
    // An empty task queued behind the per-window work. The tests read their results after this
    // call, so they rely on the earlier tasks having run by then.
    handle().run_on_main([] {});
  }
  // Returns the origins whose calls succeeded, in call order. Refused calls are left out, but
  // their kind and state are checked as well.
  std::vector<std::string> granted(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& call : framework::webview_permissions(handle(), label)->calls()) {
      EXPECT_EQ(call.kind, WebViewPermissionKind::Microphone);
      EXPECT_EQ(call.state, WebViewPermissionState::Allow);
      if (call.ok) out.push_back(call.origin);
    }
    return out;
  }
  framework::LogCapture logs_;
};

TEST_F(MicrophoneTest, GrantsOnlyTheOwnPagesOriginInEveryWindowAndRepeatsHarmlessly) {
  // Two rounds show that repeating the command is accepted. Each adds an https and an http call
  // per window, so four entries are expected in each.
  for (int round = 1; round <= 2; ++round) {
    auto outcome = page().call("auto_grant_microphone_permission");
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value, Json(nullptr));
    flush_main();
  }
  const std::vector<std::string> own = {"https://127.0.0.1:4242", "http://127.0.0.1:4242"};
  for (const char* label : {"main", "region_capture"}) {
    EXPECT_THAT(granted(label), ::testing::ElementsAre(own[0], own[1], own[0], own[1])) << label;
    auto profile = framework::webview_permissions(handle(), label);
    // The same address with another port or with none counts as a different origin and must stay
    // at the default, as must localhost.
    for (const char* other : {"http://localhost:1420", "http://127.0.0.1:1420", "http://localhost",
                              "http://127.0.0.1"}) {
      EXPECT_EQ(profile->permission_state(WebViewPermissionKind::Microphone, other),
                WebViewPermissionState::Default)
          << other;
    }
    // Even the program's own origin gets nothing beyond the microphone.
    EXPECT_EQ(profile->permission_state(WebViewPermissionKind::Camera, own[1]),
              WebViewPermissionState::Default);
  }
  // One success line per round for this origin and window, hence two.
  EXPECT_EQ(logs_.count(LogLevel::Info,
                        "🎤 PERMISSION: ✅ Allowed mic for http://127.0.0.1:4242 in window main"),
            2u);
  EXPECT_EQ(logs_.count(LogLevel::Info,
                        "🎤 PERMISSION: Applying microphone permission for window: region_capture"),
            2u);
}

TEST_F(MicrophoneTest, ARefusedOriginOrAMissingInterfaceIsLoggedAndTheRestGoesOn) {
  // Only the https form is made to fail in the main window, so the http form, tried second, shows
  // that the loop goes on.
  framework::webview_permissions(handle(), "main")
      ->fail_origin("https://127.0.0.1:4242", "refused");
  // The second window has no permission interface at all, which takes the early return before any
  // origin is tried.
  framework::set_webview_permissions_unsupported(handle(), "region_capture", true);
  auto outcome = page().call("auto_grant_microphone_permission");
  // The command still succeeds, because failures inside a window are only logged and do not reach
  // its answer.
  ASSERT_TRUE(outcome.ok) << outcome.value;
  flush_main();
  EXPECT_THAT(granted("main"), ::testing::ElementsAre("http://127.0.0.1:4242"));
  EXPECT_TRUE(logs_.contains(
      LogLevel::Error,
      "🎤 PERMISSION: ❌ Failed to allow mic for https://127.0.0.1:4242 in window main: refused"));
  EXPECT_TRUE(logs_.contains(
      LogLevel::Error, "🎤 PERMISSION: ❌ Profile permissions unavailable in window region_capture"));
}

TEST_F(MicrophoneTest, NoWindowRejectsWithTheText) {
  // These are the two windows the grant test finds. With both destroyed the window list is empty,
  // which is the one case the command rejects.
  for (const char* label : {"main", "region_capture"})
    ASSERT_TRUE(handle().window(label)->destroy().has_value());
  // Lets main-thread work left by the destruction run before the command looks at the window list.
  flush_main();
  auto outcome = page().call("auto_grant_microphone_permission");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, Json("No webview windows found"));
  EXPECT_TRUE(logs_.contains(LogLevel::Error, "🎤 PERMISSION: No webview windows found"));
}

}  // namespace
}  // namespace tarvex::lib
