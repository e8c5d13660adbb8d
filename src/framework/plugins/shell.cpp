// Sidecar processes: finding them beside the program, starting them, tracking and killing them.
#include "framework/plugins/shell.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

#include "framework/plugins/opener.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::framework {

namespace fs = std::filesystem;

// The table of running sidecars, held apart from the plugin so that an exit callback can refer to
// it weakly and still run after the plugin is gone. Every use of live takes mu.
struct ShellPlugin::Children {
  mutable std::mutex mu;
  std::map<platform::Pid, std::shared_ptr<platform::Child>> live;
};

ShellPlugin::ShellPlugin(ShellOptions options)
    : options_(std::move(options)), children_(std::make_shared<Children>()) {}

Result<> ShellPlugin::init(AppHandle& app) {
  app_ = WeakApp(app);
  processes_ = app.platform().processes();
  folders_ = app.platform().folders();
  if (!processes_ || !folders_) return fail("the platform services lack processes or folders");
  return {};
}

// Only the last part of the name is used, so "bin/helper" is looked up as "helper" directly in the
// sidecar folder. Absolute names, and names with a ".." part, are refused.
Result<fs::path> ShellPlugin::sidecar_path(const std::string& name) const {
  fs::path given(name);
  // Iterating a path gives whole parts, so "a/../b" is refused while "a..b" is not.
  for (const auto& part : given)
    if (part == "..") return fail("invalid sidecar name " + name);
  fs::path file = given.filename();
  if (name.empty() || file.empty() || file == "." || given.is_absolute())
    return fail("invalid sidecar name " + name);
  // A folder from the options wins; the platform's resource folder is asked for only when none was
  // given.
  fs::path dir = options_.sidecar_dir;
  if (dir.empty()) {
    auto resources = folders_->resource_dir();
    if (!resources) return fail("cannot find the sidecar folder: " + resources.error());
    dir = *resources;
  }
  std::error_code ec;
  // The name as given is tried first. ".exe" is then appended, not put in place of a suffix:
  // "helper.v2" becomes "helper.v2.exe".
  for (fs::path candidate : {dir / file, dir / fs::path(file.string() + ".exe")})
    if (fs::is_regular_file(candidate, ec)) return candidate;
  return fail("sidecar " + name + " not found in " + dir.string());
}

// Finds the program, starts it and records the child under its pid, where kill() and children()
// find it. The entry is removed by the exit callback, which may run on another thread before this
// method has finished.
Result<std::shared_ptr<platform::Child>> ShellPlugin::spawn_sidecar(const std::string& name,
                                                                    SidecarOptions options) {
  auto path = sidecar_path(name);
  if (!path) return fail(path.error());
  platform::SpawnOptions spawn;
  spawn.program = *path;
  spawn.args = std::move(options.args);
  spawn.env = std::move(options.env);
  spawn.working_dir = std::move(options.working_dir);
  spawn.on_output = std::move(options.on_line);
  spawn.on_error = std::move(options.on_error);
  spawn.job = std::move(options.job);
  // A weak reference, so a child that outlives the plugin does not keep the table alive.
  std::weak_ptr<Children> weak = children_;
  // The callback is built before the pid exists, so the pid reaches it through this slot. If the
  // child ends before the slot is filled, the callback reads 0 and erases nothing.
  auto pid_slot = std::make_shared<std::atomic<platform::Pid>>(0);
  spawn.on_exit = [weak, pid_slot, user = std::move(options.on_exit)](platform::ExitStatus status) {
    if (auto children = weak.lock()) {
      std::lock_guard lock(children->mu);
      children->live.erase(pid_slot->load());
    }
    // The lock has been released by now, so the caller's callback may itself call kill() or
    // children() without a deadlock.
    if (user) user(status);
  };
  auto child = processes_->spawn(spawn);
  if (!child) return fail(child.error());
  pid_slot->store((*child)->pid());
  {
    // A child that already ended has been (or is being) reaped: it is not kept.
    std::lock_guard lock(children_->mu);
    // Testing and inserting under one lock leaves the exit callback no gap: if it comes later, it
    // waits and then finds the entry to erase.
    if (!(*child)->try_wait()) children_->live[(*child)->pid()] = *child;
  }
  return *child;
}

// Looks the pid up in the table rather than passing it to the system, so only recorded sidecars
// can be ended, never some other process.
Result<> ShellPlugin::kill(platform::Pid pid) {
  std::shared_ptr<platform::Child> child;
  {
    std::lock_guard lock(children_->mu);
    auto it = children_->live.find(pid);
    // The child is shared out of the table and killed after the lock is released, so its exit
    // callback can take the mutex meanwhile.
    if (it != children_->live.end()) child = it->second;
  }
  if (!child) return fail("no child process " + std::to_string(pid) + " of ours");
  return child->kill_tree();
}

std::vector<platform::Pid> ShellPlugin::children() const {
  std::lock_guard lock(children_->mu);
  std::vector<platform::Pid> out;
  // A child may have ended before its callback removed the entry, so each one is asked again.
  for (const auto& [pid, child] : children_->live)
    if (!child->try_wait()) out.push_back(pid);
  return out;
}

namespace {

// The cast is needed because std::isalnum is undefined for negative char values.
bool is_word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The links a page may hand to the system: mailto:, tel:, http:// and https:// followed by a word
// character; nothing with blanks or control characters.
bool openable_link(const std::string& s) {
  if (std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (s.size() > prefix.size() + 1 && s.starts_with(prefix) && is_word(s[prefix.size()]))
      return true;
  }
  return false;
}

// Whether the scope lets a page start `program` as sidecar or not, with these arguments.
bool spawn_allowed(const GrantScope& scope, const std::string& program, bool sidecar,
                   const std::vector<std::string>& arguments) {
  // A deny entry needs only the name to match, so it blocks the program with any arguments, as a
  // sidecar or not.
  auto names = [&](const ScopeValue& e) {
    return e.is_object() && e.value("name", std::string()) == program;
  };
  if (std::any_of(scope.deny.begin(), scope.deny.end(), names)) return false;
  // Several entries may name the same program; an entry that does not fit is passed over and the
  // next is tried.
  for (const auto& e : scope.allow) {
    if (!names(e) || e.value("sidecar", false) != sidecar) continue;
    auto a = e.find("args");
    // Without "args", or with null or false, the program may start only with no arguments. True
    // admits any arguments, and a list must equal them exactly: ["--port", "1"] does not admit
    // ["--port", "2"].
    if (a == e.end() || a->is_null() || *a == false) {
      if (arguments.empty()) return true;
    } else if (*a == true) {
      return true;
    } else if (a->is_array() && *a == Json(arguments)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ShellPlugin::handle(const std::string& command, Request& request) {
  auto& responder = request.responder;
  auto app = app_.lock();
  auto reject = [&](std::string text) {
    responder.reject(std::move(text));
    return true;
  };
  if (command == "open") {
    auto path = args::required<std::string>(request, "path");
    if (!path) return reject(path.error());
    auto with = args::optional<std::string>(request, "with");
    if (!with) return reject(with.error());
    if (*with) return reject("Opening with a chosen program is not allowed");
    if (!openable_link(*path)) return reject("Not allowed to open " + *path);
    // The opener plugin is borrowed for its system opener only; the link was judged by
    // openable_link above, not by the opener's URL scope.
    auto* opener = app ? dynamic_cast<OpenerPlugin*>(app->plugin("opener")) : nullptr;
    if (!opener) return reject("No opener is available");
    auto r = opener->system().open_url(*path);
    if (!r) return reject(r.error());
    responder.resolve(nullptr);
    return true;
  }
  if (command == "spawn") {
    auto program = args::required<std::string>(request, "program");
    if (!program) return reject(program.error());
    auto arguments = args::optional<std::vector<std::string>>(request, "args");
    if (!arguments) return reject(arguments.error());
    auto options = args::optional<Json>(request, "options");
    if (!options) return reject(options.error());
    // Options that are missing or not an object count as an empty object, so the program is then
    // treated as not a sidecar.
    Json o = *options && (*options)->is_object() ? **options : Json::object();
    bool sidecar = o.value("sidecar", false) == true;
    // A page-chosen environment or folder could change what the child loads and runs.
    if (o.contains("env") && !o.at("env").is_null() && !o.at("env").empty())
      return reject("Setting the environment of a spawned program is not allowed");
    if (o.contains("cwd") && !o.at("cwd").is_null())
      return reject("Setting the working folder of a spawned program is not allowed");
    std::vector<std::string> list = arguments->value_or(std::vector<std::string>{});
    GrantScope scope;
    if (app && app->context().permissions)
      scope = scope_of_request(*app->context().permissions, request);
    // The scope sees the same name, flag and argument list that are used for the start below. With
    // no app or table the scope is empty and nothing may start.
    if (!spawn_allowed(scope, *program, sidecar, list))
      return reject("Scoped command " + *program + " not found");
    Result<std::shared_ptr<platform::Child>> child = fail("");
    // A sidecar is started through spawn_sidecar, which confines it to the sidecar folder and
    // records it.
    if (sidecar) {
      SidecarOptions so;
      so.args = list;
      child = spawn_sidecar(*program, std::move(so));
    } else {
      platform::SpawnOptions so;
      so.program = *program;
      so.args = list;
      child = processes_->spawn(so);
    }
    if (!child) return reject(child.error());
    // The page gets the pid, the value that "kill" takes to end a recorded child.
    responder.resolve((*child)->pid());
    return true;
  }
  if (command == "kill") {
    auto pid = args::required<std::int64_t>(request, "pid");
    if (!pid) return reject(pid.error());
    auto r = kill(*pid);
    if (!r) return reject(r.error());
    responder.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace tarvex::framework
