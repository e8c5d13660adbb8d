// The simulated desktop's page: its files, its picture of the desktop and the user's actions.
#include "framework/desktop_page.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "framework/plugins/tray.hpp"
#include "platform/desktop_stage.hpp"

namespace tarvex::framework {
namespace {

// Serves both as the asset's path and, behind the prefix, as the page's route:
// "/sim/desktop/index.html".
constexpr std::string_view kPage = "desktop/index.html";
// As long as the system waits on a hook before it goes on without it.
constexpr auto kCatchUpBound = std::chrono::milliseconds(300);

// The program answers a pointer's move or press on its main thread (a panel stops letting presses
// through): the desktop routes the next press by the state after that answer, as the system routes
// it by the windows as they stand once the hooks have run.
void let_main_catch_up(const AppHandle& app) {
  // Waiting here on the main thread would hold up the very task that ends the wait, until the
  // bound ran out.
  if (app.on_main_thread()) return;
  // The task may run after the wait has timed out and this call has returned, so it shares
  // ownership of the promise instead of referring to a local one.
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  app.main_executor()([reached] { reached->set_value(); });
  (void)done.wait_for(kCatchUpBound);
}

std::string encode_label(const std::string& label) {
  return base::percent_encode(label);
}

HostResponse text(int status, std::string body) {
  HostResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Bytes that are not valid UTF-8 are written as the replacement character. With the default
// handler dump would throw on them, and one bad string would cost the page its whole picture.
HostResponse json(const Json& value) {
  HostResponse r;
  r.content_type = "application/json";
  r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

// Hidden icons are left out, so the page may get an empty list although icons exist. A separator
// carries just its mark, without id or text.
Json tray_json(const AppHandle& app) {
  Json out = Json::array();
  for (const auto& icon : tray_icons(app)) {
    if (!icon->visible()) continue;
    Icon image = icon->icon();
    Json menu = Json::array();
    for (const auto& item : icon->menu()) {
      if (item.separator)
        menu.push_back({{"separator", true}});
      else
        menu.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
    }
    // The pixels travel as base64 of the raw RGBA bytes: a single pixel 1, 2, 3, 255 becomes
    // "AQID/w==".
    out.push_back({{"id", icon->id()},
                   {"tooltip", icon->tooltip()},
                   {"icon",
                    {{"width", image.width},
                     {"height", image.height},
                     {"rgba", base::base64_encode(image.rgba)}}},
                   {"menu", std::move(menu)},
                   {"menu_open", icon->menu_open()},
                   {"menu_on_left_click", icon->menu_on_left_click()}});
  }
  return out;
}

// Everything the page draws: the stage's picture, each program window's page, the tray.
Json state(const AppHandle& app, platform::DesktopStage& stage) {
  // Windows the program doesn't own, such as the simulated editor, get no page. A program window
  // labelled "main" gets "/w/main/index.html", with the label percent-encoded to fit in a path.
  Json out = stage.snapshot();
  for (auto& w : out["windows"])
    if (w.value("owner", "") == "program")
      w["page"] = "/w/" + encode_label(w.value("label", "")) + "/index.html";
  out["tray"] = tray_json(app);
  return out;
}

// An action that names no icon, or names it with something other than text, means the first one.
// The result is null when there is none, so callers check it.
std::shared_ptr<TrayIcon> tray_of(const AppHandle& app, const Json& action) {
  if (auto it = action.find("tray"); it != action.end() && it->is_string())
    return tray_by_id(app, it->get<std::string>());
  auto icons = tray_icons(app);
  return icons.empty() ? nullptr : icons.front();
}

// The text at `key`, `fallback` when absent; an error when it is not text.
Result<std::string> text_or(const Json& j, const char* key, std::string fallback) {
  auto it = j.find(key);
  // An explicit null counts as absent. A value of another type is an error and not the fallback,
  // so a malformed action is refused instead of doing something else.
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_string()) return fail(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

// Read as 64 bits first and then clamped, so 5000000000 becomes 2147483647 instead of wrapping. A
// missing value, text or a fraction such as 1.5 gives 0.
std::int32_t coord_or_zero(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(it->get<std::int64_t>(), INT32_MIN, INT32_MAX));
}

Result<MouseButton> button_of(const Json& action) {
  auto text = text_or(action, "button", "left");
  if (!text) return fail(text.error());
  const std::string& name = *text;
  if (name == "left") return MouseButton::Left;
  if (name == "right") return MouseButton::Right;
  if (name == "middle") return MouseButton::Middle;
  return fail("unknown mouse button \"" + name + "\"");
}

// The tray is the framework's; the icon events reach the program's handlers on the main thread.
Result<> tray_act(const AppHandle& app, const std::string& type, const Json& action) {
  // The icon is looked up before the rest of the action is read, so without one this error comes
  // first, whatever else is wrong.
  auto icon = tray_of(app, action);
  if (!icon) return fail("there is no tray icon");
  if (type == "tray_menu") {
    auto item = action.find("item");
    if (item == action.end() || !item->is_string())
      return fail("a tray_menu action needs the item's id in `item`");
    // The icon's own refusal, for a disabled item for example, goes back unchanged and becomes the
    // text of the 400 answer.
    return icon->inject_menu_choice(item->get<std::string>());
  }
  if (type == "tray_dismiss") {
    icon->dismiss_menu();
    return {};
  }
  // Both the action and the button are read before an event is sent, so a bad button reaches no
  // handler. An action that gives neither is a left click.
  auto what_text = text_or(action, "action", "click");
  if (!what_text) return fail(what_text.error());
  const std::string& what = *what_text;
  auto button = button_of(action);
  if (!button) return fail(button.error());
  TrayIconEvent e;
  e.button = *button;
  e.position = platform::Point{coord_or_zero(action, "x"), coord_or_zero(action, "y")};
  // One click is two events with the same button and position, Down and then Up. The other kinds
  // send one event and leave the state at its default.
  if (what == "click") {
    e.kind = TrayIconEventKind::Click;
    e.state = ButtonState::Down;
    icon->inject_icon_event(e);
    e.state = ButtonState::Up;
    icon->inject_icon_event(e);
  } else if (what == "double_click") {
    e.kind = TrayIconEventKind::DoubleClick;
    icon->inject_icon_event(e);
  } else if (what == "enter" || what == "move" || what == "leave") {
    e.kind = what == "enter"  ? TrayIconEventKind::Enter
             : what == "move" ? TrayIconEventKind::Move
                              : TrayIconEventKind::Leave;
    icon->inject_icon_event(e);
  } else {
    return fail("unknown tray action \"" + what + "\"");
  }
  return {};
}

// Tray changes come from our own actions only; they notify the streams like the stage does.
struct Streams {
  std::mutex mu;
  std::map<std::uint64_t, StreamPush> pushes;
  std::uint64_t next = 1;
  // The pushes run under the lock, so a push must not close its own stream from inside the call:
  // closing takes the same mutex, which is not recursive. The blank line at the end of the chunk
  // is what completes an event for the browser.
  void ping() {
    const std::string chunk = "data: {\"changed\":true}\n\n";
    std::lock_guard lock(mu);
    for (auto& [id, push] : pushes) push(chunk);
  }
};

HostResponse handle(const AppHandle& app, const std::shared_ptr<platform::DesktopStage>& stage,
                    const std::shared_ptr<Streams>& streams, const HostRequest& req) {
  std::string_view rest(req.path);
  // Relies on the path starting with the prefix, under which the route is registered:
  // "/sim/api/state" leaves "api/state". The view points into req.path and holds for this call
  // only.
  rest.remove_prefix(std::string_view(kDesktopPrefix).size());
  bool get = req.method == "GET";
  if (rest == "api/state") {
    if (!get) return text(405, "Method not allowed: use GET");
    return json(state(app, *stage));
  }
  if (rest == "api/events") {
    if (!get) return text(405, "Method not allowed: use GET");
    HostResponse r;
    // Called with the push of a new stream, it registers it and returns the function that takes it
    // out again. The id is drawn under the same lock as the insertion, so two streams opened at
    // once cannot share one.
    r.stream = [streams](StreamPush push) -> std::function<void()> {
      std::uint64_t id;
      {
        std::lock_guard lock(streams->mu);
        id = streams->next++;
        streams->pushes.emplace(id, std::move(push));
      }
      // The closer may outlive the streams, in which case it finds nothing and does nothing.
      std::weak_ptr<Streams> weak = streams;
      return [weak, id] {
        if (auto s = weak.lock()) {
          std::lock_guard lock(s->mu);
          s->pushes.erase(id);
        }
      };
    };
    return r;
  }
  if (rest == "api/act") {
    if (req.method != "POST") return text(405, "Method not allowed: use POST");
    auto parsed = parse_outside_json(req.body);
    // The parser fails for more than one reason. Only too deep a nesting is passed on in its own
    // words, the rest get one fixed text.
    if (!parsed && !json_depth_within(req.body)) return text(400, "The action: " + parsed.error());
    if (!parsed) return text(400, "The action is not JSON");
    Json action = std::move(*parsed);
    std::string type;
    // An action without a text type keeps the empty string and so goes to the stage, not to the
    // tray.
    if (action.is_object() && action.contains("type") && action["type"].is_string())
      type = action["type"].get<std::string>();
    Result<> done;
    if (type.starts_with("tray")) {
      done = tray_act(app, type, action);
      // A stage action needs no ping here, since the stage's change callback sends it. A refused
      // tray action sends none.
      if (done) streams->ping();
    } else {
      done = stage->act(action);
      // Comes before the state is read below, so the answer can already show what the program did
      // about the pointer.
      if (done && type == "mouse") let_main_catch_up(app);
    }
    if (!done) return text(400, done.error());
    return json(state(app, *stage));
  }
  // Stands ahead of the method check and the asset lookup, so a misspelt call is a 404 for any
  // method and is never looked up as a page's file.
  if (rest.starts_with("api/")) return text(404, "Not found: " + req.path);
  if (!get) return text(405, "Method not allowed");
  auto assets = app.context().assets;
  if (!assets) return text(404, "Not found: no pages are built in");
  std::string path = rest.empty() ? std::string(kPage) : std::string(rest);
  auto loaded = assets->load(path);
  // Two layers: a load that failed is a 500, a load that worked but found no such file is a 404.
  if (!loaded) return text(500, "Cannot serve asset: " + loaded.error());
  if (!*loaded) return text(404, "Not found: " + path);
  HostResponse r;
  r.content_type = (*loaded)->content_type;
  if (!(*loaded)->csp.empty()) r.headers.emplace_back("Content-Security-Policy", (*loaded)->csp);
  // An asset without body data is served as an empty body.
  if (const auto& body = (*loaded)->body)
    r.body.assign(reinterpret_cast<const char*>(body->data()), body->size());
  return r;
}

}  // namespace

std::optional<HostRoute> desktop_page_route(const AppHandle& app) {
  auto stage = app.platform().desktop_stage();
  if (!stage) return std::nullopt;
  auto streams = std::make_shared<Streams>();
  // The stage keeps the callback, so a strong pointer to the stage inside it would keep the stage
  // alive through itself.
  std::weak_ptr<Streams> weak = streams;
  std::weak_ptr<platform::DesktopStage> weak_stage = stage;
  // Registered for the life of the stage; the streams' holder going away ends the pings.
  stage->on_change([weak, weak_stage] {
    auto s = weak.lock();
    auto st = weak_stage.lock();
    if (s && st) s->ping();
  });
  HostRoute route;
  route.prefix = kDesktopPrefix;
  // The handler holds the strong references: the streams live as long as the route does, and the
  // stage at least that long.
  route.handle = [app, stage, streams](const HostRequest& req) {
    return handle(app, stage, streams, req);
  };
  return route;
}

std::string desktop_page_route_path() {
  return kDesktopPrefix + std::string(kPage);
}

// With the token "abc" the path after the port is "/t/abc/sim/desktop/index.html". The page's
// relative calls then carry the token too.
std::string desktop_page_url(std::uint16_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + token_path(token) + desktop_page_route_path();
}

}  // namespace tarvex::framework
