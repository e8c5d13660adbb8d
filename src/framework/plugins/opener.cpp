// Opening links and paths within the caller's scope, by the platform's opener.
#include "framework/plugins/opener.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "framework/plugins/dialog.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace tarvex::framework {

namespace fs = std::filesystem;

// ---- checks ----

bool is_executable_or_script(const fs::path& path) {
  // Entries must be lower case and keep their dot, because the lowered extension is compared with
  // them for exact equality.
  static const char* const kExtensions[] = {
      ".exe",        ".com",  ".bat",  ".cmd",         ".ps1",     ".psm1",
      ".psd1",       ".vbs",  ".vbe",  ".js",          ".jse",     ".wsf",
      ".wsh",        ".msi",  ".msp",  ".mst",         ".scr",     ".pif",
      ".cpl",        ".lnk",  ".hta",  ".jar",         ".reg",     ".inf",
      ".url",        ".appx", ".msix", ".application", ".gadget",  ".sh",
      ".bash",       ".zsh",  ".csh",  ".ksh",         ".fish",    ".py",
      ".pyw",        ".pl",   ".rb",   ".php",         ".desktop", ".appimage",
      ".run",        ".bin",  ".elf",  ".command",     ".app",     ".so",
      ".dll",        ".sys",  ".drv",  ".ocx",         ".scf",     ".settingcontent-ms",
      ".library-ms", ".ws"};
  // Only the last suffix counts: "report.pdf.exe" gives ".exe", while a bare "exe" gives an empty
  // extension and is not refused.
  std::string ext = path.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7f can be in a plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext.empty()) return false;
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

namespace {

// The bound includes 0x20, the space. Bytes from 0x80 up pass, so UTF-8 text is not refused here.
bool has_control_or_space(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// Unlike the test for links, this one lets the space through, since file names often contain it.
bool has_control(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Puts a backslash before each glob character, so that a real folder name stands for itself in a
// pattern: "/data/a[1]" becomes "/data/a\[1\]".
std::string escape_glob(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Expects a path that is already resolved. The root is resolved here so that both sides are
// compared in the same form; a root that cannot be resolved contains nothing.
bool lies_in(const fs::path& root, const fs::path& path) {
  auto r = resolve_user_path(root);
  if (!r) return false;
  auto rs = r->generic_string();
  auto ps = path.generic_string();
  if (ps == rs) return true;
  // The closing slash makes the prefix end at a folder boundary: root "/data/library" takes in
  // "/data/library/sub" but not "/data/library-2".
  if (!rs.empty() && rs.back() != '/') rs += '/';
  return ps.starts_with(rs);
}

}  // namespace

// Without an environment lookup folders_ stays null here, which tells init to take the platform's
// folders.
OpenerPlugin::OpenerPlugin(OpenerOptions options) : system_(std::move(options.system)) {
  if (options.env) folders_ = std::make_shared<platform::Folders>(std::move(options.env));
}

Result<> OpenerPlugin::init(AppHandle& app) {
  app_ = WeakApp(app);
  // Fills only what the constructor left null, so an opener or environment passed in the options
  // wins over the platform's.
  if (!system_) system_ = app.platform().opener();
  if (!folders_) folders_ = app.platform().folders();
  if (!system_ || !folders_) return fail("the platform services lack an opener or folders");
  return {};
}

void OpenerPlugin::set_document_source_folders(std::function<std::vector<fs::path>()> provider) {
  // The checks copy this function under the same mutex, so it can be replaced while the app is
  // running.
  std::lock_guard lock(mu_);
  document_sources_ = std::move(provider);
}

std::optional<std::string> OpenerPlugin::expand(const std::string& pattern) const {
  if (!pattern.starts_with("$")) return pattern;
  auto end = pattern.find('/');
  std::string var = pattern.substr(0, end);
  std::string rest = end == std::string::npos ? "" : pattern.substr(end);
  auto app = app_.lock();
  std::string id = app ? app->context().identifier : std::string();
  // Starts as a failure only to have a value; each branch below either replaces it or returns.
  Result<fs::path> base = fail("unknown");
  if (var == "$APPDATA")
    base = folders_->app_data_dir(id);
  else if (var == "$APPLOCALDATA")
    base = folders_->app_local_data_dir(id);
  else if (var == "$TEMP")
    base = folders_->temp_dir();
  else if (var == "$DOCUMENT")
    base = folders_->documents_dir();
  else if (var == "$RESOURCE")
    base = folders_->resource_dir();
  else
    return std::nullopt;
  if (!base) return std::nullopt;
  auto resolved = resolve_user_path(*base);
  if (!resolved) return std::nullopt;
  // Trailing slashes are cut because the rest of the pattern brings its own leading slash.
  std::string text = resolved->generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Only the folder's text is escaped; the rest keeps its wildcards.
  return escape_glob(text) + rest;
}

// The first kind found in an entry decides: a "path" string, then "dialog", then
// "documentSources". An entry with a "path" string is never tried as the other kinds. Deny and
// allow entries are both read this way, and the path must already be resolved.
bool OpenerPlugin::path_matches(const ScopeValue& entry, const fs::path& path) const {
  if (!entry.is_object()) return false;
  if (auto p = entry.find("path"); p != entry.end() && p->is_string()) {
    auto pattern = expand(p->get<std::string>());
    return pattern && glob_match(*pattern, path.generic_string(), '/');
  }
  if (entry.value("dialog", false) == true) {
    auto app = app_.lock();
    return app && was_picked_in_dialog(*app, path);
  }
  if (entry.value("documentSources", false) == true) {
    std::function<std::vector<fs::path>()> provider;
    {
      // The provider is copied under the lock and called after it is released, so a slow provider,
      // or one that calls the setter, does not block on this mutex.
      std::lock_guard lock(mu_);
      provider = document_sources_;
    }
    if (!provider) return false;
    for (const auto& root : provider())
      if (lies_in(root, path)) return true;
  }
  return false;
}

// The steps run from the text itself to the file: characters, resolving, file type, deny, allow,
// and existence last. That order means a page hears that a file is missing only for a path its
// scope already admits.
Result<fs::path> OpenerPlugin::check_path(const std::string& text, const GrantScope& scope) const {
  const std::string refused = "Not allowed to open path " + text;
  if (text.empty() || has_control(text)) return fail(refused);
  fs::path given(text);
  auto resolved = resolve_user_path(given);
  if (!resolved) return fail(refused + ": the path must be absolute");
  std::error_code ec;
  // Folders skip the extension test, so a folder named "notes.app" can be opened. If the query
  // fails, the path counts as a non-folder and is tested.
  bool folder = fs::is_directory(*resolved, ec);
  // Both names are tested because a link can differ from its target: "harmless.txt" pointing at
  // "run.sh" is caught by the resolved name, a link "run.sh" pointing at a text file by the given
  // one.
  if (!folder && (is_executable_or_script(given) || is_executable_or_script(*resolved)))
    return fail(refused + ": executables and scripts are never opened");
  // Deny entries come first, so one match refuses the path whatever the allow list says.
  for (const auto& entry : scope.deny)
    if (path_matches(entry, *resolved)) return fail(refused);
  // With an empty allow list this is false, so an empty scope opens nothing.
  bool allowed = std::any_of(scope.allow.begin(), scope.allow.end(),
                             [&](const ScopeValue& e) { return path_matches(e, *resolved); });
  if (!allowed) return fail(refused);
  if (!fs::exists(*resolved, ec))
    return fail("Failed to open path " + text + ": it does not exist");
  return *resolved;
}

// Requires a scheme that starts with a letter and goes on with letters, digits, "+", "-" or ".",
// then applies deny before allow. An empty allow list refuses every link.
Result<> OpenerPlugin::check_url(const std::string& url, const GrantScope& scope) const {
  const std::string refused = "Not allowed to open url " + url;
  if (url.empty() || has_control_or_space(url)) return fail(refused);
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return fail(refused);
  std::string normal = url;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(normal[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return fail(refused);
    normal[i] = static_cast<char>(std::tolower(c));
  }
  auto url_matches = [&](const ScopeValue& e) {
    if (!e.is_object()) return false;
    auto u = e.find("url");
    return u != e.end() && u->is_string() && glob_match(u->get<std::string>(), normal);
  };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), url_matches)) return fail(refused);
  if (!std::any_of(scope.allow.begin(), scope.allow.end(), url_matches)) return fail(refused);
  return {};
}

Result<> OpenerPlugin::open_url(const std::string& url, const GrantScope& scope) {
  if (auto ok = check_url(url, scope); !ok) return ok;
  return system_->open_url(url);
}

Result<> OpenerPlugin::open_path(const std::string& path, const GrantScope& scope) {
  auto resolved = check_path(path, scope);
  if (!resolved) return fail(resolved.error());
  // The resolved path is handed over, not the caller's text, so the system gets the same path that
  // the checks judged.
  return system_->open_path(*resolved);
}

// Goes through the same check as opening, so an executable file cannot be revealed either.
Result<> OpenerPlugin::reveal(const std::string& path, const GrantScope& scope) {
  auto resolved = check_path(path, scope);
  if (!resolved) return fail(resolved.error());
  return system_->reveal(*resolved);
}

// Returns false only for a command that is not its own; otherwise the request has been answered,
// by resolve or reject, before it returns true.
bool OpenerPlugin::handle(const std::string& command, Request& request) {
  auto& responder = request.responder;
  auto answer = [&](Result<> r) {
    if (r)
      responder.resolve(nullptr);
    else
      responder.reject(r.error());
    return true;
  };
  if (command != "open_url" && command != "open_path" && command != "reveal_item_in_dir")
    return false;
  // Choosing the program that opens a target would let a page run anything.
  auto with = args::optional<std::string>(request, "with");
  if (!with) return responder.reject(with.error()), true;
  // Any string given as "with" is refused, even an empty one, because the test is whether the
  // argument is present.
  if (*with) return answer(fail("Opening with a chosen program is not allowed"));
  // The scope stays empty when the app is gone or has no permission table, and the checks then
  // refuse every target.
  GrantScope scope;
  auto app = app_.lock();
  if (app && app->context().permissions) {
    const auto& table = *app->context().permissions;
    scope = scope_of_request(table, request);
    if (command == "reveal_item_in_dir") {
      // Revealing shows what opening would: it takes the caller's open_path scope.
      Request as_open;
      // Window, webview and origin are copied so that the lookup still answers for the same
      // caller; only the command name differs.
      as_open.name = "plugin:opener|open_path";
      as_open.window_label = request.window_label;
      as_open.webview_label = request.webview_label;
      as_open.origin = request.origin;
      scope = scope_of_request(table, as_open);
    }
  }
  if (command == "open_url") {
    auto url = args::required<std::string>(request, "url");
    if (!url) return responder.reject(url.error()), true;
    return answer(open_url(*url, scope));
  }
  auto path = args::required<std::string>(request, "path");
  if (!path) return responder.reject(path.error()), true;
  if (command == "open_path") return answer(open_path(*path, scope));
  return answer(reveal(*path, scope));
}

}  // namespace tarvex::framework
