// Shared by the benchmarks: percentiles and the median of one run, a figure's min / median / max
// over several runs, the pause that paces calls as a page sends them, paths timed in turn, and the
// machine's load.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvex::bench {

using Clock = std::chrono::steady_clock;

inline double elapsed_us(Clock::time_point since) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

// Value at quantile `q` (0..1) of `values`; sorts them.
inline double quantile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

inline double median(std::vector<double> values) {
  return quantile(values, 0.5);
}

// A page's calls come one at a time with the program idle in between, so every paced call meets
// sleeping threads and pays their wake-up, as a user's call does.
inline void pause_before_call(std::chrono::microseconds pause) {
  std::this_thread::sleep_for(pause);
}

// Each of `n` calls of `one` timed on its own (us), after `pause` when that is not zero.
template <class F>
std::vector<double> time_calls(int n, std::chrono::microseconds pause, F&& one) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (pause.count() > 0) pause_before_call(pause);
    const auto t0 = Clock::now();
    one();
    us.push_back(elapsed_us(t0));
  }
  return us;
}

// `n` calls of each path, taken in turn (one of each, then the next round) and each timed on its
// own after `pause`, so a change in the machine's load meets every path alike: what a path is
// compared with in the same run is measured under the same conditions. Microseconds, per path.
inline std::vector<std::vector<double>> time_in_turn(
    int n, std::chrono::microseconds pause, const std::vector<std::function<void()>>& paths) {
  std::vector<std::vector<double>> us(paths.size());
  for (auto& one : us) one.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (std::size_t p = 0; p < paths.size(); ++p) {
      if (pause.count() > 0) pause_before_call(pause);
      const auto t0 = Clock::now();
      paths[p]();
      us[p].push_back(elapsed_us(t0));
    }
  }
  return us;
}

// The load averages as /proc/loadavg gives them (1, 5, 15 minutes).
inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Collects one value per run for each named figure, then prints min / median / max, with the
// goal (a bound the median must stay under) where the figure has one.
class RunTable {
 public:
  void add(const std::string& figure, double value, double goal = 0) {
    for (auto& row : rows_) {
      if (row.figure == figure) {
        row.values.push_back(value);
        return;
      }
    }
    rows_.push_back(Row{figure, {value}, goal});
  }

  // The median of a figure's values so far; 0 for a figure never added.
  double median_of(const std::string& figure) const {
    for (const auto& row : rows_)
      if (row.figure == figure) return median(row.values);
    return 0;
  }

  // True when every figure with a goal has its median under it.
  bool print(const char* unit) const {
    bool met = true;
    std::size_t width = 0;
    for (const auto& row : rows_) width = std::max(width, row.figure.size());
    std::printf("%-*s %10s %10s %10s   (%s; %zu runs)\n", int(width), "figure", "min", "median",
                "max", unit, rows_.empty() ? 0 : rows_.front().values.size());
    for (const auto& row : rows_) {
      auto v = row.values;
      std::sort(v.begin(), v.end());
      const double median = v[v.size() / 2];
      std::printf("%-*s %10.2f %10.2f %10.2f", int(width), row.figure.c_str(), v.front(), median,
                  v.back());
      if (row.goal > 0) {
        const bool ok = median < row.goal;
        met = met && ok;
        std::printf("   goal < %.2f: %s", row.goal, ok ? "met" : "MISSED");
      }
      std::printf("\n");
    }
    return met;
  }

 private:
  struct Row {
    std::string figure;
    std::vector<double> values;
    double goal;
  };
  std::vector<Row> rows_;
};

}  // namespace tarvex::bench
