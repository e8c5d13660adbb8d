// Tests of the tray: its icon and menu, the icon events that act and those that do not, and the
// menu actions beyond what the program's end-to-end test drives.
#include "tray/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/page_host.hpp"
#include "framework/plugins/log.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::tray {
namespace {

namespace fs = std::filesystem;
using framework::LogLevel;
using framework::TrayIconEvent;
using framework::TrayIconEventKind;

// Runs the real tray code against a simulated desktop, with ports that record calls instead of
// acting. SetUp builds an application with a hidden `main` window, starts it and sets up the tray
// on its main thread, keeping the resulting icon. Tests then inject icon events or menu choices,
// or call the menu handler directly, and check the windows, the recorded calls, the page events
// and the captured log. TearDown stops the application.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Context context;
    context.identifier = "com.tarvex.app";
    framework::WindowConfig main;
    main.spec.label = "main";
    main.spec.visible = false;
    main.spec.inner_size = {76, 40};
    context.windows.push_back(main);
    framework::AppBuilder builder;
    builder.platform(platform::sim::make_sim_services(std::make_shared<platform::sim::SimDesktop>(),
                                                      folders_.env()));
    // Managed before the build, so the ports are in place when setup_tray and the handlers look
    // them up.
    builder.manage(fake_ports());
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.has_value());
    app_ = std::make_unique<framework::App>(std::move(*app));
    app_->start_in_background();
    auto handle = app_->handle();
    // Starts as a failure, so a callback that never ran fails the assertion below instead of
    // passing unnoticed.
    Result<> built = fail("not run");
    handle.run_on_main([&] { built = setup_tray(handle); });
    ASSERT_TRUE(built.has_value()) << built.error();
    icon_ = framework::tray_icons(handle).at(0);
  }
  void TearDown() override {
    // The pointer is still null when SetUp stopped at its first assertion; TearDown runs even
    // then.
    if (app_) app_->stop(0);
  }
  framework::AppHandle handle() const { return app_->handle(); }
  // The state defaults to a release, the half of a click the tray acts on; a test of the press has
  // to pass Down.
  void click(TrayIconEventKind kind, framework::MouseButton button,
             framework::ButtonState state = framework::ButtonState::Up) {
    TrayIconEvent event;
    event.kind = kind;
    event.button = button;
    event.state = state;
    icon_->inject_icon_event(event);
  }

  // Ports that only note what the tray asked of them.
  std::shared_ptr<TrayPorts> fake_ports() {
    auto ports = std::make_shared<TrayPorts>();
    // Fails on purpose, so that one menu choice shows both that the port was called and that its
    // error reaches the log.
    ports->reset_panel_position = [this](const framework::Window& main) -> Result<> {
      note("reset " + main.label());
      return fail("no monitor");
    };
    ports->restore_unified_window = [this](const framework::AppHandle&,
                                           const framework::Window& unified) {
      note("restore " + unified.label());
      return Result<>{};
    };
    ports->show_panel_no_activate = [this](const framework::AppHandle&) { note("show panel"); };
    return ports;
  }
  // Locked because menu actions may run on a thread other than the test's.
  void note(std::string call) {
    std::lock_guard lock(calls_mu_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so a test compares a fixed list while later calls may
  // still be added.
  std::vector<std::string> calls() {
    std::lock_guard lock(calls_mu_);
    return calls_;
  }

  platform::testing::TestFolders folders_{"tarvex_tray_test"};
  std::mutex calls_mu_;
  std::vector<std::string> calls_;
  // Declared after the folders, the mutex and the call list, so it is destroyed before them; the
  // ports it manages write to that list through `this`.
  std::unique_ptr<framework::App> app_;
  std::shared_ptr<framework::TrayIcon> icon_;
  framework::LogCapture logs_;
};

TEST_F(TrayTest, IconIsTheEmbeddedPngDecoded) {
  const auto png = tray_icon_png();
  // A PNG starts with an 8-byte signature whose second byte is the letter P, so these two checks
  // tell embedded image data from an empty or wrong array.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  const auto icon = icon_->icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon_->tooltip(), "Tarvex - AI Productivity Assistant");
  // Starts like a PNG but is only 7 bytes long, one short of the signature, so decoding must
  // report an error.
  const std::vector<std::uint8_t> broken = {0x89, 'P', 'N', 'G', 0, 1, 2};
  EXPECT_FALSE(decode_png(broken).has_value());
}

TEST_F(TrayTest, OnlyALeftReleaseOrLeftDoubleClickOpensTheApplicationWindow) {
  using framework::ButtonState;
  using framework::MouseButton;
  // Each of these seven events must leave the window unopened: a press, the wrong button, or mere
  // pointer movement. The right release is the only one that also logs.
  click(TrayIconEventKind::Click, MouseButton::Left, ButtonState::Down);
  click(TrayIconEventKind::Click, MouseButton::Middle);
  click(TrayIconEventKind::DoubleClick, MouseButton::Right);
  click(TrayIconEventKind::Enter, MouseButton::Left);
  click(TrayIconEventKind::Move, MouseButton::Left);
  click(TrayIconEventKind::Leave, MouseButton::Left);
  click(TrayIconEventKind::Click, MouseButton::Right);
  EXPECT_FALSE(handle().window("unified").has_value());
  EXPECT_TRUE(
      logs_.contains(LogLevel::Info, "System tray right-clicked - context menu will appear"));

  // No window exists yet, so this takes the creating branch: the saved state is restored first,
  // then the panel is shown.
  click(TrayIconEventKind::DoubleClick, MouseButton::Left);
  auto unified = handle().window("unified");
  ASSERT_TRUE(unified.has_value());
  EXPECT_TRUE(unified->is_visible().value());
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "New unified window created and shown from tray"));
  // The new window gets its saved state, and the overlay panel comes back too; an open window
  // is only brought forward.
  EXPECT_EQ(calls(), (std::vector<std::string>{"restore unified", "show panel"}));
  // The window is open now, so the list grows by one `show panel` and no second `restore unified`.
  click(TrayIconEventKind::Click, MouseButton::Left);
  EXPECT_EQ(calls(), (std::vector<std::string>{"restore unified", "show panel", "show panel"}));
}

TEST_F(TrayTest, ResetPositionPlacesThePanelAndLogsAFailedPlacement) {
  // Calls the handler directly, as the page command does, without going through the icon's menu.
  on_tray_menu_event(handle(), "reset_position");
  EXPECT_EQ(calls(), std::vector<std::string>{"reset main"});
  EXPECT_TRUE(logs_.contains(LogLevel::Error, "Failed to reset window position: no monitor"));
}

TEST_F(TrayTest, WithoutMainTheIconEventsAreDropped) {
  ASSERT_TRUE(handle().window("main")->destroy().has_value());
  // An empty task on the main thread, run to let work queued there by the destroy finish before
  // the click.
  handle().run_on_main([] {});
  // Drops the set-up's own log lines, so the empty-log check below speaks for the click alone.
  logs_.clear();
  click(TrayIconEventKind::Click, framework::MouseButton::Left);
  EXPECT_FALSE(handle().window("unified").has_value());
  EXPECT_TRUE(logs_.records().empty());
  // The menu's reset does nothing either.
  on_tray_menu_event(handle(), "reset_position");
  // The port was not even called: reset_position returns before it when `main` is missing, so the
  // fake's `no monitor` error cannot appear either.
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(logs_.contains(LogLevel::Error, "Failed to reset window position"));
}

TEST_F(TrayTest, StartWithTheSystemAsksThePagesOnlyWhenTheApplicationWindowExists) {
  auto page = framework::TestPage::attach(handle(), "main");
  // Listens for the toggle event alone, so the view request sent while the window is created does
  // not count as received.
  page->listen(kToggleAutostartEvent);
  ASSERT_TRUE(icon_->inject_menu_choice("toggle_autostart").has_value());
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Opened settings window to allow autostart toggle"));
  EXPECT_TRUE(handle().window("unified").has_value());
  EXPECT_TRUE(page->received().empty()) << "the setting stays as it was";

  // The first choice left the window open, so the same item now takes the other route and sends
  // the event.
  ASSERT_TRUE(icon_->inject_menu_choice("toggle_autostart").has_value());
  auto event = page->wait_for(kToggleAutostartEvent);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->payload, Json(nullptr));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Autostart toggle request sent to frontend"));
}

TEST_F(TrayTest, OpenSettingsAsksThePagesForTheSettingsView) {
  auto main = framework::TestPage::attach(handle(), "main");
  main->listen(kViewRequestEvent);
  ASSERT_TRUE(icon_->inject_menu_choice("open_settings").has_value());
  ASSERT_TRUE(handle().window("unified").has_value());
  // A new window is not listening yet: the panel's page keeps the request for it.
  auto created = main->wait_for(kViewRequestEvent);
  ASSERT_TRUE(created.has_value());
  // The `created` flag marks a request meant for a window that has only just been made; `main`
  // receives it because this one goes to all pages.
  EXPECT_EQ(created->payload, (Json{{"view", "settings"}, {"created", true}}));

  // Attached only now because the first choice created the window. The second choice finds it open
  // and addresses it directly, so the payload has no `created` flag.
  auto unified = framework::TestPage::attach(handle(), "unified");
  unified->listen(kViewRequestEvent);
  ASSERT_TRUE(icon_->inject_menu_choice("open_settings").has_value());
  auto asked = unified->wait_for(kViewRequestEvent);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->payload, (Json{{"view", "settings"}}));
}

TEST_F(TrayTest, MenuEventsAreLoggedWithTheirIdAndUnknownIdsDoNothing) {
  ASSERT_TRUE(icon_->inject_menu_choice("open_settings").has_value());
  // One choice gives two log lines: the set-up's menu callback writes the id in its debug form,
  // then the shared handler writes it plain.
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Tray menu event: MenuId(\"open_settings\")"));
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Tray menu item clicked: open_settings"));
  on_tray_menu_event(handle(), "nonsense");
  EXPECT_TRUE(logs_.contains(LogLevel::Info, "Unknown tray menu item: nonsense"));
  // The menu itself refuses an id it does not hold, which is why the unknown id above was given
  // straight to the handler.
  EXPECT_FALSE(icon_->inject_menu_choice("nonsense").has_value());
}

}  // namespace
}  // namespace tarvex::tray
