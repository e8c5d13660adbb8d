// File dialogs and message boxes by the platform's dialogs, and the memory of picked paths.
#include "framework/plugins/dialog.hpp"

#include <system_error>

namespace tarvex::framework {

// ---- picked paths ----

std::optional<std::filesystem::path> resolve_user_path(const std::filesystem::path& path) {
  // A relative path would depend on the working directory at the time of the call, so it gives
  // none.
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // The existing front part is resolved and the rest appended, so a file not yet created can be
  // remembered. If /home/link points to /data, "/home/link/new.txt" becomes "/data/new.txt". The
  // error_code form reports failure as none instead of throwing.
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.lexically_normal();
}

namespace {

// Whether `inner` lies below `outer` (both resolved); `direct` limits it to one level.
bool is_below(const std::filesystem::path& outer, const std::filesystem::path& inner, bool direct) {
  // Compares whole path parts, not characters, so /data is no parent of /database. For outer /a
  // and inner /a/b/c the loop uses up "/" and "a", leaving two parts: below when any depth counts,
  // not when direct.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // A path ending in a separator iterates with an empty last part, which would match nothing in
    // `inner`.
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  std::size_t rest = 0;
  for (; i != inner.end(); ++i)
    if (!i->empty()) ++rest;
  // At least one part must remain, so a folder is not below itself; contains() tests equality
  // separately.
  return rest >= 1 && (!direct || rest == 1);
}

}  // namespace

// A path that cannot be resolved is dropped without an error and will not count as picked.
// Resolving reads the file system, so it happens before the lock is taken.
void PickedPaths::add_file(const std::filesystem::path& path) {
  auto p = resolve_user_path(path);
  if (!p) return;
  std::lock_guard lock(mu_);
  files_.push_back(*p);
}

void PickedPaths::add_folder(const std::filesystem::path& path, bool recursive) {
  auto p = resolve_user_path(path);
  if (!p) return;
  std::lock_guard lock(mu_);
  folders_.emplace_back(*p, recursive);
}

// Resolves the queried path anew on each call, so a link is judged by where it points now, against
// picks stored as they resolved when added.
bool PickedPaths::contains(const std::filesystem::path& path) const {
  auto p = resolve_user_path(path);
  if (!p) return false;
  std::lock_guard lock(mu_);
  for (const auto& f : files_)
    if (f == *p) return true;
  // The stored flag is inverted, since is_below takes "direct only": a folder picked without
  // recursion admits one level.
  for (const auto& [folder, recursive] : folders_)
    if (folder == *p || is_below(folder, *p, !recursive)) return true;
  return false;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add picks.
std::vector<std::filesystem::path> PickedPaths::files() const {
  std::lock_guard lock(mu_);
  return files_;
}

std::vector<std::filesystem::path> PickedPaths::folders() const {
  std::lock_guard lock(mu_);
  std::vector<std::filesystem::path> out;
  for (const auto& f : folders_) out.push_back(f.first);
  return out;
}

// ---- the plugin ----

DialogPlugin::DialogPlugin(std::shared_ptr<DialogBackend> backend) : backend_(std::move(backend)) {}

Result<> DialogPlugin::init(AppHandle& app) {
  // Held weakly, so the plugin does not itself keep the app alive; handle() locks it for each
  // request.
  app_ = WeakApp(app);
  // A backend given to the constructor wins over the platform's.
  if (!backend_) backend_ = app.platform().dialogs();
  if (!backend_) return fail("the platform services lack dialogs");
  return {};
}

namespace {

Result<std::vector<std::filesystem::path>> run_open(DialogBackend& backend, PickedPaths& picked,
                                                    const OpenDialogOptions& options) {
  auto paths = backend.pick_open(options);
  if (!paths) return paths;
  // Picks are recorded before the paths are returned, so a page that asks for a file as soon as it
  // gets the answer finds it already remembered.
  for (const auto& p : *paths) {
    if (options.directory)
      picked.add_folder(p, options.recursive);
    else
      picked.add_file(p);
  }
  return paths;
}

Result<std::optional<std::filesystem::path>> run_save(DialogBackend& backend, PickedPaths& picked,
                                                      const SaveDialogOptions& options) {
  auto path = backend.pick_save(options);
  // Two checks: the first for a failed dialog, the second for one that ended without a path.
  // Neither records anything.
  if (path && *path) picked.add_file(**path);
  return path;
}

}  // namespace

// Dereferences the backend unchecked, so init must have succeeded unless the constructor was given
// one.
Result<std::vector<std::filesystem::path>> DialogPlugin::open(const OpenDialogOptions& options) {
  return run_open(*backend_, *picked_, options);
}

Result<std::optional<std::filesystem::path>> DialogPlugin::save(const SaveDialogOptions& options) {
  return run_save(*backend_, *picked_, options);
}

Result<bool> DialogPlugin::message(const MessageDialogOptions& options) {
  return backend_->show_message(options);
}

namespace {

// Null means no filters. A missing or non-text name is tolerated and keeps the default, but one
// extension that is not a text fails the whole list.
Result<std::vector<DialogFilter>> parse_filters(const Json& j) {
  std::vector<DialogFilter> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return fail("filters must be a list");
  for (const auto& f : j) {
    if (!f.is_object()) return fail("a filter must be a record");
    DialogFilter filter;
    if (auto n = f.find("name"); n != f.end() && n->is_string())
      filter.name = n->get<std::string>();
    auto ext = f.value("extensions", Json::array());
    if (!ext.is_array()) return fail("extensions must be a list of texts");
    for (const auto& e : ext) {
      if (!e.is_string()) return fail("extensions must be a list of texts");
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// Absent and null both give an empty optional. A wrong type is an error: {"title": 5} gives "title
// must be a text".
Result<std::optional<std::string>> opt_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string(key) + " must be a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> opt_bool(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(std::string(key) + " must be a boolean");
  return it->get<bool>();
}

Result<Json> options_of(const Request& request) {
  auto options = args::optional<Json>(request, "options");
  if (!options) return fail(options.error());
  // The result holds an optional that holds JSON. An absent or null "options" becomes an empty
  // record, so callers can look up keys without testing for it.
  if (!*options || (*options)->is_null()) return Json::object();
  if (!(*options)->is_object()) return fail("options must be a record");
  return **options;
}

// Reads the fields that open and save share; T needs title, filters and default_path. The first
// bad field ends the parse.
template <class T>
Result<T> open_like(const Json& o) {
  T out;
  auto title = opt_text(o, "title");
  if (!title) return fail(title.error());
  out.title = *title;
  auto filters = parse_filters(o.value("filters", Json()));
  if (!filters) return fail(filters.error());
  out.filters = std::move(*filters);
  auto def = opt_text(o, "defaultPath");
  if (!def) return fail(def.error());
  if (*def) out.default_path = std::filesystem::path(**def);
  return out;
}

Json path_json(const std::filesystem::path& p) {
  return p.string();
}

}  // namespace

bool DialogPlugin::handle(const std::string& command, Request& request) {
  // A copy, because the blocking tasks below answer after this call has returned.
  auto responder = request.responder;
  auto app = app_.lock();
  if (!app) return false;
  // Returns true so that one return statement can both reject and mark the command as handled. The
  // `reject(...), true` lines do the same with the comma operator.
  auto reject_args = [&](const std::string& key, const std::string& reason) {
    responder.reject(args::invalid_args(key, command, reason));
    return true;
  };
  if (command == "open" || command == "save") {
    auto o = options_of(request);
    if (!o) return responder.reject(o.error()), true;
    if (command == "open") {
      auto opts = open_like<OpenDialogOptions>(*o);
      if (!opts) return reject_args("options", opts.error());
      // Pairs each JSON key with a pointer to its member, so one loop body reads all three flags;
      // an absent flag is set to false.
      for (auto [key, field] : {std::pair{"multiple", &OpenDialogOptions::multiple},
                                std::pair{"directory", &OpenDialogOptions::directory},
                                std::pair{"recursive", &OpenDialogOptions::recursive}}) {
        auto b = opt_bool(*o, key);
        if (!b) return reject_args("options", b.error());
        (*opts).*field = *b;
      }
      opts->window_label = request.window_label;
      // The dialog waits for the user, so it runs on a blocking task. The task holds shared
      // pointers and a copy of the options instead of `this`, which is why it calls run_open and
      // not open().
      app->runtime().spawn_blocking(
          [backend = backend_, picked = picked_, responder, opts = *opts] {
            auto paths = run_open(*backend, *picked, opts);
            if (!paths) return (void)responder.reject(paths.error());
            // The answer's shape depends on the request: no paths give null, a single pick gives
            // one text, and "multiple" gives a list even for one path.
            if (paths->empty()) return (void)responder.resolve(nullptr);
            if (!opts.multiple) return (void)responder.resolve(path_json(paths->front()));
            Json list = Json::array();
            for (const auto& p : *paths) list.push_back(path_json(p));
            responder.resolve(std::move(list));
          });
      return true;
    }
    auto opts = open_like<SaveDialogOptions>(*o);
    if (!opts) return reject_args("options", opts.error());
    opts->window_label = request.window_label;
    app->runtime().spawn_blocking([backend = backend_, picked = picked_, responder, opts = *opts] {
      auto path = run_save(*backend, *picked, opts);
      if (!path) return (void)responder.reject(path.error());
      responder.resolve(*path ? path_json(**path) : Json(nullptr));
    });
    return true;
  }
  if (command == "message" || command == "ask" || command == "confirm") {
    MessageDialogOptions opts;
    auto message = args::required<std::string>(request, "message");
    if (!message) return responder.reject(message.error()), true;
    opts.message = *message;
    auto title = args::optional<std::string>(request, "title");
    if (!title) return responder.reject(title.error()), true;
    opts.title = *title;
    auto kind = args::optional<std::string>(request, "kind");
    if (!kind) return responder.reject(kind.error()), true;
    // An absent kind keeps the default of MessageDialogOptions; an unknown text is rejected.
    if (*kind) {
      if (**kind == "info")
        opts.kind = MessageKind::Info;
      else if (**kind == "warning")
        opts.kind = MessageKind::Warning;
      else if (**kind == "error")
        opts.kind = MessageKind::Error;
      else
        return reject_args("kind", "expected \"info\", \"warning\" or \"error\"");
    }
    // "ask" names its buttons yes and no, the other two commands ok and cancel. Both pairs fill
    // the same ok_label and cancel_label fields.
    const char* ok_key = command == "ask" ? "yesButtonLabel" : "okButtonLabel";
    const char* cancel_key = command == "ask" ? "noButtonLabel" : "cancelButtonLabel";
    auto ok = args::optional<std::string>(request, ok_key);
    if (!ok) return responder.reject(ok.error()), true;
    opts.ok_label = *ok;
    if (command != "message") {
      auto cancel = args::optional<std::string>(request, cancel_key);
      if (!cancel) return responder.reject(cancel.error()), true;
      opts.cancel_label = *cancel;
    }
    opts.buttons = command == "message" ? MessageButtons::Ok
                   : command == "ask"   ? MessageButtons::YesNo
                                        : MessageButtons::OkCancel;
    opts.window_label = request.window_label;
    // "ask" and "confirm" answer with the user's choice; "message" has one button, so its page
    // gets null.
    bool answer_bool = command != "message";
    app->runtime().spawn_blocking([backend = backend_, responder, opts, answer_bool] {
      auto answer = backend->show_message(opts);
      if (!answer) return (void)responder.reject(answer.error());
      responder.resolve(answer_bool ? Json(*answer) : Json(nullptr));
    });
    return true;
  }
  return false;
}

bool was_picked_in_dialog(const AppHandle& app, const std::filesystem::path& path) {
  // The cast gives null for a missing plugin or one of another type, and the test below then
  // yields false.
  auto* dialog = dynamic_cast<DialogPlugin*>(app.plugin("dialog"));
  return dialog && dialog->picked()->contains(path);
}

}  // namespace tarvex::framework
