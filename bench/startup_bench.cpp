// Start-up figures of the real program on the simulated desktop: wall time from process start to
// "Tarvex started successfully" for a normal and a --silent start, every process the program
// starts (its guard processes too, counted by tracing forks), the wake-ups (context switches)
// and CPU ticks of its threads over 10 s of idle, by thread name, the instructions executed up to
// the end of set-up (callgrind), and the memory and wake-ups once idle of the main process and of
// every process it started (the agent server among them). Prints the figures beside their goals;
// asserts nothing.
//
// Usage: bench_startup [runs] [idle runs] (default 10 and 5). Needs valgrind for the instruction
// count.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.hpp"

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

// With `traced`, the child stops at its exec for this process to trace it.
Running launch(const Scratch& box, const std::vector<std::string>& argv, bool traced = false) {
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
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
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

// Reads the child's output until a line holds `text`; false at end of output or, with a time
// limit, once it has passed.
bool wait_for(int fd, const std::string& text,
              std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const auto until = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
  std::string seen;
  char buf[4096];
  for (;;) {
    if (limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    }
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

// A "Key:   N kB" line of one of a process's /proc files.
std::optional<long> kib_line(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return std::nullopt;
}

std::optional<long> resident_kib(pid_t pid) {
  return kib_line(pid, "status", "VmRSS:");
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every process (not thread) the program and its descendants start, by tracing their forks, from
// the exec until `settle` after "Tarvex started successfully"; each with what it ran.
struct Started {
  int processes = 0;
  std::map<std::string, int> by_program;
};
std::optional<Started> count_started(const std::string& exe, const std::vector<std::string>& args,
                                     std::chrono::seconds settle) {
  Scratch box;
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  Running r = launch(box, argv, /*traced=*/true);
  int status = 0;
  if (waitpid(r.pid, &status, 0) != r.pid || !WIFSTOPPED(status)) return std::nullopt;
  ptrace(PTRACE_SETOPTIONS, r.pid, nullptr,
         PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
             PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, r.pid, nullptr, nullptr);
  fcntl(r.out, F_SETFL, O_NONBLOCK);

  Started started;
  std::set<pid_t> processes;
  std::string seen;
  std::optional<Clock::time_point> done_at;
  bool main_alive = true;
  while (main_alive) {
    char buf[4096];
    for (ssize_t n; (n = read(r.out, buf, sizeof buf)) > 0;) seen.append(buf, std::size_t(n));
    if (!done_at && seen.find("Tarvex started successfully") != std::string::npos)
      done_at = Clock::now();
    if (done_at && Clock::now() - *done_at > settle) break;
    const pid_t pid = waitpid(-1, &status, __WALL | WNOHANG);
    if (pid <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == r.pid) main_alive = false;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    int deliver = 0;
    if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
      // A clone that shares the thread group is a thread, not a process.
      const bool thread =
          event == PTRACE_EVENT_CLONE &&
          read_text("/proc/" + std::to_string(child) + "/status")
                  .find("Tgid:\t" + std::to_string(child) + "\n") == std::string::npos;
      if (!thread) processes.insert(pid_t(child));
    } else if (event == PTRACE_EVENT_EXEC) {
      if (pid != r.pid) {
        std::error_code ec;
        auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        ++started.by_program[ec ? "?" : program.filename().string()];
      }
    } else if (event == 0 && WSTOPSIG(status) != SIGSTOP && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);  // a real signal: pass it on
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  started.processes = static_cast<int>(processes.size());
  // Forked but never exec'd: copies of the program itself (guards, spawner helpers).
  int execs = 0;
  for (const auto& [name, n] : started.by_program) execs += n;
  if (started.processes > execs)
    started.by_program["(fork without exec)"] = started.processes - execs;
  kill(r.pid, SIGKILL);  // the tracer's exit-kill takes the traced descendants with it
  while (waitpid(-1, &status, __WALL) > 0) {
  }
  close(r.out);
  if (!done_at) return std::nullopt;
  return started;
}

// CPU ticks (user + system) and context switches (voluntary + not: each is a wake-up) of one
// thread, with its name; the main thread is told apart from others of the program's own name.
struct ThreadUse {
  std::string name;
  long long ticks = 0;
  long long switches = 0;
};
std::map<std::string, ThreadUse> thread_use(pid_t pid) {
  std::map<std::string, ThreadUse> by_tid;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return by_tid;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = tasks + "/" + e->d_name;
    const std::string stat = read_text(base + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    ThreadUse use;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) use.ticks += std::atoll(field.c_str());  // utime, stime
    }
    std::istringstream status(read_text(base + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) {
        use.name = line.substr(line.find_first_not_of(" \t", 5));
      } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                 line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        use.switches += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
    if (std::to_string(pid) == e->d_name)
      use.name = "main";
    else if (use.name == "tarvex")
      use.name = "(unnamed)";
    by_tid[e->d_name] = use;
  }
  closedir(dir);
  return by_tid;
}

// The proportional share of memory (shared pages split among their users), so processes that
// map the same libraries add up to what the machine really gives them.
std::optional<long> proportional_kib(pid_t pid) {
  return kib_line(pid, "smaps_rollup", "Pss:");
}

// `root` and every process below it, found through the parents /proc names.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  DIR* dir = opendir("/proc");
  if (!dir) return {root};
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string stat = read_text(std::string("/proc/") + e->d_name + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children.emplace(parent, pid_t(std::atoi(e->d_name)));
  }
  closedir(dir);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// What a process is called in the tables: the main process, or what a child runs (the agent
// server runs as "mastra-sidecar"; guard processes are copies of the program).
std::string process_name(pid_t pid, pid_t main_pid) {
  if (pid == main_pid) return "tarvex (main)";
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? "?" : exe.filename().string();
}

// One process's share of an idle stretch.
struct ProcessUse {
  std::string name;
  long resident_kib = 0;
  long proportional_kib = 0;
  long long wakes = 0;
  int threads = 0;
};

// What 10 s of idle cost: per thread name of the main process (with how many threads carry it),
// per process the program started, and in all.
struct IdleUse {
  std::map<std::string, std::pair<int, long long>> wakes_by_name;
  long long wakes = 0;
  long long ticks = 0;
  int threads = 0;
  long resident_kib = 0;
  std::vector<ProcessUse> processes;  // the main process first
  long long all_wakes = 0;
  long all_resident_kib = 0;
  long all_proportional_kib = 0;
};
IdleUse idle_use(pid_t pid) {
  IdleUse idle;
  // Set-up is done and the one-second microphone grant has run; then ten seconds in which
  // nothing asks anything of the program.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  idle.resident_kib = resident_kib(pid).value_or(0);
  const std::vector<pid_t> tree = process_tree(pid);
  std::vector<std::map<std::string, ThreadUse>> before;
  for (pid_t p : tree) before.push_back(thread_use(p));
  std::this_thread::sleep_for(std::chrono::seconds(10));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    ProcessUse use;
    use.name = process_name(tree[i], pid);
    use.resident_kib = resident_kib(tree[i]).value_or(0);
    use.proportional_kib = proportional_kib(tree[i]).value_or(0);
    for (const auto& [tid, after] : thread_use(tree[i])) {
      auto was = before[i].find(tid);
      const long long wakes = after.switches - (was == before[i].end() ? 0 : was->second.switches);
      use.wakes += wakes;
      ++use.threads;
      if (tree[i] != pid) continue;
      idle.ticks += after.ticks - (was == before[i].end() ? 0 : was->second.ticks);
      auto& [count, sum] = idle.wakes_by_name[after.name];
      ++count;
      sum += wakes;
      idle.wakes += wakes;
      ++idle.threads;
    }
    idle.all_wakes += use.wakes;
    idle.all_resident_kib += use.resident_kib;
    idle.all_proportional_kib += use.proportional_kib;
    idle.processes.push_back(std::move(use));
  }
  return idle;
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
  const int idle_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string exe = TARVEX_MAIN_EXE;

  struct Start {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> wall_ms;
  };
  std::vector<Start> starts{{"normal start", {}, {}}, {"--silent start", {"--silent"}, {}}};
  std::vector<IdleUse> idles;
  for (int i = 0; i < std::max(runs, idle_runs); ++i) {
    for (Start& start : starts) {
      const bool timed = i < runs;
      const bool idle = i < idle_runs && start.args.empty();
      if (!timed && !idle) continue;
      Scratch box;
      std::vector<std::string> argv{exe};
      argv.insert(argv.end(), start.args.begin(), start.args.end());
      const auto t0 = Clock::now();
      Running r = launch(box, argv);
      if (!wait_for(r.out, "Tarvex started successfully")) {
        std::fprintf(stderr, "the program ended before it started successfully (%s)\n", start.name);
        finish(r);
        return 1;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (timed) start.wall_ms.push_back(ms);
      // Idle begins once the agent server, started beside the program, has finished loading.
      if (idle && !wait_for(r.out, "Agent server listening on", std::chrono::seconds(60)))
        std::fprintf(stderr, "the agent server did not say it listens within 60 s\n");
      if (idle) idles.push_back(idle_use(r.pid));
      finish(r);
    }
  }
  std::printf("machine load average (1, 5, 15 min): %s\n", tarvex::bench::machine_load().c_str());
  for (Start& start : starts) {
    auto& ms = start.wall_ms;
    std::sort(ms.begin(), ms.end());
    std::printf(
        "%-15s start to \"Tarvex started successfully\": min %.1f ms, median %.1f ms, max %.1f "
        "ms over %d runs (goal < 150 ms)\n",
        start.name, ms.front(), ms[ms.size() / 2], ms.back(), runs);
  }
  std::printf("resident memory once idle: %.1f MiB (goal < 40 MiB)\n",
              idles.front().resident_kib / 1024.0);
  // What idle must cost: the program's own timers over 10 s, the 500 ms full-screen watcher and
  // the 8 s monitor watchdog, each firing once on the timer thread; the watcher's look finds
  // nothing to do there, the watchdog's check wakes the main loop once more.
  constexpr double kWatcherFirings = 10.0 / 0.5, kWatchdogFirings = 10.0 / 8;
  constexpr double kExpected = kWatcherFirings + 2 * kWatchdogFirings;
  std::printf(
      "idle for 10 s, wake-ups by thread (%d threads); expected: timer %.2f (%.0f watcher "
      "looks, %.2f watchdog firings), main %.2f (watchdog checks), others 0; all %.2f\n",
      idles.front().threads, kWatcherFirings + kWatchdogFirings, kWatcherFirings, kWatchdogFirings,
      kWatchdogFirings, kExpected);
  tarvex::bench::RunTable idle_table;
  std::map<std::string, int> threads_by_name;  // the most threads of a name in any run
  for (const IdleUse& idle : idles)
    for (const auto& [name, use] : idle.wakes_by_name)
      threads_by_name[name] = std::max(threads_by_name[name], use.first);
  for (const IdleUse& idle : idles) {
    for (const auto& [name, count] : threads_by_name) {
      auto it = idle.wakes_by_name.find(name);
      const long long wakes = it == idle.wakes_by_name.end() ? 0 : it->second.second;
      idle_table.add(name + " x" + std::to_string(count), double(wakes));
    }
    // About 2.5 a second: the firings plus one wake-up each where the work is another thread's.
    idle_table.add("all threads", double(idle.wakes), 25);
    idle_table.add("all threads, CPU ticks", double(idle.ticks));
  }
  idle_table.print("wake-ups over 10 s of idle");

  // The whole program: the main process and every process it started, alive once idle.
  tarvex::bench::RunTable whole;
  for (const IdleUse& idle : idles) {
    std::map<std::string, ProcessUse> by_name;  // processes of one program added up
    for (const ProcessUse& p : idle.processes) {
      ProcessUse& sum = by_name[p.name];
      sum.resident_kib += p.resident_kib;
      sum.proportional_kib += p.proportional_kib;
      sum.wakes += p.wakes;
      sum.threads += p.threads;
    }
    for (const auto& [name, p] : by_name) {
      whole.add(name + ", resident MiB", p.resident_kib / 1024.0);
      whole.add(name + ", proportional MiB", p.proportional_kib / 1024.0);
      whole.add(name + ", wake-ups over 10 s", double(p.wakes));
    }
    whole.add("all processes, resident MiB", idle.all_resident_kib / 1024.0, 40);
    whole.add("all processes, proportional MiB", idle.all_proportional_kib / 1024.0, 40);
    whole.add("all processes, wake-ups over 10 s", double(idle.all_wakes), 25);
    whole.add("processes", double(idle.processes.size()));
  }
  std::printf("processes alive once idle (first run):");
  for (const ProcessUse& p : idles.front().processes)
    std::printf(" %s (%d threads);", p.name.c_str(), p.threads);
  std::printf("\n");
  whole.print("the whole program once idle, 10 s");
  for (Start& start : starts) {
    if (auto started = count_started(exe, start.args, std::chrono::seconds(3))) {
      std::printf("%-15s processes started until 3 s after start-up: %d", start.name,
                  started->processes);
      const char* sep = " (";
      for (const auto& [program, n] : started->by_program) {
        std::printf("%s%s x%d", sep, program.c_str(), n);
        sep = ", ";
      }
      std::printf("%s\n", started->by_program.empty() ? "" : ")");
    } else {
      std::printf("%-15s processes started: not measured (tracing failed)\n", start.name);
    }
  }
  if (auto instructions = startup_instructions(exe)) {
    std::printf("instructions until set-up returned (callgrind, all threads): %llu\n",
                *instructions);
  } else {
    std::printf("instructions: not measured (valgrind missing or no dump)\n");
  }
  return 0;
}
