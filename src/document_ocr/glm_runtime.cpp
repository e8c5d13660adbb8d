// Finding and fetching the vision-model server and its model files.
#include "document_ocr/glm_runtime.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/outside_json.hpp"
#include "framework/log.hpp"
#include "framework/plugins/verified_download.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::document_ocr {

namespace fs = std::filesystem;

namespace {

// Finds three files on disk: the llama-server program, the language model and its projector. Each
// search starts with an environment override, goes on to files already in place, and ends with a
// download made while holding a DownloadLock on its .partial path. The sources record, from a JSON
// file or the built-in constants, supplies the addresses, digests and minimum sizes that steer
// those downloads. Bytes first land under downloads/ and reach the runtime or models folder only
// after the transfer has succeeded, so later calls can accept what they find there without
// fetching again.
constexpr std::string_view kRuntimeLogTarget = "tarvex_lib::document_ocr";

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file. Links are followed, so a link to a regular file passes.
bool is_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// An environment override counts only when it names an existing regular file.
std::optional<fs::path> override_file(const GlmOcrState& state, std::string_view name) {
  auto value = glm_env(state)(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  // A stale override is dropped without an error, and the caller goes on to its usual search.
  if (!is_file_at(path)) return std::nullopt;
  return path;
}

// The release tag is part of the path, so changing kRuntimeRelease makes the search look in a new
// folder and ignore a runtime unpacked for the earlier tag.
fs::path runtime_folder(const GlmOcrState& state) {
  return state.ocr_root / "runtime" / std::string(kRuntimeRelease);
}

}  // namespace

TimeSource& glm_time(const GlmOcrState& state) {
  if (state.options.time) return *state.options.time;
  // Built on the first call that has no injected time source, then shared by later calls until the
  // process exits.
  static const auto real = platform::make_named_real_time("ocr-timer");
  return *real;
}

platform::Processes& glm_processes(const GlmOcrState& state) {
  if (state.options.processes) return *state.options.processes;
  static const auto system = platform::make_system_processes();
  return *system;
}

platform::EnvLookup glm_env(const GlmOcrState& state) {
  return state.options.env ? state.options.env : platform::process_env();
}

// Fills each field from the record or its built-in value. A key that is present with the wrong
// type, such as a number for "modelUrl", throws inside value() and fails the whole record, so no
// half-read sources get out.
Result<GlmOcrSources> parse_glm_sources(const Json& record) {
  if (!record.is_object()) return fail("vision-model sources must be a JSON object");
  GlmOcrSources s;
  const GlmOcrSources defaults = default_glm_sources();
  try {
    s.runtime_url = record.value("runtimeUrl", defaults.runtime_url);
    s.model_url = record.value("modelUrl", defaults.model_url);
    s.projector_url = record.value("projectorUrl", defaults.projector_url);
    // Built-in digests go in first and the record's are laid over them by file name, so a record
    // can add or replace single entries.
    s.sha256 = defaults.sha256;
    if (record.contains("sha256"))
      for (auto& [file, digest] : record.at("sha256").items())
        s.sha256[file] = digest.get<std::string>();
    s.model_min_bytes = record.value("modelMinBytes", s.model_min_bytes);
    s.projector_min_bytes = record.value("projectorMinBytes", s.projector_min_bytes);
  } catch (const Json::exception& e) {
    return fail(std::string("vision-model sources: ") + e.what());
  }
  return s;
}

GlmOcrSources default_glm_sources() {
  GlmOcrSources s;
  s.runtime_url = std::string(kDefaultRuntimeUrl);
  s.model_url = std::string(kDefaultModelUrl);
  s.projector_url = std::string(kDefaultProjectorUrl);
  return s;
}

// The environment variable wins outright: if it names a file that cannot be opened, the result is
// the built-in sources, not the copy in the resources folder.
GlmOcrSources load_glm_sources(const platform::EnvLookup& env) {
  std::optional<fs::path> file;
  if (auto named = env("TARVEX_GLM_OCR_SOURCES"); named && !named->empty()) {
    file = *named;
  } else if (auto resources = platform::resource_dir(env)) {
    file = *resources / "glm-ocr-sources.json";
  }
  if (!file) return default_glm_sources();
  std::ifstream in(*file);
  if (!in) return default_glm_sources();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_outside_json(text.str());
  // Bad JSON and a bad record are folded into one Result so that both reach the same warning and
  // fallback below.
  auto sources = parsed ? parse_glm_sources(*parsed) : Result<GlmOcrSources>(fail("not JSON"));
  if (!sources) {
    framework::log_warn(kRuntimeLogTarget,
                        "[document-ocr] ignoring " + file->string() + ": " + sources.error());
    return default_glm_sources();
  }
  return *sources;
}

bool file_has_min_size(const fs::path& path, std::uint64_t min_bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest possible value, which would pass any minimum, so ec
  // has to be tested as well.
  return !ec && size >= min_bytes;
}

std::optional<fs::path> find_runtime_exe(const fs::path& folder, std::string_view name) {
  if (is_file_at(folder / name)) return folder / name;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that does not exist yet ends up here, which is the normal case before the first
  // download.
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // Kept apart from the iterator's ec so that one unreadable entry is skipped instead of ending
    // the search.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    if (is_file_at(it->path() / name)) return it->path() / name;
  }
  return std::nullopt;
}

std::optional<fs::path> find_llama_server_exe(const platform::EnvLookup& env) {
  auto local = platform::local_data_dir(env);
  if (!local) return std::nullopt;
  const fs::path packages = *local / "Microsoft" / "WinGet" / "Packages";
  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    // The prefix is 14 characters long, and its closing underscore keeps out packages whose name
    // merely starts with the same letters.
    if (name.size() < 14 || !name.starts_with("ggml.llamacpp_")) continue;
    if (is_file_at(it->path() / kLlamaServerExe)) return it->path() / kLlamaServerExe;
  }
  return std::nullopt;
}

// Callers take the DownloadLock for `destination` before calling; this function does not take it
// itself.
Result<> download_to_file(const GlmOcrState& state, const GlmOcrSources& sources,
                          const std::string& address, const std::string& source_name,
                          const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail("create download directory: " + ec.message());
  if (address.empty())
    return fail("download " + source_name + ": no download address is configured");
  framework::log_info(kRuntimeLogTarget, "[document-ocr] downloading " + address);
  framework::VerifiedDownload download;
  download.url = address;
  download.destination = destination;
  // Digests are looked up by the name at the source, not the local one: the runtime is pinned
  // under kRuntimeArchiveName although it is saved as llama-vulkan.zip.partial. With no entry,
  // sha256 stays empty and the Refused case below words the error.
  if (auto pinned = sources.sha256.find(source_name); pinned != sources.sha256.end())
    download.sha256 = pinned->second;
  download.connect = sources.connect_timeout;
  download.stall = sources.stall_timeout;
  download.user_agent = "tarvex-document-ocr";
  // The downloader wants a cancel flag; this one is never set, so a download started here cannot
  // be cancelled through it.
  static const std::atomic<bool> never{false};
  auto got = framework::download_verified(download, glm_time(state), never);
  if (got) return {};
  using Step = framework::DownloadFailure::Step;
  const auto& e = got.error();
  switch (e.step) {
    case Step::Refused:
      if (download.sha256.empty())
        return fail("download " + address + ": no pinned SHA-256 for " + source_name +
                    "; refusing to download it");
      return fail("download " + address + ": " + e.detail);
    case Step::Network:
    case Step::Stream:
      return fail("download " + address + ": " + e.detail);
    // A 404 reads "HTTP 404" followed by its reason phrase, or just the number when no phrase is
    // known.
    case Step::Http: {
      std::string status = std::to_string(e.status);
      if (auto phrase = framework::http_reason_phrase(e.status); !phrase.empty())
        status += " " + std::string(phrase);
      return fail("download " + address + ": HTTP " + status);
    }
    case Step::Create:
      return fail("create " + destination.string() + ": " + e.detail);
    case Step::Write:
      return fail("write " + destination.string() + ": " + e.detail);
    case Step::Checksum:
      return fail("checksum mismatch for " + source_name + ": " + e.detail +
                  "; the download was deleted");
  }
  return fail("download " + address + ": failed");
}

// Swaps the zip helper's prefixes for this module's own: "open zip: X" becomes "open runtime
// archive: X". Text with none of the three prefixes is kept whole behind "extract runtime archive:
// ".
Result<> extract_runtime_archive(const fs::path& archive, const fs::path& destination) {
  auto done = framework::extract_checked_zip(archive, destination);
  if (done) return {};
  const std::string& e = done.error();
  for (auto [from, to] : {std::pair{"open zip: ", "open runtime archive: "},
                          std::pair{"read zip: ", "read runtime archive: "},
                          std::pair{"extract zip: ", "extract runtime archive: "}}) {
    if (e.starts_with(from)) return fail(to + e.substr(std::string_view(from).size()));
  }
  return fail("extract runtime archive: " + e);
}

Result<fs::path> locate_llama_server(const GlmOcrState& state, const GlmOcrSources& sources) {
  if (auto named = override_file(state, "TARVEX_LLAMA_SERVER")) return *named;
  const fs::path folder = runtime_folder(state);
  if (auto found = find_runtime_exe(folder, kLlamaServerExe)) return *found;
  if (auto found = find_llama_server_exe(glm_env(state))) return *found;

  const fs::path archive = state.ocr_root / "downloads" / "llama-vulkan.zip.partial";
  auto lock = framework::DownloadLock::acquire(archive);
  if (!lock) return fail(lock.error());
  // Another process may have installed it while we waited for the lock.
  if (auto found = find_runtime_exe(folder, kLlamaServerExe)) return *found;
  if (auto got = download_to_file(state, sources, sources.runtime_url,
                                  std::string(kRuntimeArchiveName), archive);
      !got)
    return fail(got.error());
  auto extracted = extract_runtime_archive(archive, folder);
  std::error_code ec;
  // The archive goes whether or not extraction worked, which is why `extracted` is tested only
  // afterwards. A failed removal is ignored, since the runtime may already be in place.
  fs::remove(archive, ec);
  if (!extracted) return fail(extracted.error());
  // Searching again, rather than assuming a path, copes with archives that hold the program at the
  // top or inside one folder.
  if (auto found = find_runtime_exe(folder, kLlamaServerExe)) return *found;
  return fail("llama-server.exe missing from downloaded runtime");
}

Result<fs::path> ensure_model_file(const GlmOcrState& state, const GlmOcrSources& sources,
                                   std::string_view name, const std::string& address,
                                   std::uint64_t min_bytes) {
  const std::string file(name);
  const fs::path target = state.ocr_root / "models" / file;
  // An existing file is judged by size alone; its digest is not computed again. With a minimum of
  // 1000 bytes, a 900-byte file is downloaded anew.
  if (file_has_min_size(target, min_bytes)) return target;
  const fs::path partial = state.ocr_root / "downloads" / (file + ".partial");
  auto lock = framework::DownloadLock::acquire(partial);
  if (!lock) return fail(lock.error());
  if (file_has_min_size(target, min_bytes)) return target;  // the download we waited for
  if (auto got = download_to_file(state, sources, address, file, partial); !got)
    return fail(got.error());
  // Checked before the move, so a short file never takes the place of the target.
  if (!file_has_min_size(partial, min_bytes)) return fail("downloaded " + file + " is incomplete");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("create models directory: " + ec.message());
  // Both paths lie under ocr_root, and the rename replaces a too-small target. Readers of models/
  // therefore do not see a file still being written.
  fs::rename(partial, target, ec);
  if (ec) return fail("install " + file + ": " + ec.message());
  return target;
}

Result<fs::path> resolve_glm_model(const GlmOcrState& state, const GlmOcrSources& sources) {
  // An override skips the minimum size and the digest; being a regular file is enough.
  if (auto named = override_file(state, "TARVEX_GLM_MODEL")) return *named;
  return ensure_model_file(state, sources, kGlmModelFile, sources.model_url,
                           sources.model_min_bytes);
}

Result<fs::path> resolve_glm_projector(const GlmOcrState& state, const GlmOcrSources& sources) {
  if (auto named = override_file(state, "TARVEX_GLM_MMPROJ")) return *named;
  return ensure_model_file(state, sources, kGlmProjectorFile, sources.projector_url,
                           sources.projector_min_bytes);
}

}  // namespace tarvex::document_ocr
