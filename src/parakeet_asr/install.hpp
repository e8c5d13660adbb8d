// Fetching the speech programs and models into the speech folder: streamed downloads with progress
// events, each checked against a pinned SHA-256 before it is used, and runtime archives extracted
// into a staging folder whose every entry is checked, then moved into place.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "parakeet_asr/catalog.hpp"

namespace tarvex::parakeet_asr {

// Where files come from and the digest each must have (file name -> lower-case SHA-256 hex). A
// file without a digest is never downloaded.
struct AsrSources {
  std::string model_base;    // a model's address: <base>/<model file>
  std::string runtime_base;  // an archive's address: <base>/v0.4.0/<archive>
  std::map<std::string, std::string> sha256;
  Duration connect_timeout = std::chrono::seconds(15);
  Duration stall_timeout = std::chrono::seconds(30);  // no byte for this long ends a download
};
// {"modelBase", "runtimeBase", "sha256": {file: digest}}, from the JSON file
// TARVEX_PARAKEET_SOURCES names, else parakeet-sources.json in the resources folder; nothing
// configured gives empty bases, and every download then fails with a clear text.
AsrSources load_sources(const framework::AppHandle& app);
Result<AsrSources> parse_sources(const Json& record);

// What downloads need: the application (progress events, time), the sources, and a flag that
// ends every download at exit.
struct Fetcher {
  framework::AppHandle app;
  AsrSources sources;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Streams `url` into `destination` with "parakeet-download-progress" events for `id`, and checks
// the SHA-256 pinned for `file_name`; a mismatch deletes the file. Only https, or http to this
// machine. Errors: "download failed: <e>", "download HTTP <code> <reason>", "create file: <e>",
// "download stream: <e>", "write download: <e>", "no pinned SHA-256 for <file>", "checksum
// mismatch for <file>: ...".
Result<> download_with_progress(const Fetcher& fetcher, const std::string& id,
                                const std::string& url, const fs::path& destination,
                                const std::string& file_name);

// The model file, downloaded (to downloads/<file>.partial, then renamed) when not installed.
// One download per destination at a time: a second caller waits and then finds it installed.
Result<fs::path> ensure_model_downloaded(const Fetcher& fetcher, const fs::path& folder,
                                         std::string_view model_id);

// Downloads, checks and extracts a backend's runtime (and, for cuda, the CUDA runtime, best
// effort). Errors include "backend <b> not available to download on this host" and "extracted <b>
// runtime but binaries were missing".
Result<> install_runtime(const Fetcher& fetcher, const fs::path& folder, std::string_view backend,
                         const GpuProbe& gpu);

// Extracts every entry into a staging folder beside `destination`, then moves it into place
// (`merge`: its entries join an existing destination). An entry that is absolute, has a drive
// letter, a backslash or a ".." part, or is a link, fails the whole extraction and nothing is
// moved. Errors: "open zip: <e>", "read zip: <e>", "extract zip: <e>".
Result<> extract_runtime_zip(const fs::path& archive, const fs::path& destination,
                             bool merge = false);

// The file's SHA-256 as lower-case hex.
Result<std::string> sha256_of_file(const fs::path& file);

}  // namespace tarvex::parakeet_asr
