// Request headers, the once-only responder and the argument helpers of the command bridge.
#include "framework/ipc.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/text.hpp"
#include "framework/log.hpp"

namespace tarvex::framework {

// ---------------------------------------------------------------- Headers

namespace {

using base::iequals;

// Stores request headers, passes one answer per request to its sink, and turns JSON arguments into
// C++ values or exact error texts. An argument helper takes the request's JSON body, looks up the
// key and converts the value; each failure is wrapped with the key and command name. Copies of a
// responder share a slot whose atomic flag decides which answer counts. A written answer goes on
// unparsed when the host gave a sink for it, and otherwise is read and parsed into a value.
bool printable(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

void Headers::add(std::string name, std::string value) {
  // Duplicates are kept in arrival order; the lookups rely on that order to return the first one.
  entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> Headers::raw(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::optional<std::string> Headers::text(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (!iequals(n, name)) continue;
    // The first match decides. If its value is not printable the result is empty, even when a
    // later header of the same name would pass. An empty value counts as printable and is
    // returned.
    if (!printable(v)) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- Responder

WrittenJson WrittenJson::of(std::string text) {
  // The text sits behind a shared pointer because std::function copies its callable: copies of the
  // answer then share one buffer, which lives as long as any reader does.
  auto held = std::make_shared<const std::string>(std::move(text));
  WrittenJson out;
  out.text.size = held->size();
  out.text.read = [held](std::uint64_t offset,
                         std::span<std::uint8_t> into) -> Result<std::size_t> {
    if (offset > held->size()) return fail("read past the end of a written answer");
    // Gives the smaller of the space offered and the bytes left. With 10 bytes held, offset 8 and
    // room for 4, n is 2; at offset 10 it is 0, which is not an error here.
    const std::size_t n = std::min<std::size_t>(into.size(), held->size() - offset);
    std::memcpy(into.data(), held->data() + offset, n);
    return n;
  };
  return out;
}

Result<std::string> WrittenJson::read_whole() const {
  std::string out(static_cast<std::size_t>(text.size), '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  // Each pass asks for everything still missing, so a source that gives short pieces is read in
  // several steps. A size of 0 skips the loop and yields an empty string.
  for (std::size_t at = 0; at < out.size();) {
    auto got = text.read(at, std::span(bytes + at, out.size() - at));
    if (!got) return fail(std::move(got.error()));
    // A read of zero bytes would leave `at` unchanged and loop forever, so it ends the read as a
    // failure.
    if (*got == 0) return fail("a written answer ended early");
    at += *got;
  }
  return out;
}

struct Responder::Slot {
  Sink sink;
  WrittenSink written;
  std::atomic<bool> answered{false};
  Slot(Sink s, WrittenSink w) : sink(std::move(s)), written(std::move(w)) {}
  // Runs when the last responder copy goes away. The sink may throw, and an exception leaving a
  // destructor would end the program, so it is caught and logged.
  ~Slot() {
    if (answered.load() || !sink) return;
    try {
      sink(false, Json("request dropped"));
    } catch (...) {
      log_warn("tarvex::framework::ipc", "answer sink threw while rejecting a dropped request");
    }
  }
};

Responder::Responder(Sink sink, WrittenSink written)
    : slot_(std::make_shared<Slot>(std::move(sink), std::move(written))) {}

namespace {
void warn_second_answer(bool ok) {
  log_warn("tarvex::framework::ipc", std::string("a request was answered twice; the later ") +
                                         (ok ? "resolve" : "reject") + " was ignored");
}
}  // namespace

bool Responder::resolve(Json value) const {
  if (!slot_) return false;
  // The exchange sets the flag and reads its old value in one step, so of several threads
  // answering at once exactly one sees false and goes on. The flag is set before the sink runs: a
  // sink that answers again is turned away, and one that throws does not cause a second answer
  // from the slot's destructor.
  if (slot_->answered.exchange(true)) {
    warn_second_answer(true);
    return false;
  }
  if (slot_->sink) slot_->sink(true, std::move(value));
  return true;
}

// Returns true when this call claimed the answer, even if the text then proves unreadable or is
// not JSON and the sink gets a rejection.
bool Responder::resolve_written(WrittenJson json) const {
  if (!slot_) return false;
  if (slot_->answered.exchange(true)) {
    warn_second_answer(true);
    return false;
  }
  if (slot_->written) {
    slot_->written(std::move(json));
    return true;
  }
  if (!slot_->sink) return true;
  auto text = json.read_whole();
  if (!text) {
    // The slot is already claimed, so the failure goes straight to the sink; calling reject here
    // would be ignored as a second answer.
    slot_->sink(false, Json("the answer could not be read: " + text.error()));
    return true;
  }
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // check turns into a rejection.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) {
    slot_->sink(false, Json("the answer is not JSON"));
  } else {
    slot_->sink(true, std::move(value));
  }
  return true;
}

bool Responder::reject(std::string message) const {
  if (!slot_) return false;
  if (slot_->answered.exchange(true)) {
    warn_second_answer(false);
    return false;
  }
  if (slot_->sink) slot_->sink(false, Json(std::move(message)));
  return true;
}

// False for a default-constructed responder, which has no slot. While other copies are in use on
// other threads, a false result may be outdated at once.
bool Responder::answered() const {
  return slot_ && slot_->answered.load();
}

// ---------------------------------------------------------------- args

namespace args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s;
  // The fixed pieces add up to 32 characters, so 40 plus the three parts avoids a reallocation.
  s.reserve(40 + key.size() + command.size() + reason.size());
  s.append("invalid args `")
      .append(key)
      .append("` for command `")
      .append(command)
      .append("`: ")
      .append(reason);
  return s;
}

std::string missing_key(std::string_view key, std::string_view command) {
  std::string reason;
  // The key and command appear twice in the final text: once in this reason and once in the
  // wrapper around it.
  reason.append("command ").append(command).append(" missing required key ").append(key);
  return invalid_args(key, command, reason);
}

std::string state_not_managed(std::string_view command) {
  std::string s = "state not managed for field `state` on command `";
  s.append(command).append("`. You must call `.manage()` before using this command");
  return s;
}

std::string not_found(std::string_view command) {
  std::string s = "Command ";
  s.append(command).append(" not found");
  return s;
}

namespace {

std::string format_double(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  // to_chars writes 2.0 as `2`, which would read like an integer in a mismatch text; it becomes
  // `2.0`. An exponent or the `n` in `inf` and `nan` also prevents the suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // a float stays visibly a float
  return s;
}

// What the value is, for the mismatch text: its JSON kind and, for scalars, the value itself.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_double(v.get<double>()) + "`";
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      constexpr std::size_t kMax = 64;  // base64 bodies and the like stay out of the message
      if (s.size() <= kMax) return "string " + Json(s).dump();
      std::size_t cut = kMax;
      // Steps back while the first byte to be dropped is a UTF-8 continuation byte. If a
      // three-byte character starts at byte 63, byte 64 is a continuation, so the cut moves to 63
      // and the whole character is left out.
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;  // whole UTF-8 characters
      return "string " + Json(s.substr(0, cut)).dump() + " (" + std::to_string(s.size()) +
             " bytes, shortened)";
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    default:
      return "unknown value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  std::string s = "invalid type: " + describe(v);
  s.append(", expected ").append(expected);
  return s;
}

std::string invalid_value(const Json& v, std::string_view expected) {
  std::string s = "invalid value: " + describe(v);
  s.append(", expected ").append(expected);
  return s;
}

std::string at_element(std::string reason, std::size_t index) {
  return reason + " (element " + std::to_string(index) + " of the sequence)";
}

// An integer in [lo, hi] as a signed or unsigned JSON integer; the reason on failure.
template <class I>
bool integer_in(const Json& v, I& out, std::string_view expected, std::string& reason) {
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // signed 64-bit maximum would not survive being read as std::int64_t. For u32, 4294967296
  // exceeds 4294967295 and gives "invalid value".
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      reason = invalid_value(v, expected);
      return false;
    }
    out = static_cast<I>(u);
    return true;
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      // The sign is tested before the cast, since a negative number wraps to a huge unsigned one:
      // for u64, -5 would become 18446744073709551611 and pass the upper bound.
      if (i < 0 || static_cast<std::uint64_t>(i) >
                       static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        reason = invalid_value(v, expected);
        return false;
      }
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
        reason = invalid_value(v, expected);
        return false;
      }
    }
    out = static_cast<I>(i);
    return true;
  }
  // Fractions, and whole floats such as 2.0, end here as a type mismatch; they are not rounded or
  // truncated.
  reason = invalid_type(v, expected);
  return false;
}

// Each branch returns on success and otherwise fills `reason`, so reaching the end means failure.
// A new type needs a branch here and an instantiation below.
template <class T>
Result<T> convert(const Json& v, std::string_view key, std::string_view command) {
  std::string reason;
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    reason = invalid_type(v, "a string");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
    reason = invalid_type(v, "a boolean");
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers are accepted as well, so a page may send 3 where a double is wanted.
    if (v.is_number()) return v.get<double>();
    reason = invalid_type(v, "f64");
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t>) {
    constexpr std::string_view expected = std::is_same_v<T, std::int64_t>    ? "i64"
                                          : std::is_same_v<T, std::uint32_t> ? "u32"
                                          : std::is_same_v<T, std::uint64_t> ? "u64"
                                                                             : "i32";
    T out{};
    if (integer_in<T>(v, out, expected, reason)) return out;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!v.is_array()) {
      reason = invalid_type(v, "a sequence of strings");
    } else {
      T out;
      out.reserve(v.size());
      // The first bad element ends the loop. Its reason marks the failure, so the partly filled
      // list is dropped; an empty array leaves the reason empty and gives an empty list.
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) {
          reason = at_element(invalid_type(v[i], "a string"), i);
          break;
        }
        out.push_back(v[i].get_ref<const std::string&>());
      }
      if (reason.empty()) return out;
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    if (!v.is_array()) {
      reason = invalid_type(v, "a sequence of bytes");
    } else {
      T out;
      out.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint8_t b = 0;
        // Elements go through the same range check as other integers: 255 is kept, while 256 and
        // -1 are refused with their zero-based index.
        if (!integer_in<std::uint8_t>(v[i], b, "u8", reason)) {
          reason = at_element(std::move(reason), i);
          break;
        }
        out.push_back(b);
      }
      if (reason.empty()) return out;
    }
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument type");
  }
  return fail(invalid_args(key, command, reason));
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  std::string reason;
  reason.append("command ")
      .append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return invalid_args(key, command, reason);
}

// The value under `key`, or null when the key is absent (a payload that is not an object has no
// keys).
const Json* lookup(const Json& body, std::string_view key) {
  // The returned pointer refers into `body`, so it is good only while the request's body is alive
  // and unchanged.
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

template <class T>
Result<T> required(const Request& request, std::string_view key) {
  const Json* body = request.json();
  // A bytes body is reported before the lookup, so the page learns that the payload kind is wrong,
  // not that a key is missing.
  if (!body) return fail(bytes_payload(key, request.name));
  const Json* v = lookup(*body, key);
  if (!v) return fail(missing_key(key, request.name));
  // A null value counts as present and reaches convert: it is a type mismatch for every type
  // except Json, which accepts it.
  return convert<T>(*v, key, request.name);
}

template <class T>
Result<std::optional<T>> optional(const Request& request, std::string_view key) {
  const Json* body = request.json();
  // Even an optional argument fails on a bytes body; only a JSON body can leave it out.
  if (!body) return fail(bytes_payload(key, request.name));
  const Json* v = lookup(*body, key);
  // Null is caught before convert, so an optional Json argument that is null comes back empty, not
  // as a JSON null.
  if (!v || v->is_null()) return std::optional<T>();
  auto r = convert<T>(*v, key, request.name);
  if (!r) return fail(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here.
#define TARVEX_ARG_TYPE(T)                                          \
  template Result<T> required<T>(const Request&, std::string_view); \
  template Result<std::optional<T>> optional<T>(const Request&, std::string_view);
TARVEX_ARG_TYPE(std::string)
TARVEX_ARG_TYPE(bool)
TARVEX_ARG_TYPE(double)
TARVEX_ARG_TYPE(std::int64_t)
TARVEX_ARG_TYPE(std::uint32_t)
TARVEX_ARG_TYPE(std::uint64_t)
TARVEX_ARG_TYPE(std::int32_t)
TARVEX_ARG_TYPE(std::vector<std::string>)
TARVEX_ARG_TYPE(std::vector<std::uint8_t>)
TARVEX_ARG_TYPE(Json)
#undef TARVEX_ARG_TYPE

std::string describe_json(const Json& value) {
  return describe(value);
}

}  // namespace args
}  // namespace tarvex::framework
