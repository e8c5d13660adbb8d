// Measures the embedded pages: lookup plus decompression of the entry page and of the largest
// script, the page server's answer for the entry page, and the size of the executables.
// Goal: the entry page served from memory in under 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/embedded_assets.hpp"

namespace tarvex::config {
// Runs each measured path as a closure through median_us and adds every result to a volatile sink,
// so the timed work cannot be dropped as unused. One table serves the whole run: it is queried
// directly for the lookup and decode figures, then given to an EmbeddedAssetSource for the page
// server's figures. Executable sizes are printed last, and a missed goal changes only the printed
// word.
AssetTable ui_asset_table();
}

using namespace tarvex::config;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double median_us(int runs, F&& f) {
  std::vector<double> t;
  t.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // With an even count this is the upper of the two middle values: 2000 runs give index 1000. runs
  // must be at least 1, since an empty vector has no element to return.
  return t[t.size() / 2];
}

void print_size(const char* what, const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload reports a missing file through ec instead of throwing, so an absent
  // executable still gets its line.
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) {
    std::printf("%-34s (not built)\n", what);
  } else {
    std::printf("%-34s %10.2f MB  %s\n", what, size / 1e6, p.string().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  const AssetTable table = ui_asset_table();
  std::uint64_t packed = 0, expanded = 0;
  const AssetEntry* largest_script = nullptr;
  for (const AssetEntry& e : table.entries()) {
    packed += e.length;
    expanded += e.expanded;
    // Compares expanded sizes, not compressed ones; on a tie the first entry stays.
    if (e.key.ends_with(".js") && (!largest_script || e.expanded > largest_script->expanded)) {
      largest_script = &e;
    }
  }
  std::printf(
      "asset table: %zu entries, %zu displacement pairs, %.2f MB compressed, %.2f MB expanded\n",
      table.size(), table.displacements().size(), packed / 1e6, expanded / 1e6);

  volatile std::size_t sink = 0;
  const double lookup =
      median_us(100000, [&] { sink = sink + table.index_of("/index.html").value_or(0); });
  std::printf("%-34s %10.3f us\n", "lookup /index.html (no decode)", lookup);

  const auto measure = [&](const char* label, std::string_view key, int runs) {
    const auto index = table.index_of(key);
    // Stops before the timed closure, which calls value() on the lookup's result.
    if (!index) {
      std::printf("%s: %.*s missing\n", label, int(key.size()), key.data());
      return;
    }
    const AssetEntry& e = table.entries()[*index];
    const double us = median_us(runs, [&] { sink = sink + table.get(key).value()->size(); });
    // Bytes per microsecond equal MB/s: 500,000 bytes in 250 us print as 2000 MB/s.
    std::printf("%-34s %10.3f us  %.*s (%u -> %u bytes, %.0f MB/s)\n", label, us, int(key.size()),
                key.data(), e.length, e.expanded, e.expanded / us);
  };
  measure("lookup + decode entry page", "/index.html", 2000);
  // Still null when no key ends in .js.
  if (largest_script) measure("lookup + decode largest script", largest_script->key, 50);

  EmbeddedAssetSource source(table, "default-src 'self'");
  const double served =
      median_us(2000, [&] { sink = sink + (*source.load("index.html"))->body->size(); });
  std::printf("%-34s %10.3f us  (goal: under 1000 us) %s\n", "page server answer, entry page",
              served, served < 1000 ? "met" : "MISSED");
  const double route =
      median_us(2000, [&] { sink = sink + (*source.load("/settings/route"))->body->size(); });
  std::printf("%-34s %10.3f us\n", "route fallback to the entry page", route);

  print_size("this benchmark's executable", std::filesystem::absolute(argv[0]));
  print_size("tarvex_embedded_pages executable", TARVEX_EMBEDDED_PAGES_EXE);
  print_size("tarvex executable", TARVEX_MAIN_EXE);
  return sink == 42 ? 1 : 0;
}
