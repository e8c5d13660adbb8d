// Stand-in of the speech command-line tool: `transcribe --model <file> --input <wav> --json`
// prints {"text"} and exits 0; failures exit non-zero with a reason on standard error.
#include <fstream>
#include <iostream>
#include <sstream>

#include "transcript.hpp"

namespace {

// Returns the exit code so that main can write `return usage(...)`. A bad command line gives 2,
// while files that cannot be loaded and audio that cannot be transcribed give 1.
int usage(const std::string& why) {
  std::cerr << "parakeet-cli: " << why
            << "\nusage: parakeet-cli transcribe --model <file> --input <wav> --json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "transcribe") return usage("expected transcribe");
  std::string model_path, input;
  bool json = false;
  // An option given twice keeps its last value. `--model` or `--input` as the very last argument
  // has no value to take, so it falls through to the unknown option answer.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if ((a == "--model" || a == "--input") && i + 1 < argc) {
      (a == "--model" ? model_path : input) = argv[++i];
    } else {
      return usage("unknown option " + a);
    }
  }
  if (model_path.empty() || input.empty()) return usage("--model and --input are required");

  auto model = speech::load_model(model_path);
  if (!model) {
    std::cerr << "parakeet-cli: " << model.error() << std::endl;
    return 1;
  }
  // Tested before the input is opened, so a scripted failure comes out the same even when the WAV
  // cannot be read.
  if (model->cli_exit_code != 0) {
    std::cerr << model->cli_stderr;
    std::cout << "partial output" << std::endl;
    return model->cli_exit_code;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "parakeet-cli: cannot read " << input << std::endl;
    return 1;
  }
  std::ostringstream wav;
  wav << in.rdbuf();
  auto loaded = speech::recognizer_for(*model);
  if (!loaded) {
    std::cerr << "parakeet-cli: " << loaded.error() << std::endl;
    return 1;
  }
  auto recognizer = std::move(*loaded);
  auto text = speech::transcript_for(*model, recognizer.get(), wav.str());
  if (!text) {
    std::cerr << "parakeet-cli: " << text.error() << std::endl;
    return 1;
  }
  // The scripted output forms come after the transcription, so audio that fails to transcribe
  // still exits 1. "progress" is tested ahead of `--json` and therefore wins over it.
  if (model->cli_output == "empty") return 0;
  if (model->cli_output == "progress") {
    std::cout << "loading model...\n\ndecoding 100%\n" << *text << "\n\n";
  } else if (json) {
    std::cout << nlohmann::json{{"text", *text}}.dump() << "\n";
  } else {
    std::cout << *text << "\n";
  }
  return 0;
}
