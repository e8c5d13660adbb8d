// The command bridge: one request from a page, answered exactly once, and the argument helpers
// whose texts pages and tests rely on word for word.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tarvex::framework {

class AppHandle;

// Header names compare case-insensitively; the first value of a name wins.
class Headers {
 public:
  void add(std::string name, std::string value);
  // The value, only when it is printable ASCII or tab.
  std::optional<std::string> text(std::string_view name) const;
  std::optional<std::string> raw(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct RawBody {
  std::vector<std::uint8_t> bytes;
  Headers headers;
};

using Body = std::variant<Json, RawBody>;

enum class OriginKind { Local, Remote };
struct Origin {
  OriginKind kind = OriginKind::Local;
  std::string url;  // as the page reported it; informational for Local
};

// A body read piece by piece while it is sent, so a large file is never held whole.
struct BodySource {
  std::uint64_t size = 0;
  // Fills `into` with the bytes at `offset` and says how many it gave; fewer than asked only at
  // a failure. Called on a thread of the page host, one call at a time.
  std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t> into)> read;
};

// An answer already written as JSON text: an object whose keys keep its record's order (a value
// of the JSON library sorts them), or one too large to hold whole, read from where it lies while
// it is sent. A host that needs a value reads and parses it.
struct WrittenJson {
  BodySource text;
  static WrittenJson of(std::string text);
  Result<std::string> read_whole() const;
};

// Answers a request once. Copies share one answer slot: the first resolve or reject wins, a later
// one is ignored and logged. Dropping every copy unanswered rejects with "request dropped".
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  // Takes a written answer as it is; without one, the answer is read, parsed and given to `sink`.
  using WrittenSink = std::function<void(WrittenJson json)>;
  explicit Responder(Sink sink, WrittenSink written = {});
  Responder() = default;
  bool resolve(Json value = nullptr) const;
  bool resolve_written(WrittenJson json) const;
  bool reject(std::string message) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct Request {
  std::string name;
  Body body = Json::object();
  std::string window_label;
  std::string webview_label;
  Origin origin;
  std::shared_ptr<AppHandle> app;  // set by the bridge for every request
  Responder responder;
  // What the permission gate matched for a plugin command; the gate's module defines the type.
  std::any grants;

  bool is_raw() const { return std::holds_alternative<RawBody>(body); }
  const Json* json() const { return std::get_if<Json>(&body); }
  const RawBody* raw() const { return std::get_if<RawBody>(&body); }
};

// Returns true when it took the request (and so answers it); false leaves it to the framework,
// which rejects it with "Command X not found".
using Dispatcher = std::function<bool(Request&&)>;

// Says which own commands the dispatcher takes on whatever thread invokes them (a page host's I/O
// thread, a test's) instead of the main thread: those it only hands on to the runtime, so they
// skip the main loop. Any thread; must not block.
using OffMainCommands = std::function<bool(std::string_view name)>;

// Argument helpers. Keys are camel case; missing and null are alike for optional arguments; extra
// keys are ignored. The error is the whole rejection text for the page.
namespace args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view key, std::string_view command);
std::string state_not_managed(std::string_view command);
std::string not_found(std::string_view command);
// What a value is, as mismatch texts name it: "string \"x\"", "integer `5`", "map", ...
std::string describe_json(const Json& value);

// T is one of: std::string, bool, double, std::int64_t, std::uint32_t, std::uint64_t,
// std::int32_t, std::vector<std::string>, std::vector<std::uint8_t>, Json (any value).
template <class T>
Result<T> required(const Request& request, std::string_view key);
template <class T>
Result<std::optional<T>> optional(const Request& request, std::string_view key);

}  // namespace args

}  // namespace tarvex::framework
