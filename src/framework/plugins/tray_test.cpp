// Tests of the tray model: validation, injected icon and menu events on the main thread.
#include "framework/plugins/tray.hpp"

#include <mutex>
#include <thread>

#include "framework/plugins/plugin_test_support.hpp"
#include "platform/sim/sim_notify_icons.hpp"

namespace tarvex::framework {
namespace {

using testing::RunningApp;

// Exercises the tray icon in two ways: with events injected straight into the model, and with the
// user's mouse simulated on the platform's notification area. The tests build their icons from
// spec(), whose handlers write one line per event to a shared log. The two event tests compare
// that whole log at the end, which checks order, thread and the absence of extra events together.
// For the platform tests the simulation lists the icons it shows, and a menu answer is scripted
// before the click that opens the menu.
Icon icon32() {
  return {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
}

// The handlers write here from the app's main thread while the test body reads, so both methods
// take mu. get() returns a copy, which stays valid after the lock is released.
struct TraySeen {
  std::mutex mu;
  std::vector<std::string> lines;
  std::thread::id last_thread;
  void add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
    last_thread = std::this_thread::get_id();
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

class TrayTest : public ::testing::Test {
 protected:
  RunningApp app_{testing::plugins()};
  // Declared after app_ and therefore released before it. The handlers hold their own share of the
  // log, so a late event still has somewhere to write.
  std::shared_ptr<TraySeen> seen_ = std::make_shared<TraySeen>();

  TrayIconSpec spec() {
    TrayIconSpec s;
    s.icon = icon32();
    s.tooltip = "Tarvex - AI Productivity Assistant";
    // The row order matters to the platform test: counted from one, "Later" is row 2, the
    // separator is row 3 and "Exit Tarvex" is row 4.
    s.menu = {TrayMenuItem::item("open_settings", "Open Settings"),
              TrayMenuItem::item("later", "Later", false), TrayMenuItem::make_separator(),
              TrayMenuItem::item("exit", "Exit Tarvex")};
    auto seen = seen_;
    s.on_icon_event = [seen](AppHandle& app, const TrayIconEvent& e) {
      // Both tables are indexed by the enum's value, so they must keep the order of
      // TrayIconEventKind and MouseButton.
      const char* kinds[] = {"click", "double", "enter", "move", "leave"};
      const char* buttons[] = {"left", "right", "middle"};
      seen->add(std::string(kinds[static_cast<int>(e.kind)]) + ":" +
                buttons[static_cast<int>(e.button)] + ":" +
                (e.state == ButtonState::Up ? "up" : "down") +
                (app.on_main_thread() ? ":main" : ":elsewhere"));
    };
    s.on_menu_event = [seen](AppHandle& app, const MenuId& id) {
      seen->add("menu:" + id.debug() + (app.on_main_thread() ? ":main" : ":elsewhere"));
    };
    return s;
  }
};

TEST_F(TrayTest, EventsReachTheHandlersOnTheMainThread) {
  auto tray = create_tray_icon(app_.handle(), spec());
  ASSERT_TRUE(tray) << tray.error();
  auto& t = **tray;
  EXPECT_EQ(t.tooltip(), "Tarvex - AI Productivity Assistant");
  EXPECT_EQ(t.menu().size(), 4u);
  EXPECT_TRUE(t.menu_on_left_click());

  // Pressing reports an event but opens nothing; the menu waits for the release.
  t.inject_icon_event({TrayIconEventKind::Click, MouseButton::Left, ButtonState::Down});
  EXPECT_FALSE(t.menu_open());
  t.inject_icon_event({TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(t.menu_open());  // the menu opens on a left click by default
  t.dismiss_menu();
  t.set_menu_on_left_click(false);
  t.inject_icon_event({TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_FALSE(t.menu_open());
  t.inject_icon_event({TrayIconEventKind::Click, MouseButton::Right, ButtonState::Up});
  EXPECT_TRUE(t.menu_open());
  // The fields left out keep their defaults, which is why the log below reads "double:left:up" and
  // "enter:left:up".
  t.inject_icon_event({TrayIconEventKind::DoubleClick, MouseButton::Left});
  t.inject_icon_event({TrayIconEventKind::Enter});
  t.inject_icon_event({TrayIconEventKind::Move});
  t.inject_icon_event({TrayIconEventKind::Leave});

  // The menu is still open from the right click, as the double click and the pointer events did
  // not close it. Choosing an item does.
  ASSERT_TRUE(t.inject_menu_choice("exit"));
  EXPECT_FALSE(t.menu_open());
  EXPECT_FALSE(t.inject_menu_choice("later"));  // disabled
  EXPECT_FALSE(t.inject_menu_choice("nosuch"));
  EXPECT_FALSE(t.inject_menu_choice(""));  // separators cannot be chosen

  // Nine lines for eight icon events and one choice. The dismissal and the three refused choices
  // add none.
  EXPECT_EQ(seen_->get(),
            (std::vector<std::string>{
                "click:left:down:main", "click:left:up:main", "click:left:up:main",
                "click:right:up:main", "double:left:up:main", "enter:left:up:main",
                "move:left:up:main", "leave:left:up:main", "menu:MenuId(\"exit\"):main"}));
}

TEST_F(TrayTest, ValidationAndRegistry) {
  auto app = app_.handle();
  auto bad_icon = spec();
  // A 32 by 32 image needs 32 * 32 * 4 = 4096 bytes, so 10 bytes contradict the stated size.
  bad_icon.icon.rgba.resize(10);
  EXPECT_FALSE(create_tray_icon(app, bad_icon));
  auto dup = spec();
  // spec() already has an item "exit", so this one breaks the rule that ids are unique.
  dup.menu.push_back(TrayMenuItem::item("exit", "Again"));
  EXPECT_FALSE(create_tray_icon(app, dup));

  auto first = create_tray_icon(app, spec());
  ASSERT_TRUE(first);
  auto named = spec();
  named.id = "main-tray";
  ASSERT_TRUE(create_tray_icon(app, named));
  EXPECT_FALSE(create_tray_icon(app, named));  // the id is taken
  // The unnamed icon and "main-tray" are counted; the three refused creations left nothing behind.
  EXPECT_EQ(tray_icons(app).size(), 2u);
  EXPECT_EQ(tray_by_id(app, "main-tray")->id(), "main-tray");
  EXPECT_TRUE(remove_tray_icon(app, "main-tray"));
  EXPECT_EQ(tray_by_id(app, "main-tray"), nullptr);
  // A later menu change is validated too: an item that is not a separator needs an id.
  EXPECT_FALSE((*first)->set_menu({TrayMenuItem::item("", "no id")}));
}

class TrayOnThePlatformTest : public TrayTest {
 protected:
  // The cast gives null when the platform's icons are not the simulated ones, so the tests assert
  // shown_ before using it.
  std::shared_ptr<platform::sim::SimNotifyIcons> shown_ =
      std::dynamic_pointer_cast<platform::sim::SimNotifyIcons>(
          app_.handle().platform().notify_icons());

  // Sends one mouse event to the icon now on show. The id is looked up on each call because the
  // platform assigns it when the icon is shown. With no icon or several the target would be
  // unclear, so that is an error.
  Result<> user(platform::NotifyIconEventKind kind,
                platform::NotifyButton button = platform::NotifyButton::Left) {
    auto icons = shown_->icons();
    if (icons.size() != 1) return fail("not one icon shown");
    return shown_->send({icons[0].id, kind, button, platform::Point{1800, 1060}});
  }
};

TEST_F(TrayOnThePlatformTest, TheIconShownFollowsTheModel) {
  ASSERT_TRUE(shown_);
  auto tray = create_tray_icon(app_.handle(), spec());
  ASSERT_TRUE(tray) << tray.error();
  auto& t = **tray;
  // A snapshot, which has to be taken again after each change to the model.
  auto icons = shown_->icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tooltip, "Tarvex - AI Productivity Assistant");
  EXPECT_EQ(icons[0].image.rgba, icon32().rgba);

  t.set_tooltip("Tarvex is listening");
  // Differs from icon32() in both size and fill, so an image left over from before would be
  // noticed.
  Icon red{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xC0)};
  t.set_icon(red);
  icons = shown_->icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tooltip, "Tarvex is listening");
  EXPECT_EQ(icons[0].image.width, 16u);
  EXPECT_EQ(icons[0].image.rgba, red.rgba);

  t.set_visible(false);
  EXPECT_TRUE(shown_->icons().empty());
  // Nothing is on show to update at this point. The new text has to be kept in the model and used
  // when the icon is shown again, along with the red image set earlier.
  t.set_tooltip("changed while hidden");
  t.set_visible(true);
  icons = shown_->icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tooltip, "changed while hidden");
  EXPECT_EQ(icons[0].image.rgba, red.rgba);

  // The test's own shared pointer keeps the object alive after removal, so t may still be called
  // below.
  EXPECT_TRUE(remove_tray_icon(app_.handle(), t.id()));
  EXPECT_TRUE(shown_->icons().empty());
  t.set_visible(true);  // a removed icon stays off the notification area
  EXPECT_TRUE(shown_->icons().empty());
}

TEST_F(TrayOnThePlatformTest, TheUsersMouseAndMenuReachTheHandlers) {
  ASSERT_TRUE(shown_);
  auto tray = create_tray_icon(app_.handle(), spec());
  ASSERT_TRUE(tray) << tray.error();
  auto& t = **tray;
  using Kind = platform::NotifyIconEventKind;
  using Button = platform::NotifyButton;

  shown_->script_menu(4);  // the fourth row: "Exit Tarvex"
  ASSERT_TRUE(user(Kind::Down, Button::Right));
  // The scripted answer is handled within this call: the menu opens, row 4 is chosen and the menu
  // is closed again before the check that follows.
  ASSERT_TRUE(user(Kind::Up, Button::Right));
  EXPECT_FALSE(t.menu_open());
  shown_->script_menu(2);  // "Later" is disabled: the menu is dismissed
  ASSERT_TRUE(user(Kind::Up, Button::Left));
  EXPECT_FALSE(t.menu_open());
  t.set_menu_on_left_click(false);
  ASSERT_TRUE(user(Kind::Up, Button::Left));  // no menu now
  ASSERT_TRUE(user(Kind::DoubleClick, Button::Middle));
  ASSERT_TRUE(user(Kind::Enter));
  ASSERT_TRUE(user(Kind::Move));
  ASSERT_TRUE(user(Kind::Leave));

  // The release is logged before the choice it leads to, so the icon handler runs first. The
  // dismissed menu leaves no "menu:" line.
  EXPECT_EQ(seen_->get(),
            (std::vector<std::string>{
                "click:right:down:main", "click:right:up:main", "menu:MenuId(\"exit\"):main",
                "click:left:up:main", "click:left:up:main", "double:middle:up:main",
                "enter:left:up:main", "move:left:up:main", "leave:left:up:main"}));
  // Two menus for three releases, since the last left click came after the left-click menu was
  // turned off.
  auto menus = shown_->menus();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].at.x, 1800);
  ASSERT_EQ(menus[0].items.size(), 4u);
  EXPECT_EQ(menus[0].items[0].text, "Open Settings");
  EXPECT_FALSE(menus[0].items[1].enabled);
  EXPECT_TRUE(menus[0].items[2].separator);
  // Commands are row numbers from one and the separator uses one up, so the item at index 3 has
  // command 4.
  EXPECT_EQ(menus[0].items[3].command, 4u);
}

}  // namespace
}  // namespace tarvex::framework
