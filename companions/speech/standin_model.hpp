// The stand-in speech model file: a header line, one line of JSON settings, then padding up to the
// size a real model has. The settings name the recogniser's own model files and can script the
// behaviours tests need of a speech server (slow start, no start, failures, answer forms).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace speech {

inline constexpr std::string_view kModelMagic = "TARVEX-SPEECH-STANDIN 1";

struct StandinModel {
  std::filesystem::path acoustic = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::filesystem::path language_model = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
  std::filesystem::path dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  // Scripted behaviours. Server: a pause before listening, never listening, exiting at once with
  // a code, an HTTP status other than 200, the answer's form ("json": {"text"}, "string": a bare
  // JSON string, "plain": the text with blanks around it).
  int listen_delay_ms = 0;
  bool never_listen = false;
  std::optional<int> exit_at_start;
  int status = 200;
  std::string answer = "json";
  // Command line: "json" ({"text"}), "progress" (progress lines, then the text), "empty".
  std::string cli_output = "json";
  int cli_exit_code = 0;
  std::string cli_stderr;
  // Both: a fixed transcript instead of recognition; "env" answers what the process was given
  // ("device=<PARAKEET_DEVICE or unset>").
  std::optional<std::string> text;
};

// Reads only the first two lines; a file that is not ours, or bad settings, is an error text.
std::expected<StandinModel, std::string> load_model(const std::filesystem::path& file);

// The bytes of a model file with these settings, padded with zeros to `size` bytes (at least the
// two lines).
std::string model_file_bytes(const nlohmann::json& settings, std::uintmax_t size);

}  // namespace speech
