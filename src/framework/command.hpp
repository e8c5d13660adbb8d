// A command as a module declares it: its name, where it runs, its arguments (key, type, whether
// optional), its answer's type and a handler that returns its answer. The arguments are read from
// the request before the handler runs, in order; the first that fails is the answer, with the
// framework's exact text.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "framework/ipc.hpp"

namespace tarvex::framework {

// Inside: in the dispatch call, on the event-loop thread. Task: on the shared async runtime's
// workers, which it must never hold while it waits. Blocking: on the runtime's blocking pool, for
// a handler that waits on files, processes, the network or a timer; it answers from there. An
// Inside or Task handler that waits fails the blocking check (framework/blocking.hpp).
enum class Runs : std::uint8_t { Inside, Task, Blocking };

// One argument of a command, as the pages see it: its key, its TypeScript type, and whether it
// may be missing or null.
struct ArgShape {
  std::string_view key;
  std::string_view type;
  bool optional = false;
};

struct CommandSpec;
// What a handler answers: a JSON value, or JSON it wrote out itself.
using Reply = std::variant<Json, WrittenJson>;
using CommandHandler = Result<Reply> (*)(Request& request, const CommandSpec& spec);

// Gives the request its answer.
inline void answer_request(const Request& request, Result<Reply> outcome) {
  if (!outcome) {
    request.responder.reject(std::move(outcome.error()));
  } else if (auto* written = std::get_if<WrittenJson>(&*outcome)) {
    request.responder.resolve_written(std::move(*written));
  } else {
    request.responder.resolve(std::move(std::get<Json>(*outcome)));
  }
}

inline constexpr std::size_t kMaxCommandArgs = 8;

struct CommandSpec {
  std::string_view name;
  Runs runs = Runs::Task;
  CommandHandler handler = nullptr;
  std::array<ArgShape, kMaxCommandArgs> arg_slots{};
  std::uint8_t arg_count = 0;
  // The pages' TypeScript type of a successful answer: "null" and "string" follow from the
  // handler's result; a JSON answer names its shape in the row ("unknown" where it has none).
  std::string_view answer = "unknown";
  // A command whose run itself fails (the handler threw, in any run mode, or the runtime dropped
  // the work while shutting down) rejects with this text, ": " and the reason.
  std::string_view task_failure = "Command failed";

  std::span<const ArgShape> args() const { return {arg_slots.data(), arg_count}; }
  constexpr CommandSpec failing_as(std::string_view text) const {
    CommandSpec spec = *this;
    spec.task_failure = text;
    return spec;
  }
};

// Runs the command where its row says and answers the request with what the handler returned;
// a handler that throws, or work the runtime drops unrun, is rejected with the row's
// `task_failure` text, the same in every run mode. An Inside command runs in this call, on the
// calling thread; the others need `request.app` for the runtime.
void run_command(const CommandSpec& spec, Request&& request);

// How one argument type is read from the payload by key, and its type for the pages. A module
// specialises it for its own argument types.
template <class T>
struct Arg;

namespace detail {
// The pages' type of a type the framework reads itself; empty for a module's own.
template <class T>
constexpr std::string_view ts_type() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  if constexpr (std::is_same_v<T, bool>) return "boolean";
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) return "number";
  if constexpr (std::is_same_v<T, std::vector<std::string>>) return "string[]";
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return "number[]";
  if constexpr (std::is_same_v<T, Json>) return "unknown";
  return {};
}
}  // namespace detail

template <class T>
struct Arg {
  static constexpr std::string_view kType = detail::ts_type<T>();
  static constexpr bool kOptional = false;
  static Result<T> take(const Request& request, std::string_view key) {
    return args::required<T>(request, key);
  }
};
template <class T>
struct Arg<std::optional<T>> {
  static constexpr std::string_view kType = Arg<T>::kType;
  static constexpr bool kOptional = true;
  static Result<std::optional<T>> take(const Request& request, std::string_view key) {
    if constexpr (!detail::ts_type<T>().empty()) {
      return args::optional<T>(request, key);
    } else {
      // A module's own type: missing and null are none, anything else is read as required.
      auto present = args::optional<Json>(request, key);
      if (!present) return fail(std::move(present.error()));
      if (!*present) return std::optional<T>{};
      auto value = Arg<T>::take(request, key);
      if (!value) return fail(std::move(value.error()));
      return std::optional<T>{std::move(*value)};
    }
  }
};

// A managed state the handler needs; absent, the answer is the framework's text.
template <class S>
Result<S*> state(const Request& request) {
  S* found = request.app ? request.app->try_state<S>() : nullptr;
  if (!found) return fail(args::state_not_managed(request.name));
  return found;
}

// The application handle; the bridge sets it on every request.
inline Result<const AppHandle*> app_of(const Request& request) {
  if (!request.app) return fail("Command " + request.name + " has no application");
  return request.app.get();
}

namespace detail {

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(Request&, A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class R>
constexpr std::string_view answer_type() {
  if constexpr (std::is_same_v<R, Result<>>) return "null";
  if constexpr (std::is_same_v<R, Result<std::string>>) return "string";
  return {};
}

template <class... T>
constexpr CommandSpec make_spec(std::string_view name, Runs runs, CommandHandler handler,
                                std::initializer_list<std::string_view> keys) {
  static_assert(sizeof...(T) <= kMaxCommandArgs);
  if (keys.size() != sizeof...(T)) throw "one key per argument of the handler";
  CommandSpec spec{name, runs, handler};
  const std::array<ArgShape, sizeof...(T)> shapes{
      ArgShape{{}, Arg<T>::kType, Arg<T>::kOptional}...};
  std::size_t i = 0;
  for (std::string_view key : keys) {
    spec.arg_slots[i] = shapes[i];
    spec.arg_slots[i].key = key;
    ++i;
  }
  spec.arg_count = static_cast<std::uint8_t>(sizeof...(T));
  return spec;
}

// Reads every argument in order into `out`; the first failure is returned.
template <class... T, std::size_t... I>
Result<> take_all(const Request& request, const CommandSpec& spec,
                  std::tuple<std::optional<T>...>& out, std::index_sequence<I...>) {
  std::string error;
  [[maybe_unused]] auto one = [&](auto& slot, std::string_view key) {
    using V = typename std::decay_t<decltype(slot)>::value_type;
    auto value = Arg<V>::take(request, key);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  if ((one(std::get<I>(out), spec.arg_slots[I].key) && ...)) return {};
  return fail(std::move(error));
}

template <class R>
Result<Reply> as_answer(R&& outcome) {
  using D = std::decay_t<R>;
  if (!outcome) return fail(std::move(outcome.error()));
  if constexpr (std::is_same_v<D, Result<Json>> || std::is_same_v<D, Result<WrittenJson>>) {
    return Reply(std::move(*outcome));
  } else if constexpr (std::is_same_v<D, Result<>>) {
    return Reply(Json(nullptr));
  } else {
    static_assert(std::is_same_v<D, Result<std::string>>, "a handler returns Result<Json>");
    return Reply(Json(std::move(*outcome)));
  }
}

template <auto Fn, class Tuple>
struct Invoke;
template <auto Fn, class... T>
struct Invoke<Fn, std::tuple<T...>> {
  static Result<Reply> run(Request& request, const CommandSpec& spec) {
    std::tuple<std::optional<T>...> slots;
    if (auto taken = take_all<T...>(request, spec, slots, std::index_sequence_for<T...>{});
        !taken) {
      return fail(std::move(taken.error()));
    }
    return std::apply([&](auto&... s) { return as_answer(Fn(request, std::move(*s)...)); }, slots);
  }
};

}  // namespace detail

// A command whose handler is `Result<Json> fn(Request&, A...)` (or `Result<>`, answered null,
// `Result<std::string>`, or `Result<WrittenJson>`): one key per argument, in the handler's order. A
// JSON answer's TypeScript type is given as `answer`, so the pages see its shape; the handler's
// tests hold it to that.
template <auto Fn>
constexpr CommandSpec command(std::string_view name, Runs runs,
                              std::initializer_list<std::string_view> keys = {},
                              std::string_view answer = {}) {
  using Sig = detail::Signature<decltype(Fn)>;
  CommandSpec spec = [&]<class... T>(std::tuple<T...>*) {
    return detail::make_spec<T...>(name, runs, &detail::Invoke<Fn, std::tuple<T...>>::run, keys);
  }(static_cast<typename Sig::Args*>(nullptr));
  constexpr std::string_view implied = detail::answer_type<typename Sig::Result>();
  if (implied.empty() == answer.empty()) {
    throw "a JSON answer names its type, and only a JSON answer does";
  }
  spec.answer = implied.empty() ? answer : implied;
  return spec;
}

namespace detail {
template <const std::string_view&... Parts>
struct Joined {
  static constexpr auto kChars = [] {
    std::array<char, (Parts.size() + ... + 0)> out{};
    std::size_t i = 0;
    for (std::string_view part : {Parts...})
      for (char c : part) out[i++] = c;
    return out;
  }();
  static constexpr std::string_view kText{kChars.data(), kChars.size()};
};
inline constexpr std::string_view kOpenList = "(", kCloseList = ")[]", kOrNull = " | null";
}  // namespace detail

// A list of a record type's answers, and a record or null, for rows that share one record type.
template <const std::string_view& Item>
inline constexpr std::string_view list_of =
    detail::Joined<detail::kOpenList, Item, detail::kCloseList>::kText;
template <const std::string_view& Item>
inline constexpr std::string_view or_null = detail::Joined<Item, detail::kOrNull>::kText;

}  // namespace tarvex::framework
