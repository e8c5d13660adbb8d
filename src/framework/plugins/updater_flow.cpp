// The update flow: manifest check and streamed download over the program's HTTP client, the
// signature check, and installation with the background runtimes stopped around it.
#include "framework/plugins/updater_flow.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/outside_json.hpp"
#include "framework/plugins/http_fetch.hpp"
#include "framework/plugins/log.hpp"
#include "framework/plugins/update_signature.hpp"
#include "platform/process.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::framework {

namespace {

// A host under a name reserved never to resolve (RFC 2606 and 6761: "example", "invalid",
// "test"), as a build's placeholder address is: no server is there to ask.
bool reserved_host(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view host = url.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  // A bracketed IPv6 address is full of colons, so it is not cut at the first one.
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  std::string name(host);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.ends_with('.')) name.pop_back();
  for (std::string_view reserved : {"example", "invalid", "test"}) {
    if (name == reserved) return true;
    // The dot before the suffix is required: "my.test" is reserved, "mytest" is not.
    if (name.size() > reserved.size() && name.ends_with(reserved) &&
        name[name.size() - reserved.size() - 1] == '.')
      return true;
  }
  return false;
}

// The last segment of the URL's path, cut to characters safe in a file name.
std::string package_file_name(const std::string& url) {
  // The query and fragment go first, since a "/" inside them would be mistaken for the last one of
  // the path.
  std::string path = url.substr(0, url.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string safe;
  for (unsigned char c : name)
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') safe += static_cast<char>(c);
  while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
  if (safe.empty()) safe = "update-package";
  return safe.substr(0, 120);
}

// Reads errno, so it has to run before another library call can change it.
std::string system_error_text() {
  return std::strerror(errno);
}

}  // namespace

UpdaterFlow::UpdaterFlow(UpdaterConfig config, UpdaterFlowOptions options,
                         std::shared_ptr<TimeSource> time)
    : config_(std::move(config)), options_(std::move(options)), time_(std::move(time)) {
  if (options_.download_dir.empty())
    options_.download_dir = std::filesystem::temp_directory_path() / "tarvex-updates";
}

UpdaterFlow::~UpdaterFlow() = default;

// A network step already running keeps the clock it took from time(); the new one serves later
// steps.
void UpdaterFlow::use_time(std::shared_ptr<TimeSource> time) {
  std::lock_guard lock(mu_);
  time_ = std::move(time);
}

void UpdaterFlow::use_install_hook(InstallHook hook) {
  std::lock_guard lock(mu_);
  if (!options_.install) options_.install = std::move(hook);
}

// Makes a real clock on first use when none was given. The caller gets its own shared pointer, so
// it can use the clock without holding the lock.
std::shared_ptr<TimeSource> UpdaterFlow::time() {
  std::lock_guard lock(mu_);
  if (!time_) time_ = platform::make_named_real_time("update-timer");
  return time_;
}

// Null is dropped here because the later loops dereference every entry. The order of adding is the
// order in which runtimes are stopped.
void UpdaterFlow::add_runtime(std::shared_ptr<UpdateRuntime> runtime) {
  if (!runtime) return;
  std::lock_guard lock(mu_);
  runtimes_.push_back(std::move(runtime));
}

void UpdaterFlow::warn_once(const std::string& text) {
  bool first;
  {
    std::lock_guard lock(mu_);
    // insert reports true only for a text not seen before. Since the whole text is the key, the
    // same endpoint failing in a different way warns again.
    first = warned_.insert(text).second;
  }
  if (first) return log_warn(kUpdaterLog, text);
  log_debug(kUpdaterLog, text);
}

void UpdaterFlow::cancel() {
  // Nothing in this class resets the flag, so a cancelled flow stays cancelled.
  cancelled_.store(true);
}

Result<std::optional<ReleaseInfo>> UpdaterFlow::check() {
  if (cancelled_.load()) return fail("network error: cancelled because the program is exiting");
  auto clock = time();
  const std::string agent = "tarvex-updater/" + options_.current_version;
  // Each endpoint that fails overwrites this, so the final error gives the reason of the last one
  // tried.
  std::string last_error = "no endpoint is configured";
  for (const auto& endpoint : config_.endpoints) {
    const std::string url = expand_endpoint(endpoint, options_.current_version, options_.platform);
    if (reserved_host(url)) {
      // The built-in address until a release names its server: nothing to warn about at each start.
      log_debug(kUpdaterLog, "update endpoint " + url + " is a placeholder name: not asked");
      last_error = "no update server is configured (the address " + url + " is a placeholder)";
      continue;
    }
    std::string body;
    HttpFetch fetch;
    fetch.url = url;
    fetch.headers = {"Accept: application/json"};
    fetch.insecure_ok = options_.allow_insecure_transport;
    fetch.total = options_.timeouts.manifest;
    // Tested before appending, so the body never grows past the limit; a manifest of exactly that
    // size is still accepted.
    fetch.on_data = [&](std::string_view piece) -> Result<> {
      if (body.size() + piece.size() > options_.max_manifest_bytes)
        return fail("the update manifest is larger than " +
                    std::to_string(options_.max_manifest_bytes) + " bytes");
      body.append(piece);
      return {};
    };
    auto status = run_http_fetch(fetch, *clock, cancelled_, agent);
    if (!status) {
      warn_once("update endpoint " + url + " failed: " + status.error());
      last_error = status.error();
      continue;
    }
    // Has to come before the 2xx test, which 204 would pass, only for its empty body to be treated
    // as a broken manifest. The remaining endpoints are not asked.
    if (*status == 204) {
      log_info(kUpdaterLog, "update endpoint " + url + ": no update");
      return std::optional<ReleaseInfo>();
    }
    if (*status < 200 || *status > 299) {
      warn_once("update endpoint " + url + " answered status " + std::to_string(*status));
      last_error = "the update server answered status " + std::to_string(*status);
      continue;
    }
    auto parsed = parse_outside_json(body);
    // A failed parse becomes a discarded value, so one test below covers both ways of not being
    // JSON.
    Json record = parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
    if (record.is_discarded()) {
      warn_once("update endpoint " + url + " sent a manifest that is not JSON");
      last_error = "the update manifest is not valid JSON";
      continue;
    }
    auto release = parse_release(record, options_.current_version, options_.platform);
    if (!release) {
      warn_once("update endpoint " + url + ": " + release.error());
      last_error = release.error();
      continue;
    }
    if (*release) log_info(kUpdaterLog, "update " + (*release)->version + " offered by " + url);
    // Also returned when the record offers nothing newer: a valid answer ends the search, and only
    // failures move on to the next endpoint.
    return release;
  }
  return fail("Could not fetch a valid release record from the update server: " + last_error);
}

// Returns the path of the ".part" file, whose content is still unverified; run_update checks it
// before giving it its final name.
Result<std::filesystem::path> UpdaterFlow::download(
    const ReleaseInfo& release, const std::function<void(const Json&)>& on_event) {
  std::error_code ec;
  std::filesystem::create_directories(options_.download_dir, ec);
  if (ec) return fail("could not write the update package to disk: " + ec.message());
  // Nobody else may swap the package between its check and its start; a folder that another user
  // made first cannot be taken over, so this fails for it.
  std::filesystem::permissions(options_.download_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return fail("the download folder cannot be made private: " + ec.message());
  const auto part = options_.download_dir / (package_file_name(release.url) + ".part");
  // Truncating drops whatever an interrupted earlier attempt left under the same name.
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return fail("could not write the update package to disk: " + system_error_text());

  bool started = false;
  auto send_started = [&](std::optional<std::uint64_t> length) {
    Json data = Json::object();
    // Left out when the server gave no length, so a receiver of the event cannot count on it.
    if (length) data["contentLength"] = *length;
    on_event(Json{{"event", "Started"}, {"data", data}});
    started = true;
  };
  HttpFetch fetch;
  fetch.url = release.url;
  fetch.insecure_ok = options_.allow_insecure_transport;
  fetch.fail_on_error = true;
  fetch.total = options_.timeouts.download;
  fetch.stall = options_.timeouts.stall;
  fetch.on_start = [&](long, std::optional<std::uint64_t> length) -> Result<> {
    send_started(length);
    return {};
  };
  fetch.on_data = [&](std::string_view piece) -> Result<> {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return fail("could not write the update package to disk: " + system_error_text());
    // Sent after the write, and with the size of this piece alone; a receiver adds the pieces up
    // for its progress.
    on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return {};
  };
  // The pointer returned by time() lives until this whole statement ends, so use_time() on another
  // thread cannot destroy the clock during the download.
  auto status =
      run_http_fetch(fetch, *time(), cancelled_, "tarvex-updater/" + options_.current_version);
  // Closing writes out what is still buffered, so a full disk may show only here. That is why the
  // stream is tested once more afterwards.
  out.close();
  if (status && !out)
    status = fail("could not write the update package to disk: " + system_error_text());
  if (status && (*status < 200 || *status > 299))
    status =
        fail("the update server answered status " + std::to_string(*status) + " for the package");
  if (!status) {
    // Reuses ec only to keep remove from throwing; the error returned is still the download's.
    std::filesystem::remove(part, ec);
    log_error(kUpdaterLog, "download of " + release.url + " failed: " + status.error());
    return fail("Download failed: " + status.error());
  }
  // Covers a transfer whose on_start was never called, so that Finished does not arrive without a
  // Started.
  if (!started) send_started(std::nullopt);
  on_event(Json{{"event", "Finished"}});
  return part;
}

void UpdaterFlow::start_again(const std::vector<std::shared_ptr<UpdateRuntime>>& stopped) {
  // Goes backwards, so the runtime stopped last is started first. One that cannot start is logged
  // and the others still get their turn.
  for (auto it = stopped.rbegin(); it != stopped.rend(); ++it) {
    auto r = (*it)->start();
    if (r) {
      log_info(kUpdaterLog, "started " + (*it)->name() + " again after the failed update");
    } else {
      log_error(kUpdaterLog, "could not start " + (*it)->name() + " again: " + r.error());
    }
  }
}

Result<> UpdaterFlow::download_and_install(const ReleaseInfo& release,
                                           const std::function<void(const Json&)>& on_event) {
  if (cancelled_.load()) return fail("network error: cancelled because the program is exiting");
  // exchange returns the old value, so of two simultaneous calls only one sees false and goes on.
  if (installing_.exchange(true)) return fail("An update is already being installed");
  // Clears the flag on every way out, exceptions included. It is created only after the flag was
  // won, so a refused second call does not clear it for the first. The flag also stays set while
  // runtimes are restarted below.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{installing_};
  Result<> outcome = run_update(release, on_event);
  if (!outcome) {
    std::vector<std::shared_ptr<UpdateRuntime>> ahead;
    {
      // stopped_ahead() runs under the lock, so an implementation must not call back into a method
      // here that takes mu_: the mutex is not recursive. The restart happens after the lock is
      // released.
      std::lock_guard lock(mu_);
      for (const auto& runtime : runtimes_)
        if (runtime->stopped_ahead()) ahead.push_back(runtime);
    }
    start_again(ahead);
  }
  return outcome;
}

Result<> UpdaterFlow::run_update(const ReleaseInfo& release,
                                 const std::function<void(const Json&)>& on_event) {
  auto part = download(release, on_event);
  if (!part) return fail(part.error());
  std::error_code ec;
  // Has to come before the rename and before any runtime is stopped, so a refused package is
  // deleted without disturbing the running program.
  if (auto verified = verify_minisign_file(*part, release.signature, config_.pubkey); !verified) {
    std::filesystem::remove(*part, ec);
    log_error(kUpdaterLog, "update " + release.version + " refused: " + verified.error());
    return fail(verified.error());
  }
  auto package = *part;
  package.replace_extension();  // drops ".part": only a verified package carries the final name
  std::filesystem::rename(*part, package, ec);
  if (ec) {
    std::filesystem::remove(*part, ec);
    return fail("could not write the update package to disk: " + ec.message());
  }
  log_info(kUpdaterLog, "update " + release.version + " downloaded and verified");

  std::vector<std::shared_ptr<UpdateRuntime>> runtimes;
  InstallHook install;
  {
    // Works on copies, because stopping runtimes and installing may take long and must not hold
    // the lock that time() and warn_once() need.
    std::lock_guard lock(mu_);
    runtimes = runtimes_;
    install = options_.install;
  }
  std::vector<std::shared_ptr<UpdateRuntime>> stopped;
  for (const auto& runtime : runtimes) {
    auto r = runtime->stop();
    if (!r) {
      log_error(kUpdaterLog,
                "could not stop " + runtime->name() + " before the update: " + r.error());
      // Only the runtimes stopped before this one are restarted; the failing one is not in the
      // list.
      start_again(stopped);
      return fail("could not stop " + runtime->name() + " before installing: " + r.error());
    }
    // False means it was not running, and a failed installation must not start what was idle
    // before.
    if (*r) stopped.push_back(runtime);
  }
  // A missing hook counts as a failed installation, so it takes the same path and the runtimes
  // come back.
  Result<> installed = install ? install(package, release) : fail("no installer is configured");
  if (!installed) {
    log_error(kUpdaterLog,
              "installing update " + release.version + " failed: " + installed.error());
    start_again(stopped);
    return fail("installation failed: " + installed.error());
  }
  // After success the stopped runtimes stay stopped, as the installer is about to replace the
  // program.
  log_info(kUpdaterLog, "installer of update " + release.version + " started");
  return {};
}

InstallHook start_installer_and_exit(AppHandle app) {
  // Weak: the hook lives inside the application it ends.
  std::weak_ptr<detail::AppCore> weak = app.core();
  return [weak, processes = app.platform().processes()](const std::filesystem::path& package,
                                                        const ReleaseInfo&) -> Result<> {
    std::error_code ec;
    // A freshly written file has no execute permission on POSIX systems. The result is not looked
    // at here; a package that cannot be started shows up as a spawn error.
    std::filesystem::permissions(package, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    platform::SpawnOptions options;
    options.program = package;
    auto child = processes->spawn(options);
    if (!child) return fail("could not start the installer: " + child.error());
    // Reached only once the installer is running, so a failed start leaves the program alive to
    // report it. If the application is already gone there is nothing to exit, and the hook still
    // succeeds.
    if (auto core = weak.lock()) AppHandle(core).exit(0);
    return {};
  };
}

}  // namespace tarvex::framework
