// The simulated system: desktop, input, clipboard and other applications, as one stage.
#include "platform/sim/sim_world.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "platform/utf16.hpp"

namespace tarvex::platform::sim {
namespace {

// The place and size of an app whose spec gives no `bounds`. They apply to every kind of app, not
// only to editors.
constexpr std::int32_t kDefaultEditorX = 160;
constexpr std::int32_t kDefaultEditorY = 120;
constexpr std::uint32_t kDefaultEditorWidth = 640;
constexpr std::uint32_t kDefaultEditorHeight = 420;

Json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// A missing key and a wrong type give the same error. A number written as 5.0 is a floating-point
// value in JSON and is refused.
Result<std::int64_t> int_field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer())
    return fail(std::string("`") + key + "` must be an integer");
  return it->get<std::int64_t>();
}

// A coordinate or length: an integer that fits the desktop's 32-bit geometry.
Result<std::int32_t> coord_field(const Json& j, const char* key) {
  auto v = int_field(j, key);
  if (!v) return fail(v.error());
  // Checked before the cast, which would otherwise change the value: 3000000000 passes int_field
  // but lies above the 32-bit limit of 2147483647.
  if (*v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max())
    return fail(std::string("`") + key + "` is out of range");
  return static_cast<std::int32_t>(*v);
}

// The text at `key`, `fallback` when absent or null; an error when it is something else.
Result<std::string> text_or(const Json& j, const char* key, std::string fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_string()) return fail(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

// Follows text_or's rule that absent and null both mean the fallback. Numbers and texts such as 1
// or "true" are errors, not converted.
Result<bool> flag_or(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return fail(std::string("`") + key + "` must be true or false");
  return it->get<bool>();
}

// A value of the wrong type looks the same as an absent one here. Callers that must tell them
// apart check the type first, as clipboard_of does.
std::optional<std::string> string_field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Rect> rect_of(const Json& j) {
  if (!j.is_object()) return fail("a rectangle is an object");
  auto x = coord_field(j, "x"), y = coord_field(j, "y");
  auto w = coord_field(j, "width"), h = coord_field(j, "height");
  // The sizes are tested while still signed, since the casts below would turn a negative width
  // into a huge unsigned one. A negative x or y is allowed, for windows left of or above the
  // origin.
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0)
    return fail("a rectangle needs integers x, y and a positive width and height");
  return Rect{*x, *y, static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
}

// "#rrggbb" at `key`, `fallback` when absent.
Result<Rgb> colour_or(const Json& j, const char* key, Rgb fallback) {
  auto it = j.find(key);
  // Only an absent key takes the fallback. A null is not a string, so it becomes the empty text
  // below and fails; callers that give null a meaning handle it before calling.
  if (it == j.end()) return fallback;
  std::string text = it->is_string() ? it->get<std::string>() : "";
  unsigned value = 0;
  bool ok = text.size() == 7 && text[0] == '#';
  // Reads one hex digit at a time, most significant first. For "#2F80ED" the value goes 2, 47, 760
  // and on to 0x2F80ED. After a bad digit the value is meaningless, but `ok` stops the loop and
  // the value is never returned.
  for (std::size_t i = 1; ok && i < 7; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    ok = d >= 0;
    value = value * 16 + static_cast<unsigned>(d);
  }
  if (!ok) return fail(std::string("`") + key + "` must be a colour \"#rrggbb\"");
  return value;
}

Json rgba_json(const Pixels& px) {
  std::vector<std::uint8_t> rgba(px.bgra.size());
  // Swaps the first and third byte of each pixel and keeps green and alpha: blue 10, green 20, red
  // 30, alpha 255 comes out as 30, 20, 10, 255. The bound leaves out an incomplete last pixel,
  // whose bytes stay zero.
  for (std::size_t i = 0; i + 3 < px.bgra.size(); i += 4) {
    rgba[i] = px.bgra[i + 2];
    rgba[i + 1] = px.bgra[i + 1];
    rgba[i + 2] = px.bgra[i];
    rgba[i + 3] = px.bgra[i + 3];
  }
  return {{"width", px.width}, {"height", px.height}, {"rgba", base::base64_encode(rgba)}};
}

Result<PointerButton> button_of(const Json& action) {
  auto text = text_or(action, "button", "left");
  if (!text) return fail(text.error());
  const std::string& name = *text;
  if (name == "left") return PointerButton::Left;
  if (name == "right") return PointerButton::Right;
  if (name == "middle") return PointerButton::Middle;
  return fail("unknown mouse button \"" + name + "\"");
}

Result<ClipboardContent> clipboard_of(const Json& j) {
  if (!j.is_object()) return fail("the clipboard must be an object");
  ClipboardContent content;
  // Types are checked in a pass of their own, so that an empty result from string_field below can
  // only mean absent or null. An empty string still counts as a form that is present.
  for (const char* key : {"text", "html", "rtf", "png"}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("clipboard `") + key + "` must be a string");
  }
  content.text = string_field(j, "text");
  content.html = string_field(j, "html");
  content.rtf = string_field(j, "rtf");
  if (auto png = string_field(j, "png")) {
    // Only the base64 is checked here, not whether the bytes are a PNG image.
    auto bytes = base::base64_decode(*png);
    if (!bytes) return fail("png must be base64");
    content.png = std::move(*bytes);
  }
  return content;
}

// The key a character is typed with on a US layout, for typed text; others go as Unicode alone.
KeyInput key_for(char32_t c, const std::string& text) {
  // Both cases of a letter give the same virtual key: 'c' and 'C' are each kA + 2. The case
  // survives only in `text`, and act presses Shift around a capital. A character outside the
  // branches leaves `vk` at its default and travels as text alone.
  KeyInput key;
  key.text = text;
  if (c >= U'a' && c <= U'z')
    key.vk = static_cast<std::uint16_t>(vk::kA + (c - U'a'));
  else if (c >= U'A' && c <= U'Z')
    key.vk = static_cast<std::uint16_t>(vk::kA + (c - U'A'));
  else if (c >= U'0' && c <= U'9')
    key.vk = static_cast<std::uint16_t>(vk::k0 + (c - U'0'));
  else if (c == U' ')
    key.vk = vk::kSpace;
  else if (c == U'\n')
    key.vk = vk::kReturn, key.text.clear();
  else if (c == U'\t')
    key.vk = vk::kTab, key.text.clear();
  return key;
}

// The names Windows shows for the predefined formats the sim meets.
std::string predefined_format_name(ClipFormatId id) {
  switch (id) {
    case kCfText:
      return "CF_TEXT";
    case kCfBitmap:
      return "CF_BITMAP";
    case kCfDib:
      return "CF_DIB";
    case kCfUnicodeText:
      return "CF_UNICODETEXT";
    case kCfHdrop:
      return "CF_HDROP";
  }
  // Other ids are shown by number, so 300 becomes "#300".
  return "#" + std::to_string(id);
}

// The forms the clipboard holds, as the page lists them.
std::vector<std::string> clipboard_forms(const ClipboardContent& clip) {
  std::vector<std::string> forms;
  if (clip.text) forms.push_back("text");
  if (clip.html) forms.push_back("html");
  if (clip.rtf) forms.push_back("rtf");
  if (clip.png) forms.push_back("png");
  return forms;
}

// A format by which a password manager asks monitors and history to leave its copy alone.
bool private_format(const std::string& name) {
  return name == kExcludeFromMonitorFormat || name == kViewerIgnoreFormat ||
         name == kCanIncludeInHistoryFormat;
}

// The window of the other application that holds the clipboard open when a test or the page says.
constexpr WindowId kClipboardHolderWindow = 0x7F00;

}  // namespace

// The raster needs the desktop, and the hot keys and hooks need the input. Members are built in
// the order the class declares them, not in the order of this list, so desktop_ and input_ must
// stay declared before those that take them. Callbacks are not wired here but in create, where a
// shared_ptr to the world exists to take weak pointers from.
SimWorld::SimWorld()
    : desktop_(std::make_shared<SimDesktop>()),
      input_(std::make_shared<SimInput>()),
      clipboard_(std::make_shared<SimClipboard>()),
      raster_(std::make_shared<SimRaster>(desktop_)),
      autostart_(std::make_shared<SimAutostart>()),
      opener_(std::make_shared<RecordingOpener>()),
      dialogs_(std::make_shared<ScriptedDialogs>()),
      hotkeys_(SimHotKeys::attach(input_)),
      keyboard_hooks_(std::make_shared<SimKeyboardHooks>(input_)),
      mouse_hooks_(SimMouseHooks::attach(input_)),
      notify_icons_(std::make_shared<SimNotifyIcons>()) {
  notify_icons_->take_keys(true);
}

// The dialogs are closed first, so that none is left waiting for an answer from a world that is
// going away. The observer is then taken off the desktop.
SimWorld::~SimWorld() {
  dialogs_->close_all();
  desktop_->unobserve(desktop_observer_);
}

// Builds a world in a fixed order: monitors, shell windows, callbacks, applications, then the
// extras that may refer to those applications. Any error drops the half-built world, and the
// caller gets only the message.
Result<std::shared_ptr<SimWorld>> SimWorld::create(const Json& scene) {
  if (!scene.is_object()) return fail("scene must be a JSON object");
  std::shared_ptr<SimWorld> world(new SimWorld());
  // Without `monitors` the desktop keeps the ones it was constructed with. The faults come second
  // because they are set on monitors by name.
  if (scene.contains("monitors")) {
    if (auto r = world->desktop_->apply_scene(scene); !r) return fail(r.error());
    world->apply_monitor_faults(scene);
  }
  auto shell = flag_or(scene, "shell", true);
  if (!shell) return fail("scene " + shell.error());
  if (*shell) world->desktop_->add_shell_windows();
  // The parts belong to the world and keep these callbacks, so a shared_ptr in a callback would
  // form a cycle and the world would never be freed. Each callback locks the weak pointer and does
  // nothing, or fails, once the world is gone.
  std::weak_ptr<SimWorld> weak = world;
  auto notify = [weak] {
    if (auto w = weak.lock()) w->notify();
  };
  world->desktop_observer_ = world->desktop_->observe(notify);
  world->uia_ = std::make_shared<SimUiAutomation>([weak]() -> Result<std::shared_ptr<UiaElement>> {
    auto w = weak.lock();
    if (!w) return fail("UI Automation is not available");
    return w->focused_element();
  });
  world->clipboard_->set_on_change(notify);
  world->input_->set_on_change(notify);
  world->autostart_->set_on_change(notify);
  world->opener_->set_on_change(notify);
  world->dialogs_->set_on_change(notify);
  // The program's exit waits for its dialogs' threads: none may wait on for a user.
  world->desktop_->on_program_left([weak] {
    if (auto w = weak.lock()) w->dialogs_->close_all();
  });
  world->notify_icons_->set_on_change(notify);
  // Input takes a round trip: act hands a key or mouse event to input_, and what input_ lets
  // through comes back by these sinks to the focused application or the desktop. They are set
  // before the applications open.
  world->input_->set_sinks(
      [weak](const KeyInput& key) {
        if (auto w = weak.lock()) w->key_to_focus(key);
      },
      [weak](const MouseInput& mouse) {
        if (auto w = weak.lock()) w->mouse_to_desktop(mouse);
      });

  // A scene with no `apps` gets one default editor, while an empty list gets no application at
  // all.
  auto apps = scene.find("apps");
  if (apps == scene.end()) {
    if (auto r = world->open_editor(Json::object()); !r) return fail(r.error());
  } else {
    if (!apps->is_array()) return fail("scene `apps` must be a list");
    for (const auto& spec : *apps)
      if (auto r = world->open_editor(spec); !r) return fail(r.error());
  }
  // Comes last because `foreground` may name the hwnd of an application opened just above.
  if (auto r = world->apply_extras(scene); !r) return fail(r.error());
  return world;
}

Result<std::shared_ptr<SimWorld>> SimWorld::load(const std::filesystem::path& scene_file) {
  // Opened in binary mode so that the bytes reach the JSON parser without line-end translation.
  std::ifstream in(scene_file, std::ios::binary);
  if (!in) return fail("cannot open scene file " + scene_file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_outside_json(text.str());
  if (!parsed)
    return fail("scene file " + scene_file.string() + " is not valid JSON: " + parsed.error());
  const Json& scene = *parsed;
  auto world = create(scene);
  // Every error below this point carries the file's path, since create knows only the parsed
  // scene.
  if (!world) return fail("scene file " + scene_file.string() + ": " + world.error());
  return world;
}

// Gives null when the services' desktop stage is of another type, so callers must test the result.
std::shared_ptr<SimWorld> SimWorld::of(const Services& services) {
  return std::dynamic_pointer_cast<SimWorld>(services.desktop_stage());
}

std::shared_ptr<SimDesktop> SimWorld::desktop() {
  // This pointer points at the desktop but shares ownership of the whole world. Whoever holds it
  // keeps the input, clipboard and applications alive too, so the desktop's callbacks still find
  // their world.
  return std::shared_ptr<SimDesktop>(shared_from_this(), desktop_.get());
}

// The caller must have checked that `monitors` is present, because looking up a missing key in a
// const Json is undefined. Entries without a string name are skipped. An entry that leaves out
// `info_fails` clears a fault set earlier for that name.
void SimWorld::apply_monitor_faults(const Json& scene) {
  for (const auto& m : scene["monitors"]) {
    if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) continue;
    desktop_->set_monitor_info_fails(m["name"].get<std::string>(),
                                     m.value("info_fails", false) == true);
  }
}

// Shared by create and the "scene" action, so each key is optional and an absent one leaves the
// current state alone. The steps run in order and stop at the first error; what was applied before
// it stays.
Result<> SimWorld::apply_extras(const Json& scene) {
  if (auto it = scene.find("foreground_lock"); it != scene.end()) {
    if (!it->is_boolean()) return fail("scene `foreground_lock` must be true or false");
    desktop_->set_foreground_lock(it->get<bool>());
  }
  // Null and absent differ here: null takes the foreground away from every window, while an absent
  // key leaves it as it is.
  if (auto it = scene.find("foreground"); it != scene.end()) {
    if (it->is_null()) {
      (void)desktop_->force_foreground(std::nullopt);
    } else {
      if (!it->is_number_integer())
        return fail("scene `foreground` must be a window's hwnd or null");
      if (auto r = desktop_->force_foreground(it->get<WindowId>()); !r) return r;
    }
  }
  if (auto it = scene.find("clipboard"); it != scene.end()) {
    auto content = clipboard_of(*it);
    if (!content) return fail(content.error());
    if (auto r = clipboard_->write(*content); !r) return r;
  }
  if (auto it = scene.find("cursor"); it != scene.end()) {
    auto x = coord_field(*it, "x");
    auto y = coord_field(*it, "y");
    if (!x || !y) return fail("scene `cursor` needs integer x and y");
    auto fails = flag_or(*it, "fails", false);
    if (!fails) return fail("scene cursor " + fails.error());
    // The pointer is moved as if by the user, so the move passes through the input like any other.
    // The failure flag is set after it and, as `fails` defaults to false, a scene that gives only
    // x and y turns an earlier failure off.
    input_->user_mouse(MouseInput{.action = MouseAction::Move, .position = Point{*x, *y}});
    input_->set_cursor_query_fails(*fails);
  }
  return {};
}

// Opens an application of any of the four kinds, not only an editor. The spec is checked and its
// contents built before the desktop is touched; then the process is added, the window created, and
// the entry put into apps_, which ties the window's id to its contents.
Result<WindowId> SimWorld::open_editor(const Json& spec) {
  if (!spec.is_object()) return fail("an app must be an object");
  auto kind_text = text_or(spec, "kind", "editor");
  if (!kind_text) return fail("app " + kind_text.error());
  const std::string& kind = *kind_text;
  if (kind != "editor" && kind != "window" && kind != "browser" && kind != "terminal")
    return fail("unknown app kind \"" + kind +
                "\"; only \"editor\", \"browser\", \"terminal\" and \"window\" exist");
  const bool is_editor = kind == "editor";
  const bool is_browser = kind == "browser";
  const bool is_terminal = kind == "terminal";
  // Chooses the default for the app's kind, so the title, process and class below each need one
  // line.
  auto pick = [&](const char* editor, const char* browser, const char* terminal,
                  const char* window) {
    return is_editor ? editor : is_browser ? browser : is_terminal ? terminal : window;
  };
  auto title = text_or(
      spec, "title",
      pick("Untitled - Text Editor", "Start Page - Web Browser", "Command Prompt", "Window"));
  auto process = text_or(spec, "process", pick("editor.exe", "browser.exe", "cmd.exe", "app.exe"));
  auto cls = text_or(spec, "class",
                     pick("SimEditor", "Chrome_WidgetWin_1", "ConsoleWindowClass", "SimWindow"));
  for (const auto* r : {&title, &process, &cls})
    if (!*r) return fail("app " + r->error());
  NativeSpec ns;
  ns.title = *title;
  ns.class_name = utf16_from_utf8(*cls);
  struct FlagKey {
    const char* key;
    bool* slot;
  };
  bool focused = false, readable = true;
  // Each flag's present value is passed as its fallback, so an absent key keeps the default,
  // including those set by NativeSpec. A new flag needs only another pair in this list.
  for (auto [key, slot] :
       {FlagKey{"focused", &focused}, FlagKey{"readable", &readable},
        FlagKey{"topmost", &ns.topmost}, FlagKey{"visible", &ns.visible},
        FlagKey{"decorations", &ns.decorations}, FlagKey{"print_window", &ns.print_window},
        FlagKey{"class_name_fails", &ns.class_name_fails}}) {
    auto v = flag_or(spec, key, *slot);
    if (!v) return fail("app " + v.error());
    *slot = *v;
  }
  // Gives the title as raw UTF-16 units, so a scene can hold one that UTF-8 text cannot express,
  // such as a lone surrogate. For that reason the units are checked only for the range 0 to 0xFFFF
  // and not for correct pairing.
  if (auto it = spec.find("title_units"); it != spec.end()) {
    std::u16string units;
    if (!it->is_array()) return fail("app `title_units` must be a list of UTF-16 units");
    for (const auto& u : *it) {
      if (!u.is_number_integer() || u.get<std::int64_t>() < 0 || u.get<std::int64_t>() > 0xFFFF)
        return fail("app `title_units` must be a list of UTF-16 units");
      units.push_back(static_cast<char16_t>(u.get<std::int64_t>()));
    }
    ns.title_units = std::move(units);
  }
  // Zero stands for "not given" until a number is drawn from next_pid_ below, which is why a spec
  // may not ask for pid 0.
  std::uint32_t pid = 0;
  if (spec.contains("pid")) {
    auto v = int_field(spec, "pid");
    if (!v || *v <= 0 || *v > std::numeric_limits<std::uint32_t>::max())
      return fail("app `pid` must be a positive integer");
    pid = static_cast<std::uint32_t>(*v);
  }
  // A scene may fix the handle so that a test can name the window in advance. One that already
  // belongs to a window is refused.
  if (spec.contains("hwnd")) {
    auto v = int_field(spec, "hwnd");
    if (!v || *v <= 0) return fail("app `hwnd` must be a positive integer");
    if (desktop_->is_window(*v)) return fail("app `hwnd` " + std::to_string(*v) + " is taken");
    ns.handle = *v;
  }
  Rect bounds{kDefaultEditorX, kDefaultEditorY, kDefaultEditorWidth, kDefaultEditorHeight};
  if (auto it = spec.find("bounds"); it != spec.end()) {
    auto r = rect_of(*it);
    // The added 1 leaves at least one pixel inside the frame. Without it the unsigned subtractions
    // for the text area below could reach zero or wrap round.
    if (!r || r->width < 2 * kFrameSide + 1 || r->height < kFrameTop + kFrameBottom + 1)
      return fail("app `bounds` needs integers x, y and a width and height larger than the frame");
    bounds = *r;
  }
  ns.bounds = bounds;
  auto fill = colour_or(spec, "fill", is_editor ? 0xFFFFFF : 0xE8E8E8);
  if (!fill) return fail("app " + fill.error());
  ns.fill = *fill;
  // Three cases: an absent icon gets one in the kind's default colour, null leaves the window
  // without one, and a colour text makes an icon of that colour.
  if (!spec.contains("icon")) {
    ns.icon = desktop_->make_icon(is_editor ? 0x2F80ED : 0x8E44AD);
  } else if (!spec["icon"].is_null()) {
    auto colour = colour_or(spec, "icon", 0);
    if (!colour) return fail("app " + colour.error());
    ns.icon = desktop_->make_icon(*colour);
  }
  if (auto it = spec.find("children"); it != spec.end()) {
    if (!it->is_array()) return fail("app `children` must be a list");
    for (const auto& c : *it) {
      auto ccls = text_or(c, "class", "Static");
      // The empty error only marks missing bounds and is never shown, since the check below
      // replaces it with its own message. The object test comes first because `c` may be any JSON
      // value.
      auto r =
          c.is_object() && c.contains("bounds") ? rect_of(c["bounds"]) : Result<Rect>(fail(""));
      if (!ccls || !r) return fail("a child needs a `class` text and integer `bounds`");
      ns.children.push_back(ChildSpec{utf16_from_utf8(*ccls), *r});
    }
  } else if (is_editor) {  // the text area, a control of its own as in real editors
    ns.children.push_back(ChildSpec{
        u"Edit", Rect{static_cast<std::int32_t>(kFrameSide), static_cast<std::int32_t>(kFrameTop),
                      bounds.width - 2 * kFrameSide, bounds.height - kFrameTop - kFrameBottom}});
  }

  std::shared_ptr<SimEditor> editor;
  std::shared_ptr<SimBrowser> browser;
  std::shared_ptr<SimTerminal> terminal;
  if (is_editor) {
    editor = std::make_shared<SimEditor>();
    // A `text` that is not a string is treated as absent. The editor can refuse a text, and that
    // error ends the opening before any window exists.
    if (auto text = string_field(spec, "text"))
      if (auto r = editor->set_text(*text); !r) return fail(r.error());
  } else if (is_browser) {
    browser = std::make_shared<SimBrowser>();
    browser->load(string_field(spec, "html").value_or(""), string_field(spec, "text").value_or(""));
  } else if (is_terminal) {
    terminal = std::make_shared<SimTerminal>();
    terminal->set_text(string_field(spec, "text").value_or(""));
  }
  UiaOptions uia;
  // Every kind but the plain window offers the text pattern by default. The `uia` object can turn
  // it off or on.
  uia.pattern = kind != "window";
  if (auto it = spec.find("uia"); it != spec.end()) {
    if (!it->is_object()) return fail("app `uia` must be an object");
    for (auto [key, slot] :
         {FlagKey{"pattern", &uia.pattern}, FlagKey{"password", &uia.password},
          FlagKey{"focus_child", &uia.focus_child}, FlagKey{"range_fails", &uia.range_fails},
          FlagKey{"walk_fails", &uia.walk_fails}}) {
      auto v = flag_or(*it, key, *slot);
      if (!v) return fail("app uia " + v.error());
      *slot = *v;
    }
  }
  {
    // The lock covers only the counter. It is released before the desktop is called, since the
    // desktop's observer leads to notify, and refresh_look takes mu_ itself.
    std::lock_guard lock(mu_);
    if (pid == 0) pid = next_pid_++;
  }
  // Several windows may share a process if they agree on its name: a second "editor.exe" with pid
  // 500 joins the first, but "cmd.exe" with pid 500 is refused. `readable` counts only when the
  // process is first added.
  if (auto known = desktop_->process_name(pid)) {
    if (*known != *process)
      return fail("app `pid` " + std::to_string(pid) + " belongs to " + *known);
  } else if (auto r = desktop_->add_process(pid, *process, readable); !r) {
    return fail(r.error());
  }
  ns.pid = pid;
  auto id = desktop_->create_native_window(ns);
  if (!id) return fail(id.error());
  {
    std::lock_guard lock(mu_);
    apps_.emplace(*id, ForeignApp{*id, *process, pid, editor, browser, terminal, uia});
  }
  // Done after the entry is in apps_, because key_to_focus looks the window up there and drops
  // keys for one it does not find.
  if (focused) (void)desktop_->user_focus(*id);
  // A change reported while the window was being created could not include its contents, as apps_
  // did not hold it yet. This call makes refresh_look pass them to the desktop.
  notify();
  return *id;
}

// Returns a copy, so the caller can use it without the lock. Its shared pointers keep the editor,
// browser or terminal alive even if the window is closed meanwhile.
std::optional<ForeignApp> SimWorld::app(WindowId window) const {
  std::lock_guard lock(mu_);
  auto it = apps_.find(window);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<SimEditor> SimWorld::editor(WindowId window) const {
  auto a = app(window);
  return a ? a->editor : nullptr;
}

std::optional<WindowId> SimWorld::first_editor() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, a] : apps_)
    if (a.editor) return id;
  return std::nullopt;
}

// Every change ends here. The desktop's look is brought up to date and the version raised before
// the listeners run, so a listener that takes a snapshot sees the new state.
void SimWorld::notify() {
  refresh_look();
  ++version_;
  std::vector<std::shared_ptr<std::function<void()>>> listeners;
  {
    // The list is copied under the lock and called without it, so a listener may add or remove
    // listeners. The shared pointers keep a function alive if it is removed while it runs.
    std::lock_guard lock(listeners_mu_);
    for (auto& [id, fn] : listeners_) listeners.push_back(fn);
  }
  for (auto& fn : listeners) (*fn)();
}

// The desktop is told, at every change, what its picture shows beyond the windows' frames: each
// application's inside and the primary taskbar's items; it redraws only when they differ.
void SimWorld::refresh_look() {
  std::lock_guard look(look_mu_);  // one at a time, so an older look never lands after a newer
  std::vector<std::pair<WindowId, ForeignApp>> apps;
  {
    // The applications are copied so that mu_ is free while the desktop is called. A window may
    // close in between; the result of set_content is ignored for such cases.
    std::lock_guard lock(mu_);
    apps.assign(apps_.begin(), apps_.end());
  }
  for (const auto& [id, a] : apps) {
    WindowContent content;
    if (a.editor) {
      auto s = a.editor->state();
      content = {WindowContent::Kind::Editor, std::move(s.text), s.caret, s.anchor};
    } else if (a.browser || a.terminal) {
      content.kind = WindowContent::Kind::Blank;
    }
    (void)desktop_->set_content(id, std::move(content));
  }
  TaskbarStatus status;
  // One total of autostart entries, opened targets and shown dialogs.
  status.system = autostart_->entries().size() + opener_->calls().size() + dialogs_->shown().size();
  if (const auto sequence = clipboard_->sequence(); sequence != clipboard_seen_) {
    clipboard_seen_ = sequence;  // read again only after a change: it may hold a large picture
    clipboard_forms_ = clipboard_forms(clipboard_->peek());
    clipboard_private_ = false;
    // One marker among the formats is enough to make the whole clipboard private.
    for (const auto& [id, block] : clipboard_->peek_formats())
      if (private_format(clipboard_->format_name(id).value_or(""))) clipboard_private_ = true;
  }
  status.clipboard = clipboard_forms_;
  status.clipboard_private = clipboard_private_;
  status.clipboard_held = clipboard_->holder().has_value();
  for (const auto& icon : notify_icons_->icons()) {
    const NotifyIconImage& image = icon.image;
    Pixels px{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height),
              image.rgba};
    // The icons come as RGBA and Pixels holds BGRA, so bytes 0 and 2 of each pixel change places,
    // the reverse of rgba_json.
    for (std::size_t i = 0; i + 3 < px.bgra.size(); i += 4) std::swap(px.bgra[i], px.bgra[i + 2]);
    status.tray.push_back(std::move(px));
  }
  desktop_->set_taskbar_status(std::move(status));
}

std::uint64_t SimWorld::on_change(std::function<void()> changed) {
  std::lock_guard lock(listeners_mu_);
  std::uint64_t id = next_listener_++;
  // Kept behind a shared_ptr so that notify can copy the pointer rather than the function, and
  // state inside the function is not duplicated.
  listeners_.emplace(id, std::make_shared<std::function<void()>>(std::move(changed)));
  return id;
}

// A notify on another thread that has already copied the list may still call the function after
// this returns, so what it captures must outlive that. An unknown id does nothing.
void SimWorld::remove_on_change(std::uint64_t id) {
  std::lock_guard lock(listeners_mu_);
  listeners_.erase(id);
}

// Keys that pass the hooks and hot keys reach an open popup menu, else the focused window. Our own
// pages get theirs from the browser itself; an editor edits.
void SimWorld::key_to_focus(const KeyInput& key) {
  if (notify_icons_->menu_key(key)) return;
  auto focused = desktop_->focused_window();
  if (!focused) return;
  auto a = app(*focused);
  if (!a) return;
  // The modifiers are read from the input's state, not from the event, so Ctrl+C works only if
  // Ctrl was sent down as a key of its own before.
  const bool ctrl = input_->key_down(vk::kControl), shift = input_->key_down(vk::kShift),
             alt = input_->key_down(vk::kMenu);
  // A password field gives nothing to copy or cut.
  if (a->uia.password && ctrl && key.down && (key.vk == vk::kA + 2 || key.vk == vk::kA + 23))
    return;
  if (a->editor)
    a->editor->key(key, ctrl, shift, alt, *clipboard_);
  else if (a->browser)
    a->browser->key(key, ctrl, shift, alt, *clipboard_);
  else if (a->terminal)
    a->terminal->key(key, ctrl, shift, alt, *clipboard_);
  else
    return;
  notify();
}

void SimWorld::mouse_to_desktop(const MouseInput& mouse) {
  // Only a press moves the focus; moves, releases and the wheel do nothing to windows here.
  if (mouse.action != MouseAction::Down) return;
  auto hit = desktop_->window_from_point(mouse.position);
  if (!hit) return;
  // The point may hit a child control, but the focus belongs to its top-level window, so the press
  // is traced up to the root first.
  if (auto root = desktop_->root_ancestor(*hit))
    (void)desktop_->user_focus(static_cast<WindowId>(*root));
}

// Turns an action's `window` into an id that the desktop knows. A missing, non-integer or
// non-positive value gets one message and an id without a window another, so a caller can tell a
// malformed action from a closed window.
Result<WindowId> SimWorld::window_arg(const Json& action) const {
  auto id = int_field(action, "window");
  if (!id || *id <= 0) return fail("the action needs the window's id in `window`");
  if (!desktop_->window(static_cast<WindowId>(*id)))
    return fail("no window with id " + std::to_string(*id));
  return static_cast<WindowId>(*id);
}

// What the program asked of the system beyond its windows: kept here, never done on the host.
Json SimWorld::system_json() const {
  Json starts = Json::array();
  for (const auto& entry : autostart_->entries()) {
    std::string command = entry.executable.string();
    // The arguments are joined by plain spaces without quoting. The text is for display and cannot
    // be split back into arguments reliably.
    for (const auto& arg : entry.args) command += " " + arg;
    starts.push_back({{"name", entry.app_name}, {"command", command}});
  }
  Json opened = Json::array();
  for (const auto& call : opener_->calls())
    opened.push_back({{"kind", call.kind}, {"target", call.target}});
  Json dialogs = Json::array();
  for (const auto& shown : dialogs_->shown()) {
    using Kind = ScriptedDialogs::Shown::Kind;
    // Each kind of dialog keeps its title in a record of its own, so the kind decides which one is
    // read.
    const auto& title = shown.kind == Kind::Open   ? shown.open.title
                        : shown.kind == Kind::Save ? shown.save.title
                                                   : shown.message.title;
    dialogs.push_back({{"kind", shown.kind == Kind::Open   ? "open"
                                : shown.kind == Kind::Save ? "save"
                                                           : "message"},
                       {"title", title.value_or("")},
                       {"message", shown.message.message}});
  }
  return {{"autostart", std::move(starts)},
          {"opened", std::move(opened)},
          {"dialogs", std::move(dialogs)}};
}

// The focused application's element tree as UI Automation shows it: the window, its text
// control (the focused element), and with `focus_child` a control inside that one.
Result<std::shared_ptr<UiaElement>> SimWorld::focused_element() const {
  auto focused = desktop_->focused_window();
  if (!focused) return fail("No element has the keyboard focus");
  // The default Spec has no text pattern, no text and no parent. It serves as the top of the tree,
  // and as the whole answer when the focused window is not in apps_.
  auto window = std::make_shared<SimUiaElement>(SimUiaElement::Spec{});
  auto a = app(*focused);
  if (!a) return std::shared_ptr<UiaElement>(window);  // our own page, or a shell window
  SimUiaElement::Spec control;
  control.text_pattern = a->uia.pattern;
  control.password = a->uia.password;
  control.parent = window;
  control.parent_fails = a->uia.walk_fails;
  std::string selected;
  if (a->editor) {
    // A caret with nothing selected is one empty range at the insertion point.
    control.ranges.push_back(a->editor->selected_text());
    control.document = a->editor->state().text;
  } else if (a->browser) {
    auto s = a->browser->state();
    selected = s.selected_text;
    control.document = s.text;
  } else if (a->terminal) {
    auto s = a->terminal->state();
    selected = s.selected_text;
    control.document = s.text + s.input;
  }
  // A browser or terminal with nothing selected offers no range at all, whereas an editor always
  // gives one, possibly empty. Readers therefore meet both forms of "nothing selected".
  if (!selected.empty()) control.ranges.emplace_back(selected);
  // An emptied range makes selection_texts report a failed read for that entry. With no ranges to
  // empty, as in a browser without a selection, the flag has no effect.
  if (a->uia.range_fails)
    for (auto& range : control.ranges) range.reset();
  auto element = std::make_shared<SimUiaElement>(std::move(control));
  if (!a->uia.focus_child) return std::shared_ptr<UiaElement>(element);
  // The inner control has no text pattern, so a reader must call parent() to reach the text. With
  // `walk_fails` that step fails too, and the text cannot be reached from the focused element.
  SimUiaElement::Spec child;
  child.parent = element;
  child.parent_fails = a->uia.walk_fails;
  return std::shared_ptr<UiaElement>(std::make_shared<SimUiaElement>(std::move(child)));
}

Json SimWorld::snapshot() const {
  Json out;
  // Read before everything else. A change that comes while the snapshot is built can make the
  // contents newer than the version, never older, so a reader comparing versions does not miss it.
  out["version"] = version_.load();
  Json monitors = Json::array();
  const auto handles = desktop_->enum_monitors();
  const auto listed = desktop_->monitors();
  // Handles and monitors are two lists matched by position. If they differ in length, a monitor
  // without a handle gets null and is not reported as failing.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Monitor& m = listed[i];
    monitors.push_back({{"name", m.name},
                        {"handle", i < handles.size() ? Json(handles[i]) : Json(nullptr)},
                        {"info_fails", i < handles.size() && !desktop_->monitor_info(handles[i])},
                        {"bounds", rect_json(m.bounds)},
                        {"work_area", rect_json(m.work_area)},
                        {"scale_factor", m.scale_factor},
                        {"primary", m.primary}});
  }
  out["monitors"] = std::move(monitors);

  struct Entry {
    WindowProps props;
    WindowId id;
  };
  std::vector<Entry> entries;
  // A window can close between the listing and the lookup, and is then left out.
  for (WindowId id : desktop_->windows())
    if (auto w = desktop_->window(id)) entries.push_back({*w, id});
  // Sorts ordinary windows before topmost ones and by z_order within each group. An ordinary
  // window at 9 thus comes before a topmost one at 1, because false is less than true.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::pair(a.props.always_on_top, a.props.z_order) <
           std::pair(b.props.always_on_top, b.props.z_order);
  });
  Json windows = Json::array();
  Json shell = Json::array();
  std::optional<WindowId> focused;
  for (const auto& [p, id] : entries) {
    Json w = {{"id", id},
              {"label", p.label},
              {"title", p.title},
              {"bounds", rect_json(Rect{p.outer_position.x, p.outer_position.y, p.outer_size.width,
                                        p.outer_size.height})},
              {"visible", p.visible},
              {"minimized", p.minimized},
              {"focused", p.focused},
              {"focusable", p.focusable},
              {"decorations", p.decorations},
              {"transparent", p.transparent},
              {"always_on_top", p.always_on_top},
              {"skip_taskbar", p.skip_taskbar},
              {"click_through", p.ignore_cursor_events},
              {"resizable", p.resizable}};
    // The inner area starts inside the frame, so a decorated window adds the frame's side and top
    // to its outer position. Without decorations the two corners coincide.
    std::int32_t left = p.decorations ? static_cast<std::int32_t>(kFrameSide) : 0;
    std::int32_t top = p.decorations ? static_cast<std::int32_t>(kFrameTop) : 0;
    w["inner"] = rect_json(Rect{p.outer_position.x + left, p.outer_position.y + top,
                                p.inner_size.width, p.inner_size.height});
    if (p.focused) focused = id;
    const NativeWindow h = native_handle(id);
    const std::string owner = desktop_->owner_of(h);
    w["hwnd"] = h;
    // The owner shown is "system" for the shell, but the tests below use the desktop's own word
    // from `owner`, so the two must not be mixed up.
    w["owner"] = owner == "shell" ? "system" : owner;
    w["class"] = utf8_from_utf16(desktop_->class_name(h, 256).value_or(u""));
    w["pid"] = desktop_->window_process_id(h);
    w["process"] = desktop_->process_name(desktop_->window_process_id(h)).value_or("");
    w["process_readable"] =
        desktop_->process_base_name(desktop_->window_process_id(h), 256).has_value();
    w["topmost"] = p.always_on_top;
    // The monitor and icon keys are left out when there is nothing to give, rather than set to
    // null.
    if (auto m = desktop_->monitor_from_window(h)) w["monitor"] = *m;
    if (auto icon = desktop_->icon_pixels(desktop_->class_icon(h))) w["icon"] = rgba_json(*icon);
    Json children = Json::array();
    for (NativeWindow c : desktop_->children_of(id)) {
      auto r = desktop_->window_rect(c);
      children.push_back({{"hwnd", c},
                          {"class", utf8_from_utf16(desktop_->class_name(c, 256).value_or(u""))},
                          {"bounds", rect_json(r.value_or(Rect{}))}});
    }
    w["children"] = std::move(children);
    if (owner == "app") {
      // The default kind, replaced below when the entry in apps_ holds an editor, browser or
      // terminal. It also stands if the application is closed while the snapshot is being built.
      w["kind"] = "window";
      if (auto look = desktop_->look_of(id)) {
        // Eight characters hold '#', six digits and the closing zero. The mask below keeps the
        // number to six digits, so 0xE8E8E8 gives "#e8e8e8".
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(look->fill & 0xFFFFFF));
        w["fill"] = hex;
        w["print_window"] = look->print_window;
      }
      auto a = app(id);
      if (a && a->editor) {
        auto s = a->editor->state();
        w["kind"] = "editor";
        w["editor"] = {{"text", s.text}, {"caret", s.caret}, {"anchor", s.anchor}};
      } else if (a && a->browser) {
        auto s = a->browser->state();
        w["kind"] = "browser";
        w["browser"] = {{"html", s.html},
                        {"text", s.text},
                        {"selected_html", s.selected_html},
                        {"selected_text", s.selected_text}};
      } else if (a && a->terminal) {
        auto s = a->terminal->state();
        w["kind"] = "terminal";
        w["terminal"] = {{"text", s.text},
                         {"input", s.input},
                         {"selected_text", s.selected_text},
                         {"ran", s.ran},
                         {"interrupts", s.interrupts}};
      }
      if (a && a->uia.password) w["password"] = true;
    } else {
      w["kind"] = owner == "shell" ? "shell" : "page";
    }
    // Shell windows go to a list of their own, but `focused` was set before this point and may
    // therefore name one of them.
    if (owner == "shell") {  // drawn by the page as its own desktop and taskbar
      shell.push_back(std::move(w));
      continue;
    }
    windows.push_back(std::move(w));
  }
  out["windows"] = std::move(windows);
  out["shell"] = std::move(shell);
  out["focused"] = focused ? Json(*focused) : Json(nullptr);
  out["foreground_lock"] = desktop_->foreground_locked();
  Point c = input_->cursor_position();
  out["cursor"] = {{"x", c.x}, {"y", c.y}, {"fails", input_->cursor_query_fails()}};
  if (auto under = desktop_->window_from_point(c)) out["under_cursor"] = *under;
  out["keys_down"] = input_->keys_held();

  ClipboardContent clip = clipboard_->peek();
  Json clipboard = Json::object();
  if (clip.text) clipboard["text"] = *clip.text;
  if (clip.html) clipboard["html"] = *clip.html;
  if (clip.rtf) clipboard["rtf"] = *clip.rtf;
  if (clip.png) clipboard["png"] = base::base64_encode(*clip.png);
  clipboard["formats"] = clipboard_forms(clip);
  // Every format as Windows lists it: number, name (registered or predefined) and block size.
  Json blocks = Json::array();
  bool excluded = false;
  for (const auto& [id, block] : clipboard_->peek_formats()) {
    // A registered format has a name on the clipboard itself; a predefined one has none there and
    // takes it from the table.
    std::string name = clipboard_->format_name(id).value_or(predefined_format_name(id));
    if (private_format(name)) excluded = true;
    blocks.push_back({{"id", id}, {"name", name}, {"size", block.size()}});
  }
  clipboard["blocks"] = std::move(blocks);
  clipboard["excluded"] = excluded;
  clipboard["owner"] = clipboard_->owner();
  auto holder = clipboard_->holder();
  clipboard["held"] = holder ? Json(*holder) : Json(nullptr);
  clipboard["sequence"] = clipboard_->sequence();
  out["clipboard"] = std::move(clipboard);
  out["system"] = system_json();
  out["dialog"] = dialogs_->waiting_json();
  std::shared_ptr<SimAudioInput> microphone;
  std::shared_ptr<SimLoopbackAudio> system_audio;
  {
    std::lock_guard lock(mu_);
    out["theme"] = theme_;
    microphone = microphone_;
    system_audio = system_audio_;
  }
  if (microphone && system_audio)
    out["audio"] = {{"microphone", microphone->describe()}, {"system", system_audio->describe()}};
  return out;
}

// The devices are handed in after the world is made. Until then the snapshot has no `audio` and
// the "sound" action is refused.
void SimWorld::set_audio(std::shared_ptr<SimAudioInput> microphone,
                         std::shared_ptr<SimLoopbackAudio> system) {
  {
    std::lock_guard lock(mu_);
    microphone_ = std::move(microphone);
    system_audio_ = std::move(system);
  }
}

// Carries out one action from a test or the page. Each branch checks its fields and returns an
// error text when they do not fit. Mouse and key actions go through input_, so hooks and hot keys
// meet them as they would a user's; most others act on their part directly.
Result<> SimWorld::act(const Json& action) {
  if (!action.is_object() || !action.contains("type") || !action["type"].is_string())
    return fail("an action is an object with a string `type`");
  const std::string type = action["type"].get<std::string>();

  if (type == "mouse") {
    auto what_text = text_or(action, "action", "move");
    if (!what_text) return fail(what_text.error());
    const std::string& what = *what_text;
    MouseInput m;
    if (what == "move")
      m.action = MouseAction::Move;
    else if (what == "down")
      m.action = MouseAction::Down;
    else if (what == "up")
      m.action = MouseAction::Up;
    else if (what == "wheel")
      m.action = MouseAction::Wheel;
    else
      return fail("unknown mouse action \"" + what + "\"");
    // Without coordinates the event happens where the pointer already is. Giving only one of x and
    // y is an error, not a mix of the old and new position.
    m.position = input_->cursor_position();
    if (action.contains("x") || action.contains("y")) {
      auto x = coord_field(action, "x"), y = coord_field(action, "y");
      if (!x || !y) return fail("a mouse action's `x` and `y` must be integers in range");
      m.position = Point{*x, *y};
    }
    auto button = button_of(action);
    if (!button) return fail(button.error());
    m.button = *button;
    if (m.action == MouseAction::Wheel) {
      auto delta = int_field(action, "delta");
      if (!delta) return fail("a wheel action needs an integer `delta`");
      m.wheel_delta = static_cast<std::int32_t>(*delta);
    }
    input_->user_mouse(m);
    return {};
  }
  if (type == "key") {
    auto code = int_field(action, "vk");
    if (!code || *code < 0 || *code > 0xFE)
      return fail("a key action needs `vk`, a virtual-key code 0..254");
    if (!action.contains("down") || !action["down"].is_boolean())
      return fail("a key action needs a boolean `down`");
    KeyInput key;
    key.vk = static_cast<std::uint16_t>(*code);
    key.down = action["down"].get<bool>();
    // The text is optional: a `text` that is missing or not a string gives a key that types
    // nothing.
    key.text = string_field(action, "text").value_or("");
    if (!utf8_decode(key.text)) return fail("a key's `text` must be UTF-8");
    input_->user_key(key);
    return {};
  }
  if (type == "type") {
    auto text = string_field(action, "text");
    if (!text) return fail("a type action needs a string `text`");
    auto decoded = utf8_decode(*text);
    if (!decoded) return fail("the text must be UTF-8");
    // Read once before the typing starts. If the user already holds Shift, no Shift presses are
    // added, so the held key is not released by the typing.
    bool shift_held = input_->key_down(vk::kShift);
    for (char32_t c : *decoded) {
      KeyInput key = key_for(c, utf8_encode(std::u32string(1, c)));
      // For "aB" the input sees A down and up, then left Shift down, B down and up, and left Shift
      // up. Only the letters A to Z get a Shift; a character such as '!' comes as text alone.
      bool shifted = !shift_held && c >= U'A' && c <= U'Z';
      if (shifted) input_->user_key(KeyInput{.vk = vk::kLShift, .down = true});
      input_->user_key(key);
      key.down = false;
      // The text goes with the press only; left on the release, it could be typed twice.
      key.text.clear();
      input_->user_key(key);
      if (shifted) input_->user_key(KeyInput{.vk = vk::kLShift, .down = false});
    }
    return {};
  }
  if (type == "focus" || type == "close" || type == "move" || type == "resize") {
    auto id = window_arg(action);
    if (!id) return fail(id.error());
    if (type == "focus") return desktop_->user_focus(*id);
    if (type == "close") {
      // A window that is not in apps_, such as the program's own, is closed through the desktop as
      // a user would close it.
      if (!app(*id)) return desktop_->user_close(*id);
      {  // another application closes at once
        std::lock_guard lock(mu_);
        // The entry goes before the window is destroyed, so a notify set off by the destruction no
        // longer sends contents for it.
        apps_.erase(*id);
      }
      return desktop_->destroy(*id);
    }
    if (type == "move") {
      auto x = coord_field(action, "x"), y = coord_field(action, "y");
      if (!x || !y) return fail("a move needs integers `x` and `y` in range");
      return desktop_->user_move(*id, Point{*x, *y});
    }
    // Zero is refused as well as negative sizes, and the test comes before the casts to unsigned.
    auto w = coord_field(action, "width"), h = coord_field(action, "height");
    if (!w || !h || *w <= 0 || *h <= 0)
      return fail("a resize needs positive integers `width` and `height`");
    return desktop_->user_resize(
        *id, Size{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)});
  }
  if (type == "editor") {
    auto id = window_arg(action);
    if (!id) return fail(id.error());
    auto ed = editor(*id);
    if (!ed) return fail("window " + std::to_string(*id) + " is not an editor");
    // The text is replaced before the selection is read and set, so `caret` and `anchor` in the
    // same action count in the new text.
    if (action.contains("text")) {
      if (!action["text"].is_string()) return fail("the editor's `text` must be a string");
      if (auto r = ed->set_text(action["text"].get<std::string>()); !r) return r;
    }
    if (action.contains("caret") || action.contains("anchor")) {
      auto s = ed->state();
      auto caret = action.contains("caret")
                       ? int_field(action, "caret")
                       : Result<std::int64_t>(static_cast<std::int64_t>(s.caret));
      // A caret given alone takes the anchor with it and ends the selection; an anchor given alone
      // keeps the caret. From caret 2 and anchor 5, {"caret": 7} gives 7 and 7, while {"anchor":
      // 0} selects from 0 to 2.
      auto anchor = action.contains("anchor") ? int_field(action, "anchor") : caret;
      if (!caret || !anchor || *caret < 0 || *anchor < 0)
        return fail("`caret` and `anchor` must be integers from 0");
      if (auto r = ed->select(static_cast<std::size_t>(*anchor), static_cast<std::size_t>(*caret));
          !r)
        return r;
    }
    notify();
    return {};
  }
  if (type == "browser" || type == "terminal") {
    auto id = window_arg(action);
    if (!id) return fail(id.error());
    auto a = app(*id);
    if (type == "browser") {
      if (!a || !a->browser) return fail("window " + std::to_string(*id) + " is not a browser");
      for (const char* key : {"html", "text"})
        if (action.contains(key) && !action[key].is_string())
          return fail(std::string("the page's `") + key + "` must be a string");
      // Loading replaces both forms, so an action that gives only `text` empties the `html`. With
      // neither key the page is left as it is, and only the selection may change.
      if (action.contains("html") || action.contains("text"))
        a->browser->load(string_field(action, "html").value_or(""),
                         string_field(action, "text").value_or(""));
      // Handled after the load, so a selection in the same action applies to the new page.
      if (auto it = action.find("selection"); it != action.end()) {
        if (it->is_null()) {
          a->browser->select("", "");
        } else if (*it == "all") {
          a->browser->select_all();
        } else if (it->is_object()) {
          a->browser->select(string_field(*it, "html").value_or(""),
                             string_field(*it, "text").value_or(""));
        } else {
          return fail("a page's `selection` is \"all\", {html, text} or null");
        }
      }
    } else {
      if (!a || !a->terminal) return fail("window " + std::to_string(*id) + " is not a terminal");
      if (auto text = string_field(action, "text")) a->terminal->set_text(*text);
      // Null, or anything that is not a string, clears the terminal's selection; an absent key
      // keeps it.
      if (action.contains("selection"))
        a->terminal->select(string_field(action, "selection").value_or(""));
    }
    notify();
    return {};
  }
  if (type == "uia") {
    auto it = action.find("fails");
    if (it != action.end() && !it->is_null() && !it->is_string())
      return fail("a uia action's `fails` is a text or null");
    // Absent and null both end a failure set earlier, so {"type": "uia"} alone restores normal
    // reads.
    uia_->set_failure(it == action.end() || it->is_null() ? std::nullopt
                                                          : std::optional(it->get<std::string>()));
    return {};
  }
  if (type == "clipboard") {
    // The action itself serves as the clipboard object, its `text`, `html`, `rtf` and `png`
    // standing beside `type`. With none of them, empty content is written.
    auto content = clipboard_of(action);
    if (!content) return fail(content.error());
    auto exclude = flag_or(action, "exclude", false);
    if (!exclude) return fail(exclude.error());
    if (!*exclude) return clipboard_->write(*content);
    // A password manager's copy: the secret with the markers that keep monitors away.
    return clipboard_->write(*content, {{std::string(kExcludeFromMonitorFormat), {}},
                                        {std::string(kCanIncludeInHistoryFormat), {0, 0, 0, 0}}});
  }
  if (type == "clipboard-hold") {
    auto hold = flag_or(action, "hold", true);
    if (!hold) return fail(hold.error());
    if (*hold)
      clipboard_->hold(kClipboardHolderWindow);
    else
      clipboard_->release();
    return {};
  }
  if (type == "scene") {
    if (!action.contains("scene") || !action["scene"].is_object())
      return fail("a scene action needs an object `scene`");
    const Json& scene = action["scene"];
    if (scene.contains("monitors")) {
      if (auto r = desktop_->apply_scene(scene); !r) return r;
      apply_monitor_faults(scene);
    }
    // Adds applications to those already open. Unlike create, a scene without `apps` opens no
    // default editor here.
    if (auto it = scene.find("apps"); it != scene.end()) {
      if (!it->is_array()) return fail("scene `apps` must be a list");
      for (const auto& spec : *it)
        if (auto r = open_editor(spec); !r) return fail(r.error());
    }
    return apply_extras(scene);
  }
  if (type == "foreground") {
    auto it = action.find("window");
    // A missing `window` counts as null and leaves no window in the foreground.
    if (it == action.end() || it->is_null()) return desktop_->force_foreground(std::nullopt);
    auto id = window_arg(action);
    if (!id) return fail(id.error());
    return desktop_->force_foreground(*id);
  }
  if (type == "icon") {
    auto id = window_arg(action);
    if (!id) return fail(id.error());
    // Zero means no icon and is what a missing or null `icon` gives, so such an action removes the
    // icon.
    IconHandle icon = 0;
    if (action.contains("icon") && !action["icon"].is_null()) {
      auto colour = colour_or(action, "icon", 0);
      if (!colour) return fail(colour.error());
      icon = desktop_->make_icon(*colour);
    }
    return desktop_->set_class_icon(*id, icon);
  }
  if (type == "theme") {
    auto theme = string_field(action, "theme");
    if (!theme || (*theme != "light" && *theme != "dark"))
      return fail("the theme is \"light\" or \"dark\"");
    {
      // Stored under the lock for snapshot to read; the desktop is told afterwards, outside the
      // lock, as it may report a change.
      std::lock_guard lock(mu_);
      theme_ = *theme;
    }
    desktop_->set_theme(*theme);
    return {};
  }
  if (type == "sound") {
    auto device = string_field(action, "device");
    if (!device || (*device != "microphone" && *device != "system"))
      return fail("the sound's device is \"microphone\" or \"system\"");
    // The page names no file: a WAV file comes as its bytes.
    if (action.contains("wav")) return fail("a sound's WAV file comes as `wavBase64`");
    // Starts as an error so that it can be declared outside the try block. from_json can fail by
    // its result or by a JSON exception, and both end as an error of this action, so no exception
    // leaves act for a badly typed field.
    Result<SimSound> sound = fail("");
    try {
      sound = SimSound::from_json(action);
    } catch (const Json::exception& e) {
      return fail(std::string("the sound: ") + e.what());
    }
    if (!sound) return fail(sound.error());
    std::shared_ptr<SimAudioInput> microphone;
    std::shared_ptr<SimLoopbackAudio> system_audio;
    {
      std::lock_guard lock(mu_);
      microphone = microphone_;
      system_audio = system_audio_;
    }
    // Both devices must be present even though only one gets the sound, the same rule by which
    // snapshot shows `audio`.
    if (!microphone || !system_audio) return fail("this desktop has no sound devices");
    if (*device == "microphone")
      microphone->set_sound(std::move(*sound));
    else
      system_audio->set_sound(std::move(*sound));
    notify();
    return {};
  }
  if (type == "dialog") return dialogs_->act(action);
  return fail("unknown action type \"" + type + "\"");
}

}  // namespace tarvex::platform::sim
