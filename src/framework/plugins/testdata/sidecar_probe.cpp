// A stand-in sidecar for the shell tests: prints its arguments and one variable, or waits to be
// killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  const char* value = std::getenv("TARVEX_PROBE_VALUE");
  std::printf("env=%s\n", value ? value : "");
  for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
  std::fprintf(stderr, "to stderr\n");
  std::fflush(stdout);
  std::fflush(stderr);
  if (argc > 1 && std::strcmp(argv[1], "hang") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::printf("last line without end");
  return 3;
}
