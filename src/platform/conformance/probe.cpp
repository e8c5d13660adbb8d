// A small program the process suites start, the same on every system:
//   probe print A B...   each word on its own line of standard output, then "err" on standard
//                        error
//   probe exit N         ends with code N
//   probe env NAME       the variable's value, or "<unset>"
//   probe cwd            the working folder
//   probe sleep          sleeps a minute
//   probe parent         starts "probe sleep" and prints its pid, then sleeps a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  using namespace tarvex::platform;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "print") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    std::fflush(stdout);
    std::fprintf(stderr, "err");
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "env" && argc > 2) {
    const char* v = std::getenv(argv[2]);
    std::printf("%s\n", v ? v : "<unset>");
    return 0;
  }
  if (mode == "cwd") {
    std::printf("%s\n", std::filesystem::current_path().string().c_str());
    return 0;
  }
  if (mode == "parent") {
    auto self = current_executable();
    if (!self) return 2;
    auto child = spawn(SpawnOptions{.program = *self, .args = {"sleep"}});
    if (!child) return 3;
    std::printf("%lld\n", static_cast<long long>((*child)->pid()));
    std::fflush(stdout);
  }
  if (mode == "sleep" || mode == "parent") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  return 64;
}
