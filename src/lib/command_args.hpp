// Taking a command's arguments out of its request, in order, and answering it: the first argument
// that fails rejects the request with the framework's argument texts and the body does not run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "lib/app_state.hpp"
#include "region_capture/region_capture.hpp"

namespace tarvex::lib::cmd {

using framework::Request;

using region_capture::RegionCapturePurpose;
using region_capture::RegionCaptureScope;
using region_capture::RegionSelectionPayload;

// A record argument whose fields belong to a subsystem: a JSON object, kept whole until that
// subsystem reads it.
template <class Tag>
struct Record {
  Json value;
};
struct AppShortcutsTag {
  static constexpr const char* kName = "AppShortcuts";
};
struct DocumentSourceTag {
  static constexpr const char* kName = "DocumentSource";
};
struct RegisterSourceRequestTag {
  static constexpr const char* kName = "RegisterSourceRequest";
};
using AppShortcutsArg = Record<AppShortcutsTag>;
using DocumentSourceArg = Record<DocumentSourceTag>;
using RegisterSourceRequestArg = Record<RegisterSourceRequestTag>;

// How one argument type is read from the payload by key.
template <class T>
struct Arg {
  static Result<T> take(const Request& request, std::string_view key) {
    return framework::args::required<T>(request, key);
  }
};
template <class T>
struct Arg<std::optional<T>> {
  static Result<std::optional<T>> take(const Request& request, std::string_view key) {
    return framework::args::optional<T>(request, key);
  }
};

Result<RegionCaptureScope> region_capture_scope_from(const Request& request, std::string_view key,
                                                     const std::string& text);
Result<RegionCapturePurpose> region_capture_purpose_from(const Request& request,
                                                         std::string_view key,
                                                         const std::string& text);
Result<RegionSelectionPayload> region_selection_from(const Request& request, std::string_view key,
                                                     const Json& value);
Result<SurfaceAccessSettings> surface_access_from(const Request& request, std::string_view key,
                                                  const Json& value);
Result<Json> record_from(const Request& request, std::string_view key, const Json& value,
                         const char* record_name);

template <>
struct Arg<RegionCaptureScope> {
  static Result<RegionCaptureScope> take(const Request& request, std::string_view key) {
    auto text = framework::args::required<std::string>(request, key);
    if (!text) return fail(text.error());
    return region_capture_scope_from(request, key, *text);
  }
};
template <>
struct Arg<std::optional<RegionCapturePurpose>> {
  static Result<std::optional<RegionCapturePurpose>> take(const Request& request,
                                                          std::string_view key) {
    auto text = framework::args::optional<std::string>(request, key);
    if (!text) return fail(text.error());
    if (!*text) return std::optional<RegionCapturePurpose>{};
    auto purpose = region_capture_purpose_from(request, key, **text);
    if (!purpose) return fail(purpose.error());
    return std::optional<RegionCapturePurpose>{*purpose};
  }
};
template <>
struct Arg<RegionSelectionPayload> {
  static Result<RegionSelectionPayload> take(const Request& request, std::string_view key) {
    auto value = framework::args::required<Json>(request, key);
    if (!value) return fail(value.error());
    return region_selection_from(request, key, *value);
  }
};
template <>
struct Arg<SurfaceAccessSettings> {
  static Result<SurfaceAccessSettings> take(const Request& request, std::string_view key) {
    auto value = framework::args::required<Json>(request, key);
    if (!value) return fail(value.error());
    return surface_access_from(request, key, *value);
  }
};
template <class Tag>
struct Arg<Record<Tag>> {
  static Result<Record<Tag>> take(const Request& request, std::string_view key) {
    auto value = framework::args::required<Json>(request, key);
    if (!value) return fail(value.error());
    auto record = record_from(request, key, *value, Tag::kName);
    if (!record) return fail(record.error());
    return Record<Tag>{std::move(*record)};
  }
};

namespace detail {
template <class Tuple, std::size_t... I, std::size_t N>
bool take_in_order(const Request& request, Tuple& out, const std::array<std::string_view, N>& keys,
                   std::string& error, std::index_sequence<I...>) {
  auto one = [&](auto& slot, std::string_view key) {
    using T = typename std::decay_t<decltype(slot)>::value_type;
    auto value = Arg<T>::take(request, key);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  return (one(std::get<I>(out), keys[I]) && ...);
}
}  // namespace detail

// Reads the payload arguments in the order given. On the first failure the request is rejected
// with its text and none is returned.
template <class... T, class... Keys>
std::optional<std::tuple<T...>> take(Request& request, Keys... keys) {
  static_assert(sizeof...(T) == sizeof...(Keys));
  std::tuple<std::optional<T>...> slots;
  std::string error;
  const std::array<std::string_view, sizeof...(T)> names{std::string_view(keys)...};
  if (!detail::take_in_order(request, slots, names, error, std::index_sequence_for<T...>{})) {
    request.responder.reject(std::move(error));
    return std::nullopt;
  }
  return std::apply([](auto&... s) { return std::tuple<T...>(std::move(*s)...); }, slots);
}

// A managed state; when it is absent the request is rejected with the framework's text.
template <class S>
S* state(Request& request) {
  S* found = request.app ? request.app->try_state<S>() : nullptr;
  if (!found) request.responder.reject(framework::args::state_not_managed(request.name));
  return found;
}
inline AppState* app_state(Request& request) {
  return state<AppState>(request);
}

// The application handle; the bridge sets it on every request.
inline const framework::AppHandle* app(Request& request) {
  if (!request.app) request.responder.reject("Command " + request.name + " has no application");
  return request.app.get();
}

// Answers with the body's outcome: the value (null for none) or its message text unchanged.
inline void answer(Request& request, Result<Json> outcome) {
  if (outcome) {
    request.responder.resolve(std::move(*outcome));
  } else {
    request.responder.reject(std::move(outcome.error()));
  }
}
inline void answer(Request& request, Result<> outcome) {
  if (outcome) {
    request.responder.resolve(nullptr);
  } else {
    request.responder.reject(std::move(outcome.error()));
  }
}

// Commands whose body belongs to a subsystem that is not built yet: their arguments are taken as
// the table says, then they answer that the command is not available yet.
std::string not_available_text(std::string_view command);
inline void not_available(Request& request) {
  request.responder.reject(not_available_text(request.name));
}

}  // namespace tarvex::lib::cmd
