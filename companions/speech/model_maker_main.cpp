// Writes a stand-in speech model file: `speech-model-maker <out> <size> [settings JSON]`.
#include <fstream>
#include <iostream>

#include "standin_model.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: speech-model-maker <out> <size> [settings JSON]\n";
    return 2;
  }
  // With exceptions off, malformed text parses to a discarded value, which is not an object
  // either, so the one check below refuses both broken JSON and other types such as `[1]`.
  auto settings = nlohmann::json::parse(argc > 3 ? argv[3] : "{}", nullptr, false);
  if (!settings.is_object()) {
    std::cerr << "speech-model-maker: settings must be a JSON object\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << speech::model_file_bytes(settings, std::stoull(argv[2]));
  return out.good() ? 0 : 1;
}
