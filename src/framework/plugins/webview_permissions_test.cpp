// Tests of the web view hand-over and the sim's recording permission profile.
#include "framework/plugins/webview_permissions.hpp"

#include <future>

#include "framework/plugins/plugin_test_support.hpp"

namespace tarvex::framework {
namespace {

using testing::RunningApp;

// Scripts one origin to fail, sets two origins from inside a job, then reads the results back
// through the same shared profile.
TEST(WebViewPermissionsTest, GrantsAreRecordedPerWindowAndFailuresStayPerOrigin) {
  RunningApp app{testing::plugins()};
  auto handle = app.handle();
  webview_permissions(handle, "main")->fail_origin("http://127.0.0.1", "refused");

  // The job refers to this local by reference; waiting on its future below keeps it alive until
  // the job has set it.
  std::promise<std::vector<std::string>> done;
  auto r = with_webview(handle, "main", [&](WebViewAccess& view) {
    std::vector<std::string> outcome;
    for (const char* origin : {"http://localhost", "http://127.0.0.1"}) {
      auto set = view.permissions->set_permission_state(WebViewPermissionKind::Microphone, origin,
                                                        WebViewPermissionState::Allow);
      outcome.push_back(set ? "ok" : set.error());
    }
    done.set_value(outcome);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(done.get_future().get(), (std::vector<std::string>{"ok", "refused"}));

  auto profile = webview_permissions(handle, "main");
  EXPECT_EQ(profile->permission_state(WebViewPermissionKind::Microphone, "http://localhost"),
            WebViewPermissionState::Allow);
  // Same origin, other kind: the grant for the microphone must not spread to the camera.
  EXPECT_EQ(profile->permission_state(WebViewPermissionKind::Camera, "http://localhost"),
            WebViewPermissionState::Default);
  auto calls = profile->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Index 1 is the second origin of the loop; the refused call is recorded too, marked as not ok.
  EXPECT_FALSE(calls[1].ok);
  // A different label gets its own profile, still without calls.
  EXPECT_TRUE(webview_permissions(handle, "unified")->calls().empty());
}

TEST(WebViewPermissionsTest, MissingWindowAndMissingInterface) {
  RunningApp app{testing::plugins()};
  auto handle = app.handle();
  bool ran = false;
  EXPECT_FALSE(with_webview(handle, "nosuch", [&](WebViewAccess&) { ran = true; }));
  // Takes the interface from this one window; the job must still run and find a null pointer.
  set_webview_permissions_unsupported(handle, "unified", true);
  std::promise<bool> had_interface;
  ASSERT_TRUE(with_webview(handle, "unified", [&](WebViewAccess& v) {
    had_interface.set_value(v.permissions != nullptr);
  }));
  EXPECT_FALSE(had_interface.get_future().get());
  // Checked last, after another job has been waited for, so a job wrongly queued for the missing
  // window has had time to show.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarvex::framework
