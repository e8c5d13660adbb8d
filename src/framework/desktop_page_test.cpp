// The simulated desktop's page on a real loopback host: the token and origin checks, the picture,
// actions, the change stream and the tray.
#include "framework/desktop_page.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "framework/loopback_host.hpp"
#include "framework/plugins/tray.hpp"
#include "framework/testing/http_client.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::framework {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using testing::Client;
using testing::Reply;

// Each test gets a whole program with one window on a simulated world, its pages in a directory of
// its own, and a real host with the desktop route added. The tests speak plain HTTP to it.
class DesktopPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not named by the fixture's address, which other test processes can share.
    pages_ = std::filesystem::temp_directory_path() /
             ("tarvex_desktop_page_test_" + std::to_string(std::random_device{}()) +
              std::to_string(std::random_device{}()));
    // The two index pages differ in their text, so an answer shows which of them was served.
    std::filesystem::create_directories(pages_ / "desktop");
    std::ofstream(pages_ / "index.html") << "<p>window</p>";
    std::ofstream(pages_ / "desktop" / "index.html") << "<p>desktop</p>";

    auto w = platform::sim::SimWorld::create();
    ASSERT_TRUE(w) << w.error();
    world_ = *w;
    Context context;
    context.product_name = "desktop-page-test";
    context.identifier = "tarvex.desktop.page.test";
    WindowConfig main;
    main.spec.label = "main";
    main.spec.position = platform::LogicalPoint{900, 980};
    main.spec.inner_size = platform::LogicalSize{80, 40};
    // Without decorations the outer bounds equal the inner size, so the picture can be checked
    // against exactly 900, 980, 80 and 40.
    main.spec.decorations = false;
    context.windows.push_back(main);
    context.assets = directory_assets(pages_);
    AppBuilder builder;
    // Services made from a world bring the stage that the route needs. Those made from a bare
    // SimDesktop do not, as the last test shows.
    builder.platform(platform::sim::make_sim_services(world_));
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    app_->start_in_background();

    auto route = desktop_page_route(app_->handle());
    // Checked before the route is dereferenced below, since it is empty on a desktop without a
    // stage.
    ASSERT_TRUE(route);
    LoopbackOptions options;
    options.routes.push_back(std::move(*route));
    auto host = LoopbackHost::start(app_->handle(), std::move(options));
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
  }
  // Undoes SetUp backwards: the host goes first because its route calls into the app, and the
  // files go last because the app's assets are read from them. The checks cover a SetUp that
  // stopped halfway.
  void TearDown() override {
    if (host_) host_->stop();
    if (app_) app_->stop();
    std::filesystem::remove_all(pages_);
  }

  std::string request(const std::string& method, const std::string& target,
                      const std::string& headers, const std::string& body = {}) const {
    // The headers must each bring their own line end, because the blank line that closes the head
    // is added straight after them. A POST gets a length even for an empty body, "Content-Length:
    // 0".
    std::string r = method + " " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n" +
                    headers;
    if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }
  std::string token() const { return "X-Tarvex-Token: " + host_->token() + "\r\n"; }
  Reply call(const std::string& method, const std::string& target, const std::string& headers,
             const std::string& body = {}) {
    // Each call opens a connection of its own, so an open event stream on another client is not
    // disturbed.
    Client c(host_->port());
    c.send(request(method, target, headers, body));
    auto r = c.reply();
    EXPECT_TRUE(r) << method << " " << target;
    // Without a reply the test is already marked failed, and the empty one lets it run on instead
    // of reading a missing value.
    return r.value_or(Reply{});
  }
  Reply act(const Json& action) { return call("POST", "/sim/api/act", token(), action.dump()); }

  std::filesystem::path pages_;
  std::shared_ptr<platform::sim::SimWorld> world_;
  std::optional<App> app_;
  std::unique_ptr<LoopbackHost> host_;
};

TEST_F(DesktopPageTest, TheSameChecksAsEveryPageThenThePageAndThePicture) {
  std::string origin = "http://127.0.0.1:" + std::to_string(host_->port());
  // Three refusals: no token, the right token with a foreign origin, and a change that brings the
  // token as a cookie alone.
  EXPECT_EQ(call("GET", "/sim/api/state", "").status, 403);
  EXPECT_EQ(call("GET", "/sim/api/state", token() + "Origin: http://evil.example\r\n").status, 403);
  EXPECT_EQ(
      call("POST", "/sim/api/act",
           "Cookie: tarvex_token_" + std::to_string(host_->port()) + "=" + host_->token() + "\r\n",
           R"({"type":"type","text":"x"})")
          .status,
      403)
      << "a change needs an Origin or the token header";

  auto url = desktop_page_url(host_->port(), host_->token());
  EXPECT_EQ(url, origin + "/t/" + host_->token() + "/sim/desktop/index.html");
  // Cutting off the origin leaves the path to request. The token is in that path, so no header is
  // sent.
  Reply page = call("GET", url.substr(origin.size()), "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>desktop</p>");
  EXPECT_EQ(page.head.find("Set-Cookie"), std::string::npos);
  // Its relative addresses (the picture, the actions) carry the token the same way.
  EXPECT_EQ(call("GET", "/t/" + host_->token() + "/sim/api/state", "").status, 200);

  Reply state = call("GET", "/sim/api/state", token());
  ASSERT_EQ(state.status, 200) << state.body;
  Json s = Json::parse(state.body);
  // The world brings an editor of its own, listed first here, and the program adds its window.
  ASSERT_EQ(s["windows"].size(), 2u);
  EXPECT_EQ(s["windows"][0]["kind"], "editor");
  EXPECT_EQ(s["windows"][1]["label"], "main");
  EXPECT_EQ(s["windows"][1]["page"], "/w/main/index.html");
  EXPECT_EQ(s["windows"][1]["bounds"],
            (Json{{"x", 900}, {"y", 980}, {"width", 80}, {"height", 40}}));
  EXPECT_EQ(s["tray"], Json::array());
  // A known call with the wrong method is told apart from a call that does not exist.
  EXPECT_EQ(call("POST", "/sim/api/state", token()).status, 405);
  EXPECT_EQ(call("GET", "/sim/api/nothing", token()).status, 404);
}

TEST_F(DesktopPageTest, ActionsAnswerTheNewPictureOrTheirErrorAndTheStreamSaysSo) {
  // The stream is opened before the first action, since a change is only pushed to streams already
  // registered.
  Client stream(host_->port());
  stream.send(request("GET", "/sim/api/events", token()));
  Reply head = *stream.reply();  // the head only: a stream has no length
  EXPECT_NE(head.head.find("text/event-stream"), std::string::npos);

  auto editor = *world_->first_editor();
  // The focus decides where the typed text lands, so the editor gets it before anything is typed.
  Reply focused = act({{"type", "focus"}, {"window", editor}});
  ASSERT_EQ(focused.status, 200) << focused.body;
  EXPECT_EQ(stream.data_line(), R"({"changed":true})");
  Reply typed = act({{"type", "type"}, {"text", "Olá"}});
  ASSERT_EQ(typed.status, 200) << typed.body;
  // The editor is now the last window in the list, where it was the first before it got the focus.
  // The accented letter also shows that UTF-8 survives both directions.
  EXPECT_EQ(Json::parse(typed.body)["windows"].back()["editor"]["text"], "Olá");

  // The key action leaves out `down`, and the stage's own error text comes back as the body.
  Reply bad = act({{"type", "key"}, {"vk", 65}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "a key action needs a boolean `down`");
  EXPECT_EQ(call("POST", "/sim/api/act", token(), "not json").body, "The action is not JSON");
  // 200000 open brackets are broken JSON as well, but the depth is what gets reported, unlike the
  // plain "not json" above.
  EXPECT_EQ(call("POST", "/sim/api/act", token(), std::string(200000, '[')).body,
            "The action: JSON nested deeper than 128 levels");
  EXPECT_EQ(act({{"type", "tray"}}).body, "there is no tray icon");
}

TEST_F(DesktopPageTest, TrayClicksOpenTheMenuAndChoicesReachTheProgram) {
  // The handlers write to the list on the app's main thread and the test reads it on its own, so
  // both sides take this mutex.
  std::mutex mu;
  std::vector<std::string> seen;
  TrayIconSpec spec;
  spec.icon = Icon{1, 1, {1, 2, 3, 255}};
  spec.tooltip = "Tarvex";
  // One entry of each sort: an item to choose, a separator and a disabled item that must be
  // refused.
  spec.menu = {TrayMenuItem::item("open", "Open"), TrayMenuItem::make_separator(),
               TrayMenuItem::item("off", "Off", false)};
  spec.on_icon_event = [&](AppHandle& app, const TrayIconEvent& e) {
    std::lock_guard lock(mu);
    seen.push_back(std::string(app.on_main_thread() ? "main:" : "other:") +
                   (e.state == ButtonState::Down ? "down" : "up"));
  };
  spec.on_menu_event = [&](AppHandle&, const MenuId& id) {
    std::lock_guard lock(mu);
    seen.push_back("menu:" + id.value);
  };
  auto icon = create_tray_icon(app_->handle(), std::move(spec));
  ASSERT_TRUE(icon) << icon.error();

  // A right click both reaches the icon's handler as down and up and opens the menu, and the
  // answer to the same request already shows it open.
  Reply clicked = act({{"type", "tray"}, {"action", "click"}, {"button", "right"}});
  ASSERT_EQ(clicked.status, 200) << clicked.body;
  Json tray = Json::parse(clicked.body)["tray"];
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0]["menu_open"], true);
  // The bytes 1, 2, 3 make "AQID", and the single byte 255 left over makes "/w==".
  EXPECT_EQ(tray[0]["icon"]["rgba"], "AQID/w==");
  EXPECT_EQ(tray[0]["menu"][1], (Json{{"separator", true}}));
  EXPECT_EQ(act({{"type", "tray_menu"}, {"item", "off"}}).body,
            "the tray menu has no enabled item off");
  Reply chosen = act({{"type", "tray_menu"}, {"item", "open"}});
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  // Choosing an item closes the menu.
  EXPECT_EQ(Json::parse(chosen.body)["tray"][0]["menu_open"], false);
  std::lock_guard lock(mu);
  // There is no "menu:off" in the list: the refused choice never got to the program.
  EXPECT_EQ(seen, (std::vector<std::string>{"main:down", "main:up", "menu:open"}));
}

TEST(DesktopPageRoute, NoneOnADesktopWithoutStage) {
  Context context;
  context.product_name = "no-stage";
  context.identifier = "tarvex.no.stage";
  AppBuilder builder;
  // The same services, but from a desktop without a world, so there is no stage. The app is not
  // started, because asking for the route needs just its handle.
  builder.platform(platform::sim::make_sim_services(std::make_shared<platform::sim::SimDesktop>()));
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(desktop_page_route(app->handle()));
}

}  // namespace
}  // namespace tarvex::framework
