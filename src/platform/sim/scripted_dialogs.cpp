// Dialogs of the sim: scripted answers taken in order; with none left, the user's answer on the
// desktop page when someone is there to give it, else the dialog is cancelled.
#include "platform/sim/scripted_dialogs.hpp"

#include <algorithm>
#include <system_error>

namespace tarvex::platform::sim {

namespace fs = std::filesystem;

namespace {

// Folds A to Z alone: other bytes, such as those of an accented letter in UTF-8, stay as they are,
// so no multi-byte name is damaged.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Whether `inner` is `outer` or lies below it; both resolved.
bool is_within(const fs::path& outer, const fs::path& inner) {
  // Compares whole components, not text: with /home/a as outer, /home/ab is refused because "ab"
  // differs from "a", though the text starts the same.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // A path such as /a/ iterates as "/", "a", "". That empty last part would differ from the "b"
    // of /a/b, so the walk stops before comparing it.
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

Json filters_json(const std::vector<DialogFilter>& filters) {
  // Starts as an explicit array so that a dialog without filters yields [] and not null.
  Json out = Json::array();
  for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

}  // namespace

// Queued answers go to dialogs that start later: the queue is read once, as a dialog begins. One
// already waiting for the user is answered through act or close_all instead.
void ScriptedDialogs::answer_paths(std::vector<fs::path> paths) {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Paths, std::move(paths), false, {}});
}
// Answers are not matched to a kind of dialog here. A file dialog that meets this one uses it up
// and fails.
void ScriptedDialogs::answer_button(bool ok) {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Button, {}, ok, {}});
}
void ScriptedDialogs::answer_cancel() {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Cancel, {}, false, {}});
}
void ScriptedDialogs::answer_error(std::string error) {
  std::lock_guard lock(mu_);
  answers_.push_back({Answer::Kind::Error, {}, false, std::move(error)});
}
std::vector<ScriptedDialogs::Shown> ScriptedDialogs::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

void ScriptedDialogs::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

// Must be called with mu_ free. The callback is copied under the lock and run after it, since it
// may call waiting_json, which takes the same non-recursive mutex.
void ScriptedDialogs::changed() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = on_change_;
  }
  if (fn) fn();
}

Result<> ScriptedDialogs::ask_user(const fs::path& root) {
  std::error_code ec;
  // Resolves links in the root once, because within_root compares it with resolved paths.
  // Canonical fails on a path that does not exist, and an earlier root then stays in force.
  auto resolved = fs::canonical(root, ec);
  if (ec || !fs::is_directory(resolved, ec))
    return fail("the dialogs' root " + root.string() + " is not a folder");
  std::lock_guard lock(mu_);
  root_ = resolved;
  return {};
}

void ScriptedDialogs::close_all() {
  {
    std::lock_guard lock(mu_);
    // Stays set for good. Later file dialogs still take scripted answers first, since answer_for
    // looks at the queue before this flag.
    closed_ = true;
    // A dialog already answered, whose thread has not woken yet, keeps the answer it has.
    for (auto& w : waiting_)
      if (!w.answer) w.answer = Answer{Answer::Kind::Cancel, {}, false, {}};
  }
  answered_.notify_all();
  changed();
}

// Needs mu_ held. Hands out answers oldest first and removes each one, so an answer serves a
// single dialog.
std::optional<ScriptedDialogs::Answer> ScriptedDialogs::next() {
  if (answers_.empty()) return std::nullopt;
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

// Needs mu_ held, as it reads root_. Resolving links and ".." before the comparison is what stops
// root/../outside or a link leading out. The weak form accepts a tail that does not exist yet,
// which a new file's name needs.
std::optional<fs::path> ScriptedDialogs::within_root(const fs::path& path) const {
  if (!root_ || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto resolved = fs::weakly_canonical(path, ec);
  if (ec || !is_within(*root_, resolved)) return std::nullopt;
  return resolved;
}

// Lists a folder as the dialog shows it: folders first, then files, by name; hidden items and
// links that lead out of the root are left out.
void ScriptedDialogs::show_folder(Waiting& dialog, const fs::path& folder) const {
  // Clears what the previous folder left, so that an unreadable folder shows as empty with its
  // error and not with old entries.
  dialog.folder = folder;
  dialog.entries.clear();
  dialog.truncated = false;
  dialog.error.clear();
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    dialog.error = ec.message();
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    // Kept apart from ec, which belongs to the iteration: an entry whose type cannot be read is
    // dropped without ending the listing.
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec) && !within_root(it->path())) continue;
    // These checks follow links, so a link to a folder within the root can be browsed as a folder.
    // A socket or a dangling link is neither kind and is left out.
    if (it->is_directory(kind_ec)) {
      dialog.entries.push_back({name, true, 0});
    } else if (it->is_regular_file(kind_ec)) {
      std::error_code size_ec;
      auto size = it->file_size(size_ec);
      dialog.entries.push_back({name, false, size_ec ? 0 : size});
    }
  }
  // When reading breaks off midway, the entries found so far stay and the error is shown beside
  // them.
  if (ec) dialog.error = ec.message();
  std::sort(dialog.entries.begin(), dialog.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    // Ignoring case puts "archive" before "Reports", where plain byte order would put the capital
    // first. Names equal but for case, such as "A.txt" and "a.txt", fall back to byte order, so
    // the result does not depend on the order of reading.
    auto la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  // Cut after sorting, so the entries kept are the first in display order and not whichever were
  // read first.
  if (dialog.entries.size() > kMaxEntries) {
    dialog.entries.resize(kMaxEntries);
    dialog.truncated = true;
  }
}

// The caller holds the lock and holds it again on return, but it is released in between while the
// user decides. Whatever else mu_ guards may have changed by then.
ScriptedDialogs::Answer ScriptedDialogs::answer_for(std::unique_lock<std::mutex>& lock,
                                                    Waiting dialog) {
  if (auto a = next()) return std::move(*a);
  if (!root_ || closed_) return {Answer::Kind::Cancel, {}, false, {}};
  dialog.id = next_id_++;
  // It opens where the program asks, when that lies in the root: a folder, or a file's folder
  // with the file's name offered for saving.
  fs::path start = *root_;
  const auto& default_path =
      dialog.save ? dialog.save_options.default_path : dialog.open.default_path;
  if (default_path && !default_path->empty()) {
    std::error_code ec;
    if (!default_path->is_absolute()) {
      // A relative default cannot be placed in the root, so the dialog opens at the root and a
      // save dialog takes just the file name from it.
      if (dialog.save) dialog.file_name = default_path->filename().string();
    } else if (auto p = within_root(*default_path)) {
      if (fs::is_directory(*p, ec)) {
        start = *p;
      } else if (fs::is_directory(p->parent_path(), ec)) {
        // For root/Reports/meeting.wav with Reports present, the dialog opens at Reports and
        // offers "meeting.wav". If Reports were missing too, start would stay at the root with no
        // name offered.
        start = p->parent_path();
        if (dialog.save) dialog.file_name = p->filename().string();
      }
    }
  }
  show_folder(dialog, start);
  // A list keeps this iterator valid while other threads add and erase their own dialogs. Adding
  // at the end keeps the oldest first, which waiting_json and act rely on.
  auto it = waiting_.insert(waiting_.end(), std::move(dialog));
  // changed() takes mu_ itself, so holding it here would deadlock. An answer that arrives before
  // the wait begins is not lost, because wait tests the condition before sleeping.
  lock.unlock();
  changed();
  lock.lock();
  // notify_all wakes each waiting thread, and those whose own dialog has no answer go back to
  // sleep.
  answered_.wait(lock, [&] { return it->answer.has_value(); });
  Answer a = std::move(*it->answer);
  waiting_.erase(it);
  return a;
}

Result<std::vector<fs::path>> ScriptedDialogs::pick_open(const OpenDialogOptions& o) {
  // The lambda's scope ends the lock on each return path, so changed() below runs with mu_ free.
  auto answer = [&]() -> Result<std::vector<fs::path>> {
    std::unique_lock lock(mu_);
    // Recorded before the answer is known, so shown() already lists a dialog that is still
    // waiting.
    shown_.push_back({Shown::Kind::Open, o, {}, {}});
    Waiting dialog;
    dialog.open = o;
    auto a = answer_for(lock, std::move(dialog));
    if (a.kind == Answer::Kind::Cancel) return std::vector<fs::path>{};
    if (a.kind == Answer::Kind::Error) return fail(a.error);
    if (a.kind != Answer::Kind::Paths) return fail("the scripted answer is not for a file dialog");
    // Trims a script that names too many paths. A user's pick was already held to one by
    // checked_pick.
    if (!o.multiple && a.paths.size() > 1) a.paths.resize(1);
    return a.paths;
  }();
  changed();
  return answer;
}

Result<std::optional<fs::path>> ScriptedDialogs::pick_save(const SaveDialogOptions& o) {
  auto answer = [&]() -> Result<std::optional<fs::path>> {
    std::unique_lock lock(mu_);
    shown_.push_back({Shown::Kind::Save, {}, o, {}});
    Waiting dialog;
    dialog.save = true;
    dialog.save_options = o;
    auto a = answer_for(lock, std::move(dialog));
    if (a.kind == Answer::Kind::Cancel) return std::optional<fs::path>{};
    if (a.kind == Answer::Kind::Error) return fail(a.error);
    // A script may queue an empty list of paths. For opening that reads like a cancel, but saving
    // needs a first path, so it fails here.
    if (a.kind != Answer::Kind::Paths || a.paths.empty())
      return fail("the scripted answer is not for a file dialog");
    return std::optional<fs::path>(a.paths.front());
  }();
  changed();
  return answer;
}

Result<bool> ScriptedDialogs::show_message(const MessageDialogOptions& o) {
  auto answer = [&]() -> Result<bool> {
    // A plain guard is enough: a message box takes a scripted answer or none and does not wait for
    // the user.
    std::lock_guard lock(mu_);
    shown_.push_back({Shown::Kind::Message, {}, {}, o});
    auto a = next();
    // An OK-only box closed answers OK, as the system's does: it has no other answer.
    if (!a || a->kind == Answer::Kind::Cancel) return o.buttons == MessageButtons::Ok;
    if (a->kind == Answer::Kind::Error) return fail(a->error);
    if (a->kind != Answer::Kind::Button)
      return fail("the scripted answer is not for a message box");
    return a->ok;
  }();
  changed();
  return answer;
}

// ---- the user at the desktop page ----

ScriptedDialogs::Waiting* ScriptedDialogs::find_waiting(std::uint64_t id) {
  // Needs mu_ held, and the pointer is good only while it is. Skipping answered dialogs makes a
  // second answer to the same id fail even before the first thread has removed its entry.
  for (auto& w : waiting_)
    if (w.id == id && !w.answer) return &w;
  return nullptr;
}

Json ScriptedDialogs::waiting_json() const {
  std::lock_guard lock(mu_);
  const Waiting* shown = nullptr;
  std::size_t behind = 0;
  for (const auto& w : waiting_) {
    // An answered dialog stays listed until its thread wakes. With one answered and three open,
    // the oldest open one is shown and two are counted behind it.
    if (w.answer) continue;
    if (shown)
      ++behind;
    else
      shown = &w;
  }
  if (!shown) return nullptr;
  const auto& title = shown->save ? shown->save_options.title : shown->open.title;
  Json entries = Json::array();
  for (const auto& e : shown->entries) {
    Json entry = {{"name", e.name}, {"folder", e.folder}};
    if (!e.folder) entry["size"] = e.size;
    entries.push_back(std::move(entry));
  }
  return {
      {"id", shown->id},
      {"kind", shown->save ? "save" : "open"},
      {"title", title.value_or("")},
      {"filters", filters_json(shown->save ? shown->save_options.filters : shown->open.filters)},
      {"multiple", !shown->save && shown->open.multiple},
      {"directory", !shown->save && shown->open.directory},
      {"root", root_ ? root_->string() : ""},
      {"folder", shown->folder.string()},
      {"file_name", shown->file_name},
      {"entries", std::move(entries)},
      {"truncated", shown->truncated},
      {"error", shown->error},
      {"waiting", behind}};
}

// What the system's dialog lets through: paths in the root, existing files (or folders, for a
// folder dialog), one unless it allows several; a name to save as in an existing folder.
Result<std::vector<fs::path>> ScriptedDialogs::checked_pick(const Waiting& dialog,
                                                            const Json& picked) const {
  if (!picked.is_array() || picked.empty())
    return fail("a dialog's pick names one path or more in `pick`");
  if (picked.size() > 1 && (dialog.save || !dialog.open.multiple))
    return fail("this dialog takes one path");
  std::vector<fs::path> out;
  for (const auto& p : picked) {
    if (!p.is_string()) return fail("a dialog's paths are texts");
    const fs::path path(p.get<std::string>());
    // The resolved path is what gets returned: root/Reports/2026/.. comes back as root/Reports.
    auto resolved = within_root(path);
    if (!resolved) return fail(path.string() + " is not in the folders this dialog shows");
    std::error_code ec;
    if (dialog.save) {
      // Taken from the path as given, since resolving would hide a final "..": root/Reports/..
      // resolves to the root and would lose the sign that no name was typed.
      const auto name = path.filename().string();
      if (name.empty() || name == "." || name == "..") return fail("the file needs a name");
      if (!fs::is_directory(resolved->parent_path(), ec))
        return fail(resolved->parent_path().string() + " is not a folder");
      if (fs::is_directory(*resolved, ec)) return fail(resolved->string() + " is a folder");
    } else if (dialog.open.directory) {
      if (!fs::is_directory(*resolved, ec)) return fail(resolved->string() + " is not a folder");
    } else if (!fs::is_regular_file(*resolved, ec)) {
      return fail(resolved->string() + " is not a file");
    }
    out.push_back(std::move(*resolved));
  }
  return out;
}

Result<> ScriptedDialogs::act(const Json& action) {
  const auto cancel = action.find("cancel");
  const bool cancelling = cancel != action.end() && *cancel == true;
  const auto id = action.find("id");
  if (id == action.end()) {
    // A test's script: it answers the dialog shown, or waits for the next one.
    Answer answer{Answer::Kind::Cancel, {}, false, {}};
    // Without an id the paths are not checked against the root or the dialog's options, so a
    // script can name files anywhere.
    if (!cancelling) {
      const auto paths = action.find("paths");
      if (paths == action.end() || !paths->is_array() || paths->empty())
        return fail("a dialog answer names \"paths\" or \"cancel\"");
      answer.kind = Answer::Kind::Paths;
      for (const auto& p : *paths) {
        if (!p.is_string()) return fail("a dialog's paths are texts");
        answer.paths.emplace_back(p.get<std::string>());
      }
    }
    {
      std::lock_guard lock(mu_);
      auto open = std::find_if(waiting_.begin(), waiting_.end(),
                               [](const Waiting& w) { return !w.answer; });
      // Looking for an open dialog and queueing happen under one lock, so no dialog can start in
      // between and miss the answer.
      if (open == waiting_.end()) {
        answers_.push_back(std::move(answer));
        return {};
      }
      open->answer = std::move(answer);
    }
    answered_.notify_all();
    changed();
    return {};
  }
  if (!id->is_number_unsigned()) return fail("a dialog's `id` is a positive integer");
  {
    // Held from lookup to answer, so the dialog cannot be answered or erased meanwhile. Each
    // refusal below returns before changing it, and it goes on waiting.
    std::lock_guard lock(mu_);
    Waiting* dialog = find_waiting(id->get<std::uint64_t>());
    if (!dialog) return fail("no dialog " + id->dump() + " is waiting for an answer");
    if (cancelling) {
      dialog->answer = Answer{Answer::Kind::Cancel, {}, false, {}};
    } else if (auto browse = action.find("browse"); browse != action.end()) {
      if (!browse->is_string()) return fail("a dialog's `browse` is a folder's path");
      auto folder = within_root(browse->get<std::string>());
      std::error_code ec;
      if (!folder || !fs::is_directory(*folder, ec))
        return fail(browse->get<std::string>() + " is not a folder this dialog shows");
      show_folder(*dialog, *folder);
    } else if (auto pick = action.find("pick"); pick != action.end()) {
      auto paths = checked_pick(*dialog, *pick);
      if (!paths) return fail(paths.error());
      dialog->answer = Answer{Answer::Kind::Paths, std::move(*paths), false, {}};
    } else {
      return fail("a dialog action browses, picks or cancels");
    }
  }
  // Browsing comes through here too. It sets no answer, so the woken thread finds its condition
  // false and keeps waiting.
  answered_.notify_all();
  changed();
  return {};
}

}  // namespace tarvex::platform::sim
