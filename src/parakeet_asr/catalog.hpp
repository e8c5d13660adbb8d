// The speech folder and what it holds: the fixed model catalogue, the runtimes of the three
// backends, what counts as installed, the backend try order and the status the settings page shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace tarvex::parakeet_asr {

inline constexpr const char* kLogTarget = "tarvex_lib::parakeet_asr";

namespace fs = std::filesystem;

inline constexpr std::string_view kRuntimeVersion = "0.4.0";
inline constexpr std::string_view kServerExe = "parakeet-server.exe";
inline constexpr std::string_view kCliExe = "parakeet-cli.exe";
inline constexpr std::uintmax_t kInstalledModelBytes = 1'000'000;  // a model must be larger

struct ModelEntry {
  std::string_view id, name, tag, description, ram_hint, file;
  std::uint32_t download_mb;
  bool is_default;
};
std::span<const ModelEntry> model_catalog();
// Errors: "Unknown Parakeet model: <id>".
Result<const ModelEntry*> model_catalog_entry(std::string_view id);

inline constexpr std::string_view kBackends[] = {"cpu", "cuda", "vulkan"};
// The archive a backend's runtime comes in, and the CUDA runtime's.
std::string runtime_archive_name(std::string_view backend);
inline constexpr std::string_view kCudartArchive = "cudart-parakeet-bin-win-cuda-x64.zip";

// The speech folder `parakeet` in the application data folder, created with its parents.
// Errors: "app data dir: <e>", "create parakeet dir: <e>".
Result<fs::path> parakeet_dir(const framework::AppHandle& app);
fs::path models_dir(const fs::path& folder);
fs::path runtime_dir(const fs::path& folder, std::string_view backend);

bool model_installed(const fs::path& folder, const ModelEntry& row);
// The file of that name in the root or one folder below it (in listing order); deeper is not
// searched; an unreadable root gives nothing.
std::optional<fs::path> find_runtime_binary(const fs::path& root, std::string_view name);
std::optional<fs::path> runtime_binary_path(const fs::path& folder, std::string_view backend);
bool runtime_installed(const fs::path& folder, std::string_view backend);

// Whether an NVIDIA GPU answers (`nvidia-smi -L` exits 0). Asked again every time.
using GpuProbe = std::function<bool()>;
GpuProbe system_gpu_probe(platform::Processes& processes);

// The preferred backend (preferred_backend.txt, trimmed, exact lower-case word) first, then cuda,
// vulkan, cpu with a GPU, or vulkan, cuda, cpu without; each once.
std::vector<std::string> backend_try_order(const fs::path& folder, const GpuProbe& gpu);
// Written as bare text; errors ignored.
void save_preferred_backend(const fs::path& folder, std::string_view backend);

// AsrStatus: warm false and warmModelId null here; the warm server fills both.
Result<Json> asr_status(const fs::path& folder, const GpuProbe& gpu);

}  // namespace tarvex::parakeet_asr
