// The speech folder and what it holds.
#include "parakeet_asr/catalog.hpp"

#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace tarvex::parakeet_asr {

namespace {

// clang-format off
constexpr ModelEntry kCatalog[] = {
    {"tdt-0.6b-v3-q8", "Parakeet TDT 0.6B v3 Q8", "Recommended",
     "Best quality · EN + PT + 25 langs · Q8_0", "~1.2–1.8 GB RAM", "tdt-0.6b-v3-q8_0.gguf", 897, true},
    {"tdt-0.6b-v3-q4", "Parakeet TDT 0.6B v3 Q4", "Less RAM",
     "Same model · smaller Q4_K quant · slight quality tradeoff", "~0.9–1.4 GB RAM", "tdt-0.6b-v3-q4_k.gguf", 644, false},
    {"tdt-ctc-110m-q8", "Parakeet 110M Q8", "Smallest",
     "Fastest · English-focused · lowest footprint", "~300–500 MB RAM", "tdt_ctc-110m-q8_0.gguf", 170, false},
};
// clang-format on

bool regular_file(const fs::path& p) {
  // With an error code the check gives false for an unreadable path instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::span<const ModelEntry> model_catalog() {
  return kCatalog;
}

// Ids must match exactly. The pointer leads into the static catalog, so it stays valid and is not
// the caller's to free.
Result<const ModelEntry*> model_catalog_entry(std::string_view id) {
  for (const auto& row : kCatalog)
    if (row.id == id) return &row;
  return fail("Unknown Parakeet model: " + std::string(id));
}

// For "cuda" the name ends in "-bin-win-cuda-x64.zip".
std::string runtime_archive_name(std::string_view backend) {
  return "parakeet-v" + std::string(kRuntimeVersion) + "-bin-win-" + std::string(backend) +
         "-x64.zip";
}

// Creates the folder as well as naming it, so callers can write there at once; one that already
// exists is no error.
Result<fs::path> parakeet_dir(const framework::AppHandle& app) {
  auto folders = app.platform().folders();
  if (!folders) return fail("app data dir: no known folders on this system");
  auto data = folders->app_data_dir(app.context().identifier);
  if (!data) return fail("app data dir: " + data.error());
  fs::path dir = *data / "parakeet";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create parakeet dir: " + ec.message());
  return dir;
}

fs::path models_dir(const fs::path& folder) {
  return folder / "models";
}

// The version is part of the path, so after a change of kRuntimeVersion a runtime unpacked for
// another version is no longer found.
fs::path runtime_dir(const fs::path& folder, std::string_view backend) {
  return folder / "runtime" / std::string(kRuntimeVersion) / std::string(backend);
}

bool model_installed(const fs::path& folder, const ModelEntry& row) {
  const fs::path file = models_dir(folder) / std::string(row.file);
  std::error_code ec;
  // Size counts too: a file of kInstalledModelBytes or less is not taken as installed. The last
  // test on ec is needed because file_size returns the largest possible number on failure, which
  // would pass the comparison.
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > kInstalledModelBytes && !ec;
}

// Looks in root itself, then one level down, for archives that unpack into a folder of their own;
// deeper folders are not searched. A missing root sets ec, so the loop never runs and the result
// is empty.
std::optional<fs::path> find_runtime_binary(const fs::path& root, std::string_view name) {
  const fs::path direct = root / std::string(name);
  if (regular_file(direct)) return direct;
  std::error_code ec;
  // increment(ec) reports a failure through ec and ends the search, where ++ would throw.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (it->is_directory(ec)) {
      if (regular_file(entry / std::string(name))) return entry / std::string(name);
    } else if (entry.filename() == name) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> runtime_binary_path(const fs::path& folder, std::string_view backend) {
  const fs::path root = runtime_dir(folder, backend);
  // The server wins wherever it is found; the command-line program is only looked for when there
  // is no server.
  if (auto server = find_runtime_binary(root, kServerExe)) return server;
  return find_runtime_binary(root, kCliExe);
}

bool runtime_installed(const fs::path& folder, std::string_view backend) {
  return runtime_binary_path(folder, backend).has_value();
}

// The probe keeps a reference to processes, which must outlive it. Each call runs the tool and
// waits for it to end; a failed spawn or a failing exit code both mean no GPU.
GpuProbe system_gpu_probe(platform::Processes& processes) {
  return [&processes] {
    platform::SpawnOptions options;
    options.program = "nvidia-smi";
    options.args = {"-L"};
    auto child = processes.spawn(options);
    return child && (*child)->wait().success();
  };
}

// The saved backend comes first, then the rest in an order that depends on the GPU. With "cpu"
// saved and a GPU present the result is cpu, cuda, vulkan; with nothing saved and no GPU it is
// vulkan, cuda, cpu.
std::vector<std::string> backend_try_order(const fs::path& folder, const GpuProbe& gpu) {
  std::vector<std::string> order;
  std::ifstream in(folder / "preferred_backend.txt");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    const std::string preferred(base::trim(text.str()));
    // Only a name in kBackends is accepted, so an empty file or unknown text leaves the default
    // order.
    for (auto b : kBackends)
      if (preferred == b) order.push_back(preferred);
  }
  // An empty probe counts as no GPU.
  const bool has_gpu = gpu && gpu();
  const std::vector<std::string_view> rest =
      has_gpu ? std::vector<std::string_view>{"cuda", "vulkan", "cpu"}
              : std::vector<std::string_view>{"vulkan", "cuda", "cpu"};
  // Skips the preferred backend, which is already at the front.
  for (auto b : rest)
    if (std::find(order.begin(), order.end(), b) == order.end()) order.emplace_back(b);
  return order;
}

// The result is dropped: a failed save is not reported to the caller, and the choice is just not
// remembered.
void save_preferred_backend(const fs::path& folder, std::string_view backend) {
  (void)platform::write_file_atomically(folder / "preferred_backend.txt", backend);
}

// Creates the models folder on the way, and fails if it can't. It also runs the GPU probe, so a
// call may have to wait for an outside process.
Result<Json> asr_status(const fs::path& folder, const GpuProbe& gpu) {
  std::error_code ec;
  fs::create_directories(models_dir(folder), ec);
  if (ec) return fail(ec.message());
  const auto order = backend_try_order(folder, gpu);
  Json status = Json::object();
  // Set up front so that the three keys are present, with false and nulls, when no backend has a
  // runtime.
  status["runtimeInstalled"] = false;
  status["runtimeBackend"] = nullptr;
  status["runtimePath"] = nullptr;
  // The first backend in try order with a binary on disk is reported; later ones are not looked
  // at.
  for (const auto& backend : order) {
    if (auto path = runtime_binary_path(folder, backend)) {
      status["runtimeInstalled"] = true;
      status["runtimeBackend"] = backend;
      status["runtimePath"] = path->string();
      break;
    }
  }
  status["backendTryOrder"] = order;
  status["modelsDir"] = models_dir(folder).string();
  Json models = Json::array();
  for (const auto& row : kCatalog) {
    models.push_back(Json{{"id", row.id},
                          {"name", row.name},
                          {"tag", row.tag},
                          {"description", row.description},
                          {"downloadMb", row.download_mb},
                          {"ramHint", row.ram_hint},
                          {"installed", model_installed(folder, row)},
                          {"default", row.is_default}});
  }
  status["models"] = std::move(models);
  // Fixed values: nothing here looks at a running model.
  status["warm"] = false;
  status["warmModelId"] = nullptr;
  return status;
}

}  // namespace tarvex::parakeet_asr
