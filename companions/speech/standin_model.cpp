// The stand-in speech model file.
#include "standin_model.hpp"

#include <fstream>

namespace speech {

// Failures come back as error text, JSON type errors included. Padding after the second newline is
// never parsed.
std::expected<StandinModel, std::string> load_model(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open model " + file.string());
  std::string magic, settings;
  if (!std::getline(in, magic) || magic != kModelMagic || !std::getline(in, settings))
    return std::unexpected("not a stand-in speech model: " + file.string());
  // With exceptions off, malformed JSON yields a discarded value, which fails the object check
  // below.
  auto j = nlohmann::json::parse(settings, nullptr, false);
  if (!j.is_object()) return std::unexpected("bad model settings in " + file.string());
  StandinModel m;
  try {
    // An absent key keeps the struct's default path; a present key of the wrong type, null
    // included, throws into the catch.
    if (j.contains("acoustic")) m.acoustic = j.at("acoustic").get<std::string>();
    if (j.contains("languageModel")) m.language_model = j.at("languageModel").get<std::string>();
    if (j.contains("dictionary")) m.dictionary = j.at("dictionary").get<std::string>();
    // The fallbacks given to value() replace the struct's initialisers, so a changed default must
    // be changed in both places.
    m.listen_delay_ms = j.value("listenDelayMs", 0);
    m.never_listen = j.value("neverListen", false);
    if (j.contains("exitAtStart")) m.exit_at_start = j.at("exitAtStart").get<int>();
    m.status = j.value("status", 200);
    m.answer = j.value("answer", std::string("json"));
    m.cli_output = j.value("cliOutput", std::string("json"));
    m.cli_exit_code = j.value("cliExitCode", 0);
    m.cli_stderr = j.value("cliStderr", std::string());
    if (j.contains("text")) m.text = j.at("text").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("bad model settings: ") + e.what());
  }
  return m;
}

std::string model_file_bytes(const nlohmann::json& settings, std::uintmax_t size) {
  std::string bytes(kModelMagic);
  bytes += '\n';
  // dump() without an indent escapes newlines inside strings, so the settings stay on the one line
  // load_model reads.
  bytes += settings.dump();
  bytes += '\n';
  // Only ever grows: settings {} make 27 bytes, so size 100 adds 73 zeros and size 10 changes
  // nothing.
  if (bytes.size() < size) bytes.resize(size, '\0');
  return bytes;
}

}  // namespace speech
