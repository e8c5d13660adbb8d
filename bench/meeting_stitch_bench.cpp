// Stitching an hour of meeting chunks (60 one-minute 48 kHz stereo files) into meeting.wav,
// beside sox concatenating the same files in the same run. Each stitch runs in a process of its
// own, started by this one, so both are timed from the outside alike (start to exit) and their
// peak resident memory comes from the system's account of that process. Runs are paced: a user
// stops a meeting now and then, never back to back. Goals: our median no slower than sox's, and
// the same peak memory for an hour as for six minutes (constant memory).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "meeting_recorder/meeting_files.hpp"
#include "meeting_recorder/stitch.hpp"

namespace fs = std::filesystem;
using namespace tarvex;
using namespace tarvex::meeting_recorder;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChunks = 60;
constexpr int kRuns = 5;

struct Measured {
  double ms = 0;
  double peak_mb = 0;
  bool ok = false;
};

// Runs `child` in a new process and measures it from fork to exit.
template <class F>
Measured in_child(F&& child) {
  const auto t0 = bench::Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return Measured{bench::elapsed_us(t0) / 1000.0, usage.ru_maxrss / 1024.0,
                  WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Measured ours(const fs::path& folder, std::uint32_t chunks) {
  return in_child([&] { return stitch_meeting(folder, chunks).has_value(); });
}

Measured sox(const fs::path& folder, std::uint32_t chunks, const fs::path& out) {
  return in_child([&] {
    std::vector<std::string> args{"sox"};
    for (std::uint32_t i = 0; i < chunks; ++i)
      args.push_back((folder / chunk_file_name(i)).string());
    args.push_back(out.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("sox", argv.data());
    return false;
  });
}

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("tarvex-stitch-bench-" + std::to_string(getpid()));
  const fs::path hour = root / "hour", six = root / "six";
  fs::create_directories(hour);
  fs::create_directories(six);
  std::printf("writing %u one-minute chunks (%.0f MB)...\n", kChunks,
              kChunks * 60.0 * kRate * 4 / 1e6);
  std::vector<std::int16_t> minute(static_cast<std::size_t>(kRate) * 60 * 2);
  for (std::uint32_t c = 0; c < kChunks; ++c) {
    for (std::size_t f = 0; f < minute.size() / 2; ++f) {
      const double t = static_cast<double>(f) / kRate;
      minute[2 * f] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * t));
      minute[2 * f + 1] =
          static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 880 * t + c));
    }
    if (!write_wav_i16(hour / chunk_file_name(c), minute, kRate, 2)) return 1;
    if (c < 6) fs::copy_file(hour / chunk_file_name(c), six / chunk_file_name(c));
  }
  // The children start as copies of this process: nothing of the chunks' making may stay in it.
  std::vector<std::int16_t>().swap(minute);
  std::printf("load %s\n", bench::machine_load().c_str());

  bench::RunTable time, memory;
  bool all_ok = true;
  for (int run = 0; run < kRuns; ++run) {
    bench::pause_before_call(std::chrono::seconds(2));
    const Measured a = ours(hour, kChunks);
    bench::pause_before_call(std::chrono::seconds(2));
    const Measured b = sox(hour, kChunks, root / "sox.wav");
    bench::pause_before_call(std::chrono::seconds(1));
    const Measured c = ours(six, 6);
    all_ok = all_ok && a.ok && b.ok && c.ok;
    time.add("stitch 1 h, ours (ms)", a.ms);
    time.add("sox concatenation 1 h (ms)", b.ms);
    time.add("ours / sox", a.ms / b.ms, 1.0);
    memory.add("peak RSS 1 h, ours (MB)", a.peak_mb);
    memory.add("peak RSS 6 min, ours (MB)", c.peak_mb);
    memory.add("peak RSS 1 h, sox (MB)", b.peak_mb);
    memory.add("ours: 1 h / 6 min peak", a.peak_mb / c.peak_mb, 1.05);
  }
  const bool same = fs::file_size(hour / "meeting.wav") == fs::file_size(root / "sox.wav");
  std::printf("\n");
  const bool fast = time.print("wall time from start to exit");
  std::printf("\n");
  const bool flat = memory.print("peak resident memory of the stitching process");
  std::printf("\noutputs %s in size (%ju bytes); every run %s\n", same ? "agree" : "DIFFER",
              static_cast<std::uintmax_t>(fs::file_size(hour / "meeting.wav")),
              all_ok ? "succeeded" : "had a FAILURE");
  std::error_code ec;
  fs::remove_all(root, ec);
  return fast && flat && same && all_ok ? 0 : 1;
}
