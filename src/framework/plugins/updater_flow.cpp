// The update flow: manifest check, streamed download (libcurl), minisign check (libsodium) and
// installation with the background runtimes stopped around it; and the plugin's two commands.
#include "framework/plugins/updater_flow.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <sodium.h>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "framework/plugins/http_fetch.hpp"
#include "framework/plugins/log.hpp"
#include "platform/process.hpp"

namespace tarvex::framework {

namespace {

using base::trim;

constexpr std::string_view kLog = "tarvex::framework::updater";

Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  return base::base64_decode(text, " \t\r\n");
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool numeric(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    out.emplace_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) log_error(kLog, "libsodium could not be initialised");
  });
}

}  // namespace

// ---- versions ----

Result<ReleaseVersion> parse_release_version(std::string_view text) {
  std::string_view s = trim(text);
  const std::string original(s);
  auto bad = [&] { return fail("'" + original + "' is not a semantic version"); };
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  ReleaseVersion v;
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
    if (v.build.empty()) return bad();
  }
  std::string_view core = s;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    std::string_view pre = s.substr(dash + 1);
    if (pre.empty()) return bad();
    for (auto& id : split(pre, '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
        return bad();
      if (numeric(id) && id.size() > 1 && id[0] == '0') return bad();
      v.pre.push_back(id);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return bad();
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = parts[i];
    if (!numeric(p) || (p.size() > 1 && p[0] == '0')) return bad();
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), *fields[i]);
    if (ec != std::errc() || ptr != p.data() + p.size()) return bad();
  }
  return v;
}

int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = numeric(x), ny = numeric(y);
    if (nx && ny) {
      if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: length orders first
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  return cmp(a.pre.size(), b.pre.size());
}

// ---- manifest ----

namespace {

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void replace_all_ci(std::string& s, std::string_view what, std::string_view with) {
  const std::string needle = lower(what);
  std::size_t at = 0;
  while (true) {
    std::string hay = lower(s);
    at = hay.find(needle, at);
    if (at == std::string::npos) return;
    s.replace(at, what.size(), with);
    at += with.size();
  }
}

Result<std::string> text_member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return fail(std::string("the release record has no `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return fail(std::string("the release record's `") + key + "` is not text");
  return it->get<std::string>();
}

}  // namespace

std::string expand_endpoint(std::string_view url_template, std::string_view current_version,
                            const UpdatePlatform& platform) {
  const std::pair<std::string_view, std::string_view> vars[] = {
      {"current_version", current_version},
      {"target", platform.target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type}};
  std::string url(url_template);
  for (const auto& [name, value] : vars) {
    const std::string encoded = percent_encode(value);
    replace_all_ci(url, "{{" + std::string(name) + "}}", encoded);
    replace_all_ci(url, "%7B%7B" + std::string(name) + "%7D%7D", encoded);
  }
  return url;
}

Result<std::optional<ReleaseInfo>> parse_release(const Json& record, std::string_view current,
                                                 const UpdatePlatform& platform) {
  if (!record.is_object()) return fail("the release record is not a JSON object");
  auto version_text = text_member(record, "version", true);
  if (!version_text) return fail(version_text.error());
  auto version = parse_release_version(*version_text);
  if (!version) return fail("the release version " + version.error());
  auto running = parse_release_version(current);
  if (!running) return fail("the running version " + running.error());
  if (compare_release_versions(*version, *running) <= 0) return std::optional<ReleaseInfo>();

  ReleaseInfo info;
  info.current_version = std::string(current);
  info.version = *version_text;
  info.raw = record;
  auto notes = text_member(record, "notes", false);
  if (!notes) return fail(notes.error());
  info.notes = *notes;
  auto date = text_member(record, "pub_date", false);
  if (!date) return fail(date.error());
  if (!date->empty()) info.date = *date;

  const Json* entry = &record;
  if (auto platforms = record.find("platforms");
      platforms != record.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the release record's `platforms` is not an object");
    const std::string full = platform.target + "-" + platform.arch + "-" + platform.bundle_type;
    const std::string plain = platform.target + "-" + platform.arch;
    auto it = platforms->find(full);
    if (it == platforms->end()) it = platforms->find(plain);
    if (it == platforms->end() || !it->is_object())
      return fail("the release has no package for " + full + " or " + plain);
    entry = &*it;
  }
  auto url = text_member(*entry, "url", true);
  if (!url) return fail(url.error());
  auto signature = text_member(*entry, "signature", true);
  if (!signature) return fail(signature.error());
  if (url->empty() || signature->empty())
    return fail("the release record's package has no url or signature");
  info.url = *url;
  info.signature = *signature;
  return std::optional<ReleaseInfo>(std::move(info));
}

// ---- signature ----

namespace {

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
};

Result<MinisignSignature> parse_minisign_signature(std::string_view given) {
  std::string text(trim(given));
  if (!text.starts_with("untrusted comment:")) {
    auto decoded = base64(text);
    if (!decoded)
      return fail("the update signature is neither a minisign signature nor its base64");
    text.assign(decoded->begin(), decoded->end());
  }
  std::vector<std::string> lines;
  for (auto& line : split(text, '\n')) {
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!trim(l).empty()) lines.emplace_back(l);
  }
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fail("the update signature is not a minisign signature file");
  MinisignSignature sig;
  auto main = base64(trim(lines[1]));
  if (!main || main->size() != 74)
    return fail("the update signature's signature line is malformed");
  if ((*main)[0] == 'E' && (*main)[1] == 'D') {
    sig.prehashed = true;
  } else if (!((*main)[0] == 'E' && (*main)[1] == 'd')) {
    return fail("the update signature uses an unknown algorithm");
  }
  std::copy_n(main->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(main->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64(trim(lines[3]));
  if (!global || global->size() != 64)
    return fail("the update signature's comment signature is malformed");
  std::copy_n(global->begin(), 64, sig.global.begin());
  return sig;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  MinisignPublicKey k;
  k.key_id = id;
  return k.key_id_hex();
}

}  // namespace

Result<> verify_minisign_file(const std::filesystem::path& file, std::string_view signature,
                              const MinisignPublicKey& key) {
  sodium_once();
  auto sig = parse_minisign_signature(signature);
  if (!sig) return fail(sig.error());
  if (sig->key_id != key.key_id)
    return fail("the update signature was made with key " + key_id_hex(sig->key_id) +
                ", not with the configured key " + key.key_id_hex());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the update signature cannot be checked: the package cannot be read");
  std::vector<char> buffer(1 << 16);
  int ok = -1;
  if (sig->prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    if (in.bad()) return fail("the update signature cannot be checked: reading the package failed");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    ok = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                     key.ed25519.data());
  } else {
    // The legacy form signs the whole message, so it has to be read whole.
    std::vector<unsigned char> all;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      all.insert(all.end(), buffer.data(), buffer.data() + in.gcount());
    if (in.bad()) return fail("the update signature cannot be checked: reading the package failed");
    ok = crypto_sign_verify_detached(sig->signature.data(), all.data(), all.size(),
                                     key.ed25519.data());
  }
  if (ok != 0)
    return fail("signature verification failed: the package does not match its signature");
  std::vector<unsigned char> commented(sig->signature.begin(), sig->signature.end());
  commented.insert(commented.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global.data(), commented.data(), commented.size(),
                                  key.ed25519.data()) != 0)
    return fail("signature verification failed: the signature's trusted comment was altered");
  return {};
}

// ---- HTTP ----

namespace {

// The last segment of the URL's path, cut to characters safe in a file name.
std::string package_file_name(const std::string& url) {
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

std::string system_error_text() {
  return std::strerror(errno);
}

}  // namespace

// ---- the flow ----

UpdaterFlow::UpdaterFlow(UpdaterConfig config, UpdaterFlowOptions options,
                         std::shared_ptr<TimeSource> time)
    : config_(std::move(config)), options_(std::move(options)), time_(std::move(time)) {
  if (options_.download_dir.empty())
    options_.download_dir = std::filesystem::temp_directory_path() / "tarvex-updates";
}

UpdaterFlow::~UpdaterFlow() = default;

void UpdaterFlow::use_time(std::shared_ptr<TimeSource> time) {
  std::lock_guard lock(mu_);
  time_ = std::move(time);
}

void UpdaterFlow::use_install_hook(InstallHook hook) {
  std::lock_guard lock(mu_);
  if (!options_.install) options_.install = std::move(hook);
}

std::shared_ptr<TimeSource> UpdaterFlow::time() {
  std::lock_guard lock(mu_);
  if (!time_) time_ = make_real_time();
  return time_;
}

void UpdaterFlow::add_runtime(std::shared_ptr<UpdateRuntime> runtime) {
  if (!runtime) return;
  std::lock_guard lock(mu_);
  runtimes_.push_back(std::move(runtime));
}

void UpdaterFlow::cancel() {
  cancelled_.store(true);
}

Result<std::optional<ReleaseInfo>> UpdaterFlow::check() {
  if (cancelled_.load()) return fail("network error: cancelled because the program is exiting");
  auto clock = time();
  const std::string agent = "tarvex-updater/" + options_.current_version;
  std::string last_error = "no endpoint is configured";
  for (const auto& endpoint : config_.endpoints) {
    const std::string url = expand_endpoint(endpoint, options_.current_version, options_.platform);
    std::string body;
    HttpFetch fetch;
    fetch.url = url;
    fetch.headers = {"Accept: application/json"};
    fetch.insecure_ok = options_.allow_insecure_transport;
    fetch.total = options_.timeouts.manifest;
    fetch.on_data = [&](std::string_view piece) -> Result<> {
      if (body.size() + piece.size() > options_.max_manifest_bytes)
        return fail("the update manifest is larger than " +
                    std::to_string(options_.max_manifest_bytes) + " bytes");
      body.append(piece);
      return {};
    };
    auto status = run_http_fetch(fetch, *clock, cancelled_, agent);
    if (!status) {
      log_warn(kLog, "update endpoint " + url + " failed: " + status.error());
      last_error = status.error();
      continue;
    }
    if (*status == 204) {
      log_info(kLog, "update endpoint " + url + ": no update");
      return std::optional<ReleaseInfo>();
    }
    if (*status < 200 || *status > 299) {
      log_warn(kLog, "update endpoint " + url + " answered status " + std::to_string(*status));
      last_error = "the update server answered status " + std::to_string(*status);
      continue;
    }
    auto parsed = parse_outside_json(body);
    Json record = parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
    if (record.is_discarded()) {
      log_warn(kLog, "update endpoint " + url + " sent a manifest that is not JSON");
      last_error = "the update manifest is not valid JSON";
      continue;
    }
    auto release = parse_release(record, options_.current_version, options_.platform);
    if (!release) {
      log_warn(kLog, "update endpoint " + url + ": " + release.error());
      last_error = release.error();
      continue;
    }
    if (*release) log_info(kLog, "update " + (*release)->version + " offered by " + url);
    return release;
  }
  return fail("Could not fetch a valid release record from the update server: " + last_error);
}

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
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return fail("could not write the update package to disk: " + system_error_text());

  bool started = false;
  auto send_started = [&](std::optional<std::uint64_t> length) {
    Json data = Json::object();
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
    on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
    return {};
  };
  auto status =
      run_http_fetch(fetch, *time(), cancelled_, "tarvex-updater/" + options_.current_version);
  out.close();
  if (status && !out)
    status = fail("could not write the update package to disk: " + system_error_text());
  if (status && (*status < 200 || *status > 299))
    status =
        fail("the update server answered status " + std::to_string(*status) + " for the package");
  if (!status) {
    std::filesystem::remove(part, ec);
    log_error(kLog, "download of " + release.url + " failed: " + status.error());
    return fail("Download failed: " + status.error());
  }
  if (!started) send_started(std::nullopt);
  on_event(Json{{"event", "Finished"}});
  return part;
}

void UpdaterFlow::start_again(const std::vector<std::shared_ptr<UpdateRuntime>>& stopped) {
  for (auto it = stopped.rbegin(); it != stopped.rend(); ++it) {
    auto r = (*it)->start();
    if (r) {
      log_info(kLog, "started " + (*it)->name() + " again after the failed update");
    } else {
      log_error(kLog, "could not start " + (*it)->name() + " again: " + r.error());
    }
  }
}

Result<> UpdaterFlow::download_and_install(const ReleaseInfo& release,
                                           const std::function<void(const Json&)>& on_event) {
  if (cancelled_.load()) return fail("network error: cancelled because the program is exiting");
  if (installing_.exchange(true)) return fail("An update is already being installed");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{installing_};

  auto part = download(release, on_event);
  if (!part) return fail(part.error());
  std::error_code ec;
  if (auto verified = verify_minisign_file(*part, release.signature, config_.pubkey); !verified) {
    std::filesystem::remove(*part, ec);
    log_error(kLog, "update " + release.version + " refused: " + verified.error());
    return fail(verified.error());
  }
  auto package = *part;
  package.replace_extension();  // drops ".part": only a verified package carries the final name
  std::filesystem::rename(*part, package, ec);
  if (ec) {
    std::filesystem::remove(*part, ec);
    return fail("could not write the update package to disk: " + ec.message());
  }
  log_info(kLog, "update " + release.version + " downloaded and verified");

  std::vector<std::shared_ptr<UpdateRuntime>> runtimes;
  InstallHook install;
  {
    std::lock_guard lock(mu_);
    runtimes = runtimes_;
    install = options_.install;
  }
  std::vector<std::shared_ptr<UpdateRuntime>> stopped;
  for (const auto& runtime : runtimes) {
    auto r = runtime->stop();
    if (!r) {
      log_error(kLog, "could not stop " + runtime->name() + " before the update: " + r.error());
      start_again(stopped);
      return fail("could not stop " + runtime->name() + " before installing: " + r.error());
    }
    if (*r) stopped.push_back(runtime);
  }
  Result<> installed = install ? install(package, release) : fail("no installer is configured");
  if (!installed) {
    log_error(kLog, "installing update " + release.version + " failed: " + installed.error());
    start_again(stopped);
    return fail("installation failed: " + installed.error());
  }
  log_info(kLog, "installer of update " + release.version + " started");
  return {};
}

// ---- the plugin ----

std::string update_channel_event(std::uint64_t channel) {
  return "__channel__:" + std::to_string(channel);
}

Result<std::unique_ptr<UpdaterFlowPlugin>> UpdaterFlowPlugin::build(const Context& context,
                                                                    UpdaterFlowOptions options) {
  Json section = context.plugins.is_object() && context.plugins.contains("updater")
                     ? context.plugins.at("updater")
                     : Json();
  UpdaterValidation rules;
  rules.allow_insecure_transport = options.allow_insecure_transport;
  auto config = parse_updater_config(section, rules);
  if (!config) return fail(config.error());
  if (options.current_version.empty())
    options.current_version =
        !context.package.version.empty() ? context.package.version : context.version;
  if (auto v = parse_release_version(options.current_version); !v)
    return fail("updater: the program's version " + v.error());
  if (options.download_dir.empty()) {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("updater: no temporary folder for downloads: " + ec.message());
    options.download_dir =
        temp /
        ((context.identifier.empty() ? std::string("tarvex") : context.identifier) + "-updates");
  }
  std::unique_ptr<UpdaterFlowPlugin> plugin(new UpdaterFlowPlugin(*config, options));
  plugin->flow_ = std::make_shared<UpdaterFlow>(std::move(*config), std::move(options), nullptr);
  return plugin;
}

Result<> UpdaterFlowPlugin::init(AppHandle& app) {
  flow_->use_time(app.runtime().time_ptr());
  flow_->use_install_hook(start_installer_and_exit(app));
  return {};
}

void UpdaterFlowPlugin::on_run_event(AppHandle&, const RunEvent& event) {
  if (event.kind == RunEventKind::ExitRequested || event.kind == RunEventKind::Exit)
    flow_->cancel();
}

bool UpdaterFlowPlugin::handle(const std::string& command, Request& request) {
  if (command == "check") {
    check(request);
    return true;
  }
  if (command == "download_and_install") {
    download_and_install(request);
    return true;
  }
  return false;
}

void UpdaterFlowPlugin::check(Request& request) {
  Responder answer = request.responder;
  request.app->runtime().spawn_blocking([this, answer] {
    auto found = flow_->check();
    if (!found) {
      answer.reject(found.error());
      return;
    }
    if (!*found) {
      answer.resolve(nullptr);
      return;
    }
    const ReleaseInfo& info = **found;
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(mu_);
      rid = next_rid_++;
      releases_[rid] = info;
    }
    answer.resolve(Json{{"rid", rid},
                        {"currentVersion", info.current_version},
                        {"version", info.version},
                        {"date", info.date ? Json(*info.date) : Json(nullptr)},
                        {"body", info.notes},
                        {"rawJson", info.raw}});
  });
}

void UpdaterFlowPlugin::download_and_install(Request& request) {
  auto channel = args::required<std::uint64_t>(request, "onEvent");
  if (!channel) {
    request.responder.reject(channel.error());
    return;
  }
  auto rid = args::required<std::uint64_t>(request, "rid");
  if (!rid) {
    request.responder.reject(rid.error());
    return;
  }
  std::optional<ReleaseInfo> release;
  {
    std::lock_guard lock(mu_);
    if (auto it = releases_.find(*rid); it != releases_.end()) release = it->second;
  }
  if (!release) {
    request.responder.reject("Update handle " + std::to_string(*rid) +
                             " is not known; check for updates again");
    return;
  }
  Responder answer = request.responder;
  AppHandle app = *request.app;
  const std::string label = request.window_label;
  const std::string event = update_channel_event(*channel);
  app.runtime().spawn_blocking(
      [this, answer, app, label, event, id = *rid, release = std::move(*release)] {
        auto done = flow_->download_and_install(release, [&](const Json& message) {
          if (auto r = app.emit_to(label, event, message); !r)
            log_warn(kLog, "update progress not delivered: " + r.error());
        });
        {
          std::lock_guard lock(mu_);
          releases_.erase(id);
        }
        if (done) {
          answer.resolve(nullptr);
        } else {
          answer.reject(done.error());
        }
      });
}

InstallHook start_installer_and_exit(AppHandle app) {
  // Weak: the hook lives inside the application it ends.
  std::weak_ptr<detail::AppCore> weak = app.core();
  return [weak, processes = app.platform().processes()](const std::filesystem::path& package,
                                                        const ReleaseInfo&) -> Result<> {
    std::error_code ec;
    std::filesystem::permissions(package, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    platform::SpawnOptions options;
    options.program = package;
    auto child = processes->spawn(options);
    if (!child) return fail("could not start the installer: " + child.error());
    if (auto core = weak.lock()) AppHandle(core).exit(0);
    return {};
  };
}

}  // namespace tarvex::framework
