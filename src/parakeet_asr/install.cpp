// Fetching the speech programs and models into the speech folder.
#include "parakeet_asr/install.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "base/outside_json.hpp"
#include "framework/log.hpp"
#include "framework/plugins/http_fetch.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::parakeet_asr {

namespace {

constexpr const char* kProgressEvent = "parakeet-download-progress";

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

void emit_progress(const framework::AppHandle& app, const std::string& id, std::string_view phase,
                   std::uint64_t downloaded, std::optional<std::uint64_t> total,
                   std::optional<float> percent) {
  Json payload{{"id", id},
               {"phase", phase},
               {"downloaded", downloaded},
               {"total", total ? Json(*total) : Json(nullptr)},
               {"percent", percent && std::isfinite(*percent) ? Json(*percent) : Json(nullptr)}};
  (void)app.emit(kProgressEvent, std::move(payload));
}

// Plain http only to this machine (a local mirror, the tests); everything else must be https. Read
// on the parsed address, so "http://127.0.0.1:1@elsewhere/" names the host it really goes to, and
// asked again of every redirect and of the address actually connected to.
Result<> download_request_allowed(std::string_view url, std::string_view peer_ip) {
  auto parsed = framework::parse_url(url);
  if (!parsed) return fail("not a valid address (" + std::string(url) + ")");
  if (parsed->has_credentials) return fail("addresses with a user name or password are refused");
  if (parsed->scheme == "https") return {};
  const bool loopback_host =
      parsed->host == "127.0.0.1" || parsed->host == "localhost" || parsed->host == "[::1]";
  const bool loopback_peer = peer_ip.empty() || peer_ip == "127.0.0.1" || peer_ip == "::1";
  if (parsed->scheme == "http" && loopback_host && loopback_peer) return {};
  return fail("only https addresses are allowed (" + std::string(url) + ")");
}

std::string http_error_text(long status, const std::string& reason) {
  return "download HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

// One lock per destination file, so two downloads never write the same file.
std::shared_ptr<std::mutex> destination_lock(const fs::path& destination) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(mu);
  auto& slot = locks[fs::absolute(destination).lexically_normal().string()];
  auto held = slot.lock();
  if (!held) slot = held = std::make_shared<std::mutex>();
  return held;
}

std::string random_suffix() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

// Whether a ZIP entry's name stays inside the folder it is extracted to.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::string zip_error_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

Result<> extract_all(zip_t* archive, const fs::path& staging) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail("read zip: " + std::string(zip_strerror(archive)));
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      return fail("read zip: " + std::string(zip_strerror(archive)));
    const std::string name = st.name;
    if (!safe_entry_name(name))
      return fail("extract zip: entry " + name + " would leave the destination");
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0644;
    if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &os,
                                         &attributes) == 0 &&
        os == ZIP_OPSYS_UNIX) {
      const mode_t unix_mode = static_cast<mode_t>(attributes >> 16);
      if (S_ISLNK(unix_mode)) return fail("extract zip: entry " + name + " is a link");
      if (unix_mode & 0111) mode = 0755;
    }
    const fs::path target = staging / name;
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return fail("extract zip: " + ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("extract zip: " + ec.message());
    // The speech programs are started by name: they must be executable whatever the archive says.
    if (target.extension() == ".exe") mode = 0755;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) return fail("extract zip: " + std::string(zip_strerror(archive)));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    zip_int64_t n = 0;
    while (out && (n = zip_fread(file, buffer.data(), buffer.size())) > 0)
      out.write(buffer.data(), n);
    const bool read_failed = n < 0;
    std::string read_error = read_failed ? zip_file_strerror(file) : "";
    zip_fclose(file);
    out.close();
    if (read_failed) return fail("extract zip: " + read_error);
    if (!out) return fail("extract zip: cannot write " + target.filename().string());
    fs::permissions(target, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  }
  return {};
}

}  // namespace

Result<AsrSources> parse_sources(const Json& record) {
  if (!record.is_object()) return fail("speech sources must be a JSON object");
  AsrSources s;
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

AsrSources load_sources(const framework::AppHandle& app) {
  auto folders = app.platform().folders();
  std::optional<fs::path> file;
  if (folders) {
    if (auto named = folders->env()("TARVEX_PARAKEET_SOURCES"); named && !named->empty()) {
      file = *named;
    } else if (auto resources = platform::resource_dir(folders->env())) {
      file = *resources / "parakeet-sources.json";
    }
  }
  if (!file) return {};
  std::ifstream in(*file);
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
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(digest, sizeof digest);
}

Result<> download_with_progress(const Fetcher& fetcher, const std::string& id,
                                const std::string& url, const fs::path& destination,
                                const std::string& file_name) {
  auto pinned = fetcher.sources.sha256.find(file_name);
  if (pinned == fetcher.sources.sha256.end() || pinned->second.empty())
    return fail("no pinned SHA-256 for " + file_name + "; refusing to download it");
  if (auto allowed = download_request_allowed(url, ""); !allowed)
    return fail("download failed: " + allowed.error());
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail(ec.message());

  framework::log_info(kLogTarget, "[parakeet] downloading " + url);
  emit_progress(fetcher.app, id, "download", 0, std::nullopt, 0.0f);
  std::ofstream out;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  std::string reason;
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::string stream_error;

  framework::HttpFetch fetch;
  fetch.url = url;
  fetch.insecure_ok = framework::parse_url(url)->scheme == "http";
  fetch.check_request = download_request_allowed;
  fetch.connect = fetcher.sources.connect_timeout;
  fetch.stall = fetcher.sources.stall_timeout;
  fetch.reason = &reason;
  fetch.on_start = [&](long status, std::optional<std::uint64_t> length) -> Result<> {
    if (status < 200 || status > 299) return {};  // the body is not the file
    total = length;
    out.open(destination, std::ios::binary | std::ios::trunc);
    if (!out) return fail("create file: " + std::string(std::strerror(errno)));
    return {};
  };
  fetch.on_data = [&](std::string_view piece) -> Result<> {
    if (!out.is_open()) return {};
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return fail("write download: " + std::string(std::strerror(errno)));
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    downloaded += piece.size();
    std::optional<float> percent;
    if (total) percent = static_cast<float>(downloaded) / static_cast<float>(*total) * 100.0f;
    emit_progress(fetcher.app, id, "download", downloaded, total, percent);
    return {};
  };
  auto status = framework::run_http_fetch(fetch, fetcher.app.runtime().time(), *fetcher.cancelled,
                                          "tarvex-parakeet/" + fetcher.app.context().version);
  const bool opened = out.is_open();
  out.close();
  if (!status) {
    const std::string& e = status.error();
    if (e.starts_with("create file: ") || e.starts_with("write download: ")) return fail(e);
    if (opened) return fail("download stream: " + e);
    return fail("download failed: " + e);
  }
  if (*status < 200 || *status > 299) return fail(http_error_text(*status, reason));
  if (!opened) {  // an empty body: the file was never created
    out.open(destination, std::ios::binary | std::ios::trunc);
    if (!out) return fail("create file: " + std::string(std::strerror(errno)));
    out.close();
  }
  if (total && downloaded != *total) {
    fs::remove(destination, ec);
    return fail("download stream: got " + std::to_string(downloaded) + " of " +
                std::to_string(*total) + " bytes");
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  const std::string got = hex(digest, sizeof digest);
  if (got != pinned->second) {
    fs::remove(destination, ec);
    return fail("checksum mismatch for " + file_name + ": expected SHA-256 " + pinned->second +
                ", got " + got + "; the download was deleted");
  }
  (void)stream_error;
  return {};
}

Result<fs::path> ensure_model_downloaded(const Fetcher& fetcher, const fs::path& folder,
                                         std::string_view model_id) {
  auto row = model_catalog_entry(model_id);
  if (!row) return fail(row.error());
  std::error_code ec;
  fs::create_directories(models_dir(folder), ec);
  if (ec) return fail(ec.message());
  const fs::path file = models_dir(folder) / std::string((*row)->file);
  if (model_installed(folder, **row)) return file;
  const fs::path partial = folder / "downloads" / (std::string((*row)->file) + ".partial");
  auto lock = destination_lock(partial);
  std::lock_guard hold(*lock);
  if (model_installed(folder, **row)) return file;  // the download we waited for brought it
  if (fetcher.sources.model_base.empty())
    return fail("download failed: no download location is configured for speech models");
  const std::string url = fetcher.sources.model_base + "/" + std::string((*row)->file);
  if (auto got = download_with_progress(fetcher, std::string(model_id), url, partial,
                                        std::string((*row)->file));
      !got)
    return fail(got.error());
  fs::rename(partial, file, ec);
  if (ec) return fail("finalize model: " + ec.message());
  emit_progress(fetcher.app, std::string(model_id), "done", 0, std::nullopt, 100.0f);
  return file;
}

Result<> extract_runtime_zip(const fs::path& archive, const fs::path& destination, bool merge) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("open zip: " + text);
  }
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  const fs::path staging = destination.parent_path() /
                           ("." + destination.filename().string() + ".staging-" + random_suffix());
  fs::create_directories(staging, ec);
  if (ec) {
    zip_discard(zip);
    return fail("extract zip: " + ec.message());
  }
  auto extracted = extract_all(zip, staging);
  zip_discard(zip);
  if (!extracted) {
    fs::remove_all(staging, ec);
    return extracted;
  }
  if (merge && fs::is_directory(destination)) {
    for (const auto& entry : fs::directory_iterator(staging)) {
      const fs::path to = destination / entry.path().filename();
      fs::remove_all(to, ec);
      fs::rename(entry.path(), to, ec);
      if (ec) break;
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  } else {
    fs::remove_all(destination, ec);
    fs::rename(staging, destination, ec);
    if (ec) fs::remove_all(staging, ec);
  }
  if (ec) return fail("extract zip: " + ec.message());
  return {};
}

Result<> install_runtime(const Fetcher& fetcher, const fs::path& folder, std::string_view backend,
                         const GpuProbe& gpu) {
  const std::string b(backend);
  if (b == "cuda" && !(gpu && gpu()))
    return fail("backend " + b + " not available to download on this host");
  if (fetcher.sources.runtime_base.empty())
    return fail("download failed: no download location is configured for speech runtimes");
  const std::string version(kRuntimeVersion);
  const fs::path archive = folder / "downloads" / ("runtime-" + version + "-" + b + ".zip");
  const std::string name = runtime_archive_name(b);
  {
    auto lock = destination_lock(archive);
    std::lock_guard hold(*lock);
    if (auto got = download_with_progress(
            fetcher, "runtime-" + b, fetcher.sources.runtime_base + "/v" + version + "/" + name,
            archive, name);
        !got)
      return got;
    emit_progress(fetcher.app, "runtime-" + b, "extract", 0, std::nullopt, std::nullopt);
    if (auto extracted = extract_runtime_zip(archive, runtime_dir(folder, b)); !extracted)
      return extracted;
    std::error_code ec;
    fs::remove(archive, ec);
  }
  if (b == "cuda") {
    const fs::path cudart = folder / "downloads" / ("cudart-" + version + ".zip");
    auto lock = destination_lock(cudart);
    std::lock_guard hold(*lock);
    auto got = download_with_progress(
        fetcher, "runtime-cudart",
        fetcher.sources.runtime_base + "/v" + version + "/" + std::string(kCudartArchive), cudart,
        std::string(kCudartArchive));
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
  if (!runtime_binary_path(folder, b))
    return fail("extracted " + b + " runtime but binaries were missing");
  return {};
}

}  // namespace tarvex::parakeet_asr
