// Start-up figures of the real program on the simulated desktop: wall time from process start to
// "Tarvex started successfully", the instructions executed up to the end of set-up (callgrind),
// and the resident memory once idle. Prints the figures beside their goals; asserts nothing.
//
// Usage: bench_startup [runs] (default 10). Needs valgrind for the instruction count.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Scratch {
  fs::path root;
  Scratch() {
    root = fs::temp_directory_path() /
           ("tarvex_startup_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "rt");
    fs::permissions(root / "rt", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<std::string> env() const {
    const fs::path home = root / "home";
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("TARVEX_", 0) != 0) out.push_back(kv);
    }
    out.push_back("TARVEX_ROAMING_DIR=" + (home / "roaming").string());
    out.push_back("TARVEX_LOCAL_DIR=" + (home / "local").string());
    out.push_back("TARVEX_CONFIG_DIR=" + (home / "config").string());
    out.push_back("TARVEX_TEMP_DIR=" + (home / "tmp").string());
    out.push_back("TARVEX_LOG_DIR=" + (home / "logs").string());
    out.push_back("TARVEX_RUNTIME_DIR=" + (root / "rt").string());
    return out;
  }
};

struct Running {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
};

Running launch(const Scratch& box, const std::vector<std::string>& argv) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::exit(2);
  auto env = box.env();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    close(pipefd[0]);
    if (chdir((box.root / "cwd").c_str()) != 0) _exit(127);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

// Reads the child's output until a line holds `text`; false at end of output.
bool wait_for(int fd, const std::string& text) {
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find(text) != std::string::npos) return true;
  }
}

void finish(Running& r) {
  kill(r.pid, SIGTERM);
  int status = 0;
  waitpid(r.pid, &status, 0);
  close(r.out);
}

std::optional<long> resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

// Instructions of every thread until set-up returned, from callgrind's dump at that moment.
std::optional<unsigned long long> startup_instructions(const std::string& exe) {
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) return std::nullopt;
  Scratch box;
  const fs::path out = box.root / "callgrind.out";
  Running r = launch(box, {"valgrind", "--tool=callgrind", "--dump-instr=no",
                           "--collect-systime=no", "--dump-after=tarvex::lib::setup_application*",
                           "--callgrind-out-file=" + out.string() + ".%p", exe});
  const bool started = wait_for(r.out, "Tarvex started successfully");
  // The dump is written as set-up returns; give the file a moment to appear.
  std::optional<unsigned long long> total;
  for (int i = 0; started && i < 200 && !total; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& entry : fs::directory_iterator(box.root)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("callgrind.out", 0) != 0 || name.find(".1") == std::string::npos) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
          total = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
      }
    }
  }
  finish(r);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string exe = TARVEX_MAIN_EXE;

  std::vector<double> wall_ms;
  long idle_kib = 0;
  for (int i = 0; i < runs; ++i) {
    Scratch box;
    const auto t0 = Clock::now();
    Running r = launch(box, {exe});
    if (!wait_for(r.out, "Tarvex started successfully")) {
      std::fprintf(stderr, "the program ended before it started successfully\n");
      finish(r);
      return 1;
    }
    wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (i == 0) {
      // Idle: set-up is done and the one-second microphone grant has run.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      idle_kib = resident_kib(r.pid).value_or(0);
    }
    finish(r);
  }
  std::sort(wall_ms.begin(), wall_ms.end());
  // Wall time depends on how busy the machine is; the load is printed beside it.
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("machine load average (1, 5, 15 min): %s\n",
              load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
  const double median = wall_ms[wall_ms.size() / 2];
  std::printf(
      "start to \"Tarvex started successfully\": median %.1f ms, min %.1f ms, max %.1f ms over %d "
      "runs (goal < 150 ms)\n",
      median, wall_ms.front(), wall_ms.back(), runs);
  std::printf("resident memory once idle: %.1f MiB (goal < 40 MiB)\n", idle_kib / 1024.0);
  if (auto instructions = startup_instructions(exe)) {
    std::printf("instructions until set-up returned (callgrind, all threads): %llu\n",
                *instructions);
  } else {
    std::printf("instructions: not measured (valgrind missing or no dump)\n");
  }
  return 0;
}
