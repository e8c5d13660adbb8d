// The bytes a later start and the first instance exchange, the same over every back-end's
// channel: the later start sends a 4-byte big-endian length and its message as JSON; the first
// confirms with one byte 1, then a 4-byte length and its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outside_json.hpp"
#include "platform/single_instance.hpp"

namespace tarvex::platform::instance_wire {

inline std::uint32_t size_of(const std::string& header) {
  auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(header[i])}; };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

inline std::string length_prefix(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The framed message; none when it is larger than the first instance accepts.
inline std::optional<std::string> frame_message(const InstanceMessage& m) {
  Json j = {{"args", m.args}, {"cwd", m.cwd}};
  // Arguments are bytes, not always UTF-8: replace what JSON cannot carry instead of throwing.
  std::string body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (body.size() > kMaxInstanceMessageBytes) return std::nullopt;
  std::string out = length_prefix(static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

inline std::optional<InstanceMessage> decode(const std::string& text) {
  auto parsed = parse_outside_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return std::nullopt;
  InstanceMessage m;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    m.args.push_back(a.get<std::string>());
  }
  m.cwd = cwd->get<std::string>();
  return m;
}

// The confirmation and the answer, cut to the largest answer a start reads.
inline std::string frame_answer(std::string text) {
  if (text.size() > kMaxInstanceAnswerBytes) text.resize(kMaxInstanceAnswerBytes);
  std::string out(1, '\x01');
  out.append(length_prefix(static_cast<std::uint32_t>(text.size())));
  out.append(text);
  return out;
}

// A plain folder or pipe name out of an application identifier.
inline std::string channel_name(const std::string& identifier) {
  std::string out;
  for (char c : identifier) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  return out;
}

}  // namespace tarvex::platform::instance_wire
