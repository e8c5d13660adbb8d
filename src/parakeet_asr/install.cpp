// Fetching the speech programs and models into the speech folder.
#include "parakeet_asr/install.hpp"

#include <fstream>
#include <sstream>

#include "base/outside_json.hpp"
#include "framework/log.hpp"
#include "framework/plugins/verified_download.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::parakeet_asr {

namespace {

// Models and runtimes share this one event. A listener tells them apart by `id`, which is a model
// id, `runtime-<backend>` or `runtime-cudart`.
constexpr const char* kProgressEvent = "parakeet-download-progress";

// The phases sent from here are "download", "extract" and "done". An unknown total or percent goes
// out as null rather than 0, so a page can tell "not known" from "nothing yet".
void emit_progress(const framework::AppHandle& app, const std::string& id, std::string_view phase,
                   std::uint64_t downloaded, std::optional<std::uint64_t> total,
                   std::optional<float> percent) {
  // JSON has no NaN or infinity, hence the `isfinite` test: a server that announces a length of 0
  // gives 0 / 0 * 100, which is NaN, and the page receives null.
  Json payload{{"id", id},
               {"phase", phase},
               {"downloaded", downloaded},
               {"total", total ? Json(*total) : Json(nullptr)},
               {"percent", percent && std::isfinite(*percent) ? Json(*percent) : Json(nullptr)}};
  (void)app.emit(kProgressEvent, std::move(payload));
}

// Status 404 with reason "Not Found" gives "download HTTP 404 Not Found"; with an empty reason the
// text ends after the number, without a trailing space.
std::string http_error_text(long status, const std::string& reason) {
  return "download HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

}  // namespace

Result<AsrSources> parse_sources(const Json& record) {
  if (!record.is_object()) return fail("speech sources must be a JSON object");
  AsrSources s;
  // A missing key takes its default, but a key of the wrong type throws, for example a number
  // under "modelBase" or under a file's digest. One such value rejects the whole record, so a
  // half-read `s` is not returned.
  try {
    s.model_base = record.value("modelBase", std::string());
    s.runtime_base = record.value("runtimeBase", std::string());
    if (record.contains("sha256"))
      for (auto& [file, digest] : record.at("sha256").items())
        s.sha256[file] = digest.get<std::string>();
  } catch (const Json::exception& e) {
    return fail(std::string("speech sources: ") + e.what());
  }
  return s;
}

// Does not fail: each problem on the way gives default sources, whose bases and digest map are
// empty. Installed models stay usable then, because `ensure_model_downloaded` looks at the disk
// before it looks at the sources.
AsrSources load_sources(const framework::AppHandle& app) {
  auto folders = app.platform().folders();
  std::optional<fs::path> file;
  if (folders) {
    // A non-empty variable wins outright. If the file it names cannot be opened, the one in the
    // resources folder is not tried instead. A variable set to nothing counts as unset.
    if (auto named = folders->env()("TARVEX_PARAKEET_SOURCES"); named && !named->empty()) {
      file = *named;
    } else if (auto resources = platform::resource_dir(folders->env())) {
      file = *resources / "parakeet-sources.json";
    }
  }
  if (!file) return {};
  std::ifstream in(*file);
  // A file that cannot be opened is passed over without a log line, while one that opens but does
  // not parse is logged as a warning.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_outside_json(text.str());
  if (!parsed) {
    framework::log_warn(kLogTarget, "[parakeet] ignoring " + file->string() + ": not JSON");
    return {};
  }
  auto sources = parse_sources(*parsed);
  if (!sources) {
    framework::log_warn(kLogTarget,
                        "[parakeet] ignoring " + file->string() + ": " + sources.error());
    return {};
  }
  return *sources;
}

Result<std::string> sha256_of_file(const fs::path& file) {
  return framework::sha256_of_file(file);
}

// The pin and the address are both checked before a folder is made, an event is sent or a
// connection is opened, so a refused download leaves no trace on disk. Blocks until the download
// ends.
Result<> download_with_progress(const Fetcher& fetcher, const std::string& id,
                                const std::string& url, const fs::path& destination,
                                const std::string& file_name) {
  auto pinned = fetcher.sources.sha256.find(file_name);
  if (pinned == fetcher.sources.sha256.end() || pinned->second.empty())
    return fail("no pinned SHA-256 for " + file_name + "; refusing to download it");
  if (auto allowed = framework::download_request_allowed(url, ""); !allowed)
    return fail("download failed: " + allowed.error());
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail(ec.message());

  framework::log_info(kLogTarget, "[parakeet] downloading " + url);
  emit_progress(fetcher.app, id, "download", 0, std::nullopt, 0.0f);
  framework::VerifiedDownload download;
  download.url = url;
  download.destination = destination;
  download.sha256 = pinned->second;
  download.connect = fetcher.sources.connect_timeout;
  download.stall = fetcher.sources.stall_timeout;
  download.user_agent = "tarvex-parakeet/" + fetcher.app.context().version;
  // 50 bytes of 200 are reported as 25 percent; without a total the percent stays empty. The
  // lambda captures by reference, so it must not be called after this function returns.
  download.on_progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    std::optional<float> percent;
    if (total) percent = static_cast<float>(downloaded) / static_cast<float>(*total) * 100.0f;
    emit_progress(fetcher.app, id, "download", downloaded, total, percent);
  };
  // Time comes from the application's runtime, which lets tests run the deadlines on virtual time.
  // The cancel flag is held by a shared pointer, so copies of a `Fetcher` see the same flag.
  auto got =
      framework::download_verified(download, fetcher.app.runtime().time(), *fetcher.cancelled);
  if (got) return {};
  using Step = framework::DownloadFailure::Step;
  const auto& e = got.error();
  // Turns the failed step into the error text documented in the header. Those texts reach the page
  // as the command's error and tests compare them literally, so a changed prefix is a visible
  // change.
  switch (e.step) {
    case Step::Refused:
    case Step::Network:
      return fail("download failed: " + e.detail);
    case Step::Http:
      return fail(http_error_text(e.status, e.reason));
    case Step::Create:
      return fail("create file: " + e.detail);
    case Step::Write:
      return fail("write download: " + e.detail);
    case Step::Stream:
      return fail("download stream: " + e.detail);
    case Step::Checksum:
      return fail("checksum mismatch for " + file_name + ": " + e.detail +
                  "; the download was deleted");
  }
  return fail("download failed");
}

// Looks for the model twice, before and after taking the lock: the first look spares installed
// models the lock, the second spares a waiting caller a repeated download. An unknown id fails
// before a folder is created.
Result<fs::path> ensure_model_downloaded(const Fetcher& fetcher, const fs::path& folder,
                                         std::string_view model_id) {
  auto row = model_catalog_entry(model_id);
  if (!row) return fail(row.error());
  std::error_code ec;
  fs::create_directories(models_dir(folder), ec);
  if (ec) return fail(ec.message());
  const fs::path file = models_dir(folder) / std::string((*row)->file);
  if (model_installed(folder, **row)) return file;
  // The unfinished file stays outside the models folder. There it would count as installed as soon
  // as it passed 1,000,000 bytes, because `model_installed` goes by size.
  const fs::path partial = folder / "downloads" / (std::string((*row)->file) + ".partial");
  auto lock = framework::DownloadLock::acquire(partial);
  if (!lock) return fail(lock.error());
  if (model_installed(folder, **row)) return file;  // the download we waited for brought it
  if (fetcher.sources.model_base.empty())
    return fail("download failed: no download location is configured for speech models");
  const std::string url = fetcher.sources.model_base + "/" + std::string((*row)->file);
  if (auto got = download_with_progress(fetcher, std::string(model_id), url, partial,
                                        std::string((*row)->file));
      !got)
    return fail(got.error());
  // The digest has been checked by now, and the rename makes the file appear under its final name
  // in one step. A file of that name that was too small to count as installed is replaced.
  fs::rename(partial, file, ec);
  if (ec) return fail("finalize model: " + ec.message());
  // Sent only after a real download; a model that was already there returns earlier without
  // events. The byte count is 0 here, so listeners should go by the phase or the percent.
  emit_progress(fetcher.app, std::string(model_id), "done", 0, std::nullopt, 100.0f);
  return file;
}

Result<> extract_runtime_zip(const fs::path& archive, const fs::path& destination, bool merge) {
  return framework::extract_checked_zip(archive, destination, merge);
}

Result<> install_runtime(const Fetcher& fetcher, const fs::path& folder, std::string_view backend,
                         const GpuProbe& gpu) {
  const std::string b(backend);
  // The GPU is probed for cuda alone, and an empty probe function counts as no GPU.
  if (b == "cuda" && !(gpu && gpu()))
    return fail("backend " + b + " not available to download on this host");
  if (fetcher.sources.runtime_base.empty())
    return fail("download failed: no download location is configured for speech runtimes");
  const std::string version(kRuntimeVersion);
  // The name carries version and backend, as in `runtime-0.4.0-cuda.zip`, and the lock is taken on
  // this path, so installs of different backends do not wait for each other.
  const fs::path archive = folder / "downloads" / ("runtime-" + version + "-" + b + ".zip");
  const std::string name = runtime_archive_name(b);
  {
    // The block keeps the lock through download, extraction and removal, so a second installer
    // cannot overwrite the archive while it is being read. It ends before the CUDA archive's lock
    // is taken.
    auto lock = framework::DownloadLock::acquire(archive);
    if (!lock) return fail(lock.error());
    if (auto got = download_with_progress(
            fetcher, "runtime-" + b, fetcher.sources.runtime_base + "/v" + version + "/" + name,
            archive, name);
        !got)
      return got;
    emit_progress(fetcher.app, "runtime-" + b, "extract", 0, std::nullopt, std::nullopt);
    if (auto extracted = extract_runtime_zip(archive, runtime_dir(folder, b)); !extracted)
      return extracted;
    std::error_code ec;
    // A failed removal is ignored: the runtime is already extracted, and a leftover archive costs
    // only disk space.
    fs::remove(archive, ec);
  }
  if (b == "cuda") {
    const fs::path cudart = folder / "downloads" / ("cudart-" + version + ".zip");
    auto lock = framework::DownloadLock::acquire(cudart);
    if (!lock) return fail(lock.error());
    auto got = download_with_progress(
        fetcher, "runtime-cudart",
        fetcher.sources.runtime_base + "/v" + version + "/" + std::string(kCudartArchive), cudart,
        std::string(kCudartArchive));
    // From here on the CUDA archive is optional. A failed download is only logged, and the result
    // then rests on the check for the runtime's programs below.
    if (!got) {
      framework::log_warn(kLogTarget,
                          "[parakeet] cudart download failed (may still work if CUDA is "
                          "installed): " +
                              got.error());
    } else {
      (void)extract_runtime_zip(cudart, runtime_dir(folder, b), true);
      std::error_code ec;
      fs::remove(cudart, ec);
    }
  }
  // The verdict comes from the disk, not from the steps above: an archive can pass its digest and
  // unpack well, yet hold no program at the root or one folder below it.
  if (!runtime_binary_path(folder, b))
    return fail("extracted " + b + " runtime but binaries were missing");
  return {};
}

}  // namespace tarvex::parakeet_asr
