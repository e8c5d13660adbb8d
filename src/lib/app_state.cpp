// The shared application state: initial values, the timing rules of its fields, the icon cache.
#include "lib/app_state.hpp"

#include "lib/microphone.hpp"

namespace tarvex::lib {

namespace {

// Reads a required string. An absent key and an explicit null give the same "missing field" error;
// for another type the error names it, so the number 5 under "mode" gives "invalid type: number,
// expected a string for `mode`".
Result<std::string> string_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) {
    return fail(std::string("invalid type: ") + it->type_name() + ", expected a string for `" +
                key + "`");
  }
  return it->get<std::string>();
}

}  // namespace

// Fields are checked in the order mode, edge, dwellMs, and the first bad one decides the error.
// Keys beyond these three are ignored. For example, mode "floating", edge "top" and dwellMs 250
// give Floating, Top and 250.
Result<SurfaceAccessSettings> surface_access_from_json(const Json& value) {
  if (!value.is_object()) {
    return fail(std::string("invalid type: ") + value.type_name() +
                ", expected struct SurfaceAccessSettings");
  }
  SurfaceAccessSettings out;
  auto mode = string_field(value, "mode");
  if (!mode) return fail(mode.error());
  // Names are compared exactly, case included: "Floating" is an unknown variant.
  if (*mode == "edge-touch") {
    out.mode = SurfaceMode::EdgeTouch;
  } else if (*mode == "floating") {
    out.mode = SurfaceMode::Floating;
  } else {
    return fail("unknown variant `" + *mode + "`, expected `edge-touch` or `floating`");
  }
  auto edge = string_field(value, "edge");
  if (!edge) return fail(edge.error());
  if (*edge == "bottom") {
    out.edge = SurfaceEdge::Bottom;
  } else if (*edge == "top") {
    out.edge = SurfaceEdge::Top;
  } else if (*edge == "left") {
    out.edge = SurfaceEdge::Left;
  } else if (*edge == "right") {
    out.edge = SurfaceEdge::Right;
  } else {
    return fail("unknown variant `" + *edge +
                "`, expected one of `bottom`, `top`, `left`, `right`");
  }
  auto dwell = value.find("dwellMs");
  if (dwell == value.end() || dwell->is_null()) return fail("missing field `dwellMs`");
  // A non-negative number parsed from text is stored as unsigned, but one built from a C++ int is
  // stored as signed, so that form is accepted too when it is not below zero. -1 and 1.5 are both
  // refused.
  if (!dwell->is_number_unsigned() &&
      !(dwell->is_number_integer() && dwell->get<std::int64_t>() >= 0)) {
    return fail(std::string("invalid type: ") + dwell->type_name() +
                ", expected an unsigned integer for `dwellMs`");
  }
  out.dwell_ms = dwell->get<std::uint64_t>();
  return out;
}

Json to_json(const SurfaceAccessSettings& settings) {
  // Indexed by the value of SurfaceEdge, so the order here must follow the enumerators; moving one
  // without the other would write the wrong edge name.
  static constexpr const char* kEdges[] = {"bottom", "top", "left", "right"};
  return Json{{"mode", settings.mode == SurfaceMode::EdgeTouch ? "edge-touch" : "floating"},
              {"edge", kEdges[static_cast<int>(settings.edge)]},
              {"dwellMs", settings.dwell_ms}};
}

// A sender that did not come from StopChannel::make has no flag, and sending does nothing. Sending
// twice is the same as sending once.
void StopSender::send() const {
  if (flag_) flag_->store(true);
}

// Both ends share ownership of one flag, so either may outlive the other and a stop sent before
// the receiver looks is not lost.
std::pair<StopSender, StopReceiver> StopChannel::make() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  StopSender sender;
  sender.flag_ = flag;
  StopReceiver receiver;
  receiver.flag_ = flag;
  return {sender, receiver};
}

// Returns true when the caller should capture the target now, and records that time. A refusal
// leaves the old time in place, so repeated attempts do not prolong the fresh period. A capture
// exactly kPasteCaptureFresh old no longer counts as fresh.
bool AppState::claim_capture_for_paste(SteadyTime now) {
  return last_target_capture.with([&](std::optional<SteadyTime>& last) {
    if (last && now - *last < kPasteCaptureFresh) return false;
    last = now;
    return true;
  });
}

// Shares its timestamp with claim_capture_for_paste, so a claim through either one can hold back
// the other. Here a capture exactly kStartCaptureFresh old still counts as fresh.
bool AppState::claim_capture_on_start(SteadyTime now) {
  const bool fresh = last_target_capture.with([&](std::optional<SteadyTime>& last) {
    return last.has_value() && now - *last <= kStartCaptureFresh;
  });
  if (fresh) return false;
  last_target_capture.set(now);
  return true;
}

// The screenshot target wins; the paste target is read only without one, and the result is empty
// when neither is stored.
std::optional<NativeWindowHandle> AppState::stored_screenshot_or_paste_target() {
  return screenshot_target.with([&](std::optional<NativeWindowHandle>& screenshot) {
    if (screenshot) return screenshot;
    return paste_target.get();
  });
}

// Both periods start at the same `now` but end separately, and a later touch overwrites both
// deadlines.
void AppState::suppress_after_edge_touch(SteadyTime now) {
  move_save_suppressed_until.set(now + kMoveSaveSuppression);
  fullscreen_hide_suppressed_until.set(now + kFullscreenHideSuppression);
}

// The deadline itself is already outside the period: with a deadline at 1000, 999 is suppressed,
// while 1000 is not and clears the field.
bool AppState::move_save_suppressed(SteadyTime now) {
  return move_save_suppressed_until.with([&](std::optional<SteadyTime>& until) {
    if (!until) return false;
    if (now < *until) return true;
    until.reset();
    return false;
  });
}

// A visible panel keeps the suppression going past its deadline. It ends at the first query that
// finds the deadline passed and the panel hidden; the deadline is then cleared, so showing the
// panel again does not revive it.
bool AppState::fullscreen_hide_suppressed(SteadyTime now, bool panel_visible) {
  return fullscreen_hide_suppressed_until.with([&](std::optional<SteadyTime>& until) {
    if (!until) return false;
    if (now < *until || panel_visible) return true;
    until.reset();
    return false;
  });
}

// Puts the new sender in place first and then stops the tracking that the old one controlled.
// Passing nullopt stops it without a successor.
void AppState::replace_tracking_cancel(std::optional<StopSender> next) {
  auto previous = tracking_cancel.with(
      [&](std::optional<StopSender>& slot) { return std::exchange(slot, std::move(next)); });
  if (previous) previous->send();
}

std::shared_ptr<AppState> default_app_state() {
  return std::make_shared<AppState>();
}

// Each callback that needs the state holds its own shared pointer to it, so the state lives at
// least as long as the access object.
std::shared_ptr<window_manager::CoreAccess> core_access(std::shared_ptr<AppState> state) {
  auto access = std::make_shared<window_manager::CoreAccess>();
  access->panel_position = [state] { return state->panel_position.get(); };
  access->set_panel_position = [state](std::string name) {
    state->panel_position.set(std::move(name));
  };
  access->paste_target = [state]() -> std::optional<platform::NativeWindow> {
    return state->paste_target.get();
  };
  access->move_save_suppressed = [state](SteadyTime now) {
    return state->move_save_suppressed(now);
  };
  access->fullscreen_hide_suppressed = [state](SteadyTime now, bool panel_visible) {
    return state->fullscreen_hide_suppressed(now, panel_visible);
  };
  access->allow_microphone = [](const framework::AppHandle& app) {
    return apply_microphone_permission(app);
  };
  return access;
}

void manage_app_state(framework::AppBuilder& builder, std::shared_ptr<AppState> state) {
  // Must come before the next line, which moves `state` away; in the other order the callbacks
  // would capture a null pointer.
  builder.manage(core_access(state));
  builder.manage(std::move(state));
}

}  // namespace tarvex::lib
