// Child processes on Windows: CreateProcessW without a console window, the standard streams on
// pipes (the only handles the child inherits), job objects with kill-on-close, and trees walked
// through the system's process snapshot.
#include "platform/process.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include "platform/win32/command_line.hpp"

#include <winsock2.h>

#include <iphlpapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

namespace tarvex::platform {

namespace fs = std::filesystem;
using win32::append_quoted;
using win32::Handle;
using win32::narrow;
using win32::wide;

namespace {

// The exit code a forced kill leaves.
constexpr UINT kKilledCode = 1;

// Compares without case and without the user's locale, as the system does for file names.
bool iequals(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path as given comes first. ".exe" is tried only when there is no extension, so "tool" can
// find "tool.exe", but "tool.v2" is not extended.
std::optional<fs::path> existing_program(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return p;
  if (!p.has_extension()) {
    fs::path exe = p;
    exe += L".exe";
    if (fs::is_regular_file(exe, ec)) return exe;
  }
  return std::nullopt;
}

// A name with a slash, backslash or colon is a path and is not searched for. A bare name is looked
// up in PATH's folders in order, and the first match wins.
std::optional<fs::path> find_program(const fs::path& program) {
  const std::wstring text = program.wstring();
  if (text.find_first_of(L"\\/:") != std::wstring::npos) return existing_program(program);
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  // The first size includes the null, the second doesn't, so this trims it. An unset PATH leaves
  // an empty string, and the search finds nothing.
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::size_t start = 0;
  // With "C:\a;;C:\b" the pieces start at 0, 5 and 6. The one at 5 is empty and skipped, so a
  // stray semicolon doesn't stand for the current folder.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    if (end > start)
      if (auto found = existing_program(fs::path(path.substr(start, end - start)) / program))
        return found;
    start = end + 1;
  }
  return std::nullopt;
}

// The inherited environment with the changes asked for; names compare without case, as the
// system's do. Sorted, as the system keeps a block.
Result<std::wstring> environment_block(const SpawnOptions& options) {
  // The comparison makes "Path" and "PATH" one key, so a change replaces the inherited variable
  // instead of adding a second one.
  std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
      [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
      });
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings that ends at an empty one.
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    // Entries such as "=C:=C:\\dir" keep the drives' working folders: their name starts at 1.
    const auto eq = entry.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    vars.emplace(std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1)));
  }
  if (block) FreeEnvironmentStringsW(block);
  // Removals come before settings, so a name in both lists ends up set.
  for (const auto& gone : options.env_remove) vars.erase(wide(gone));
  for (const auto& [name, value] : options.env) {
    // An equals sign would move the boundary between name and value, and a null would cut the
    // entry short.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
      return fail("bad environment name '" + name + "'");
    // An existing key keeps its spelling: setting "PATH" over an inherited "Path" changes the
    // value under "Path".
    vars.insert_or_assign(wide(name), wide(value));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out.push_back(L'\0');
  return out;
}

// Our own identity is read once and kept. If either one cannot be read the answer is no, so the
// callers leave such a process alone.
bool same_user(HANDLE process) {
  static const auto ours = win32::process_user_sid(GetCurrentProcess());
  auto theirs = win32::process_user_sid(process);
  return ours && theirs && *ours == *theirs;
}

std::optional<fs::path> image_of(HANDLE process) {
  // Room for the longest path Windows supports. `size` goes in as the capacity and comes back as
  // the length without the null.
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return fs::path(path);
}

// Every process's parent, from one snapshot.
std::vector<PROCESSENTRY32W> snapshot() {
  std::vector<PROCESSENTRY32W> out;
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W entry{};
  // The system refuses the call unless the structure states its own size.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap.get(), &entry); more;
       more = Process32NextW(snap.get(), &entry))
    out.push_back(entry);
  return out;
}

// When the process started, or none when that cannot be read (it is gone, or not ours to ask).
std::optional<ULONGLONG> start_time_of(DWORD pid) {
  Handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created, exited, kernel, user;
  if (!p || !GetProcessTimes(p.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The process's descendants, children before their own children. A process names its parent by id
// alone and ids are reused, so one that started before the process now holding that id is not its
// child: an orphan of some earlier process (the system's own, say) is left alone.
std::vector<DWORD> descendants(DWORD root) {
  const auto all = snapshot();
  // Start times are kept per id, since a parent is compared with each of its children and every
  // lookup opens the process.
  std::map<DWORD, std::optional<ULONGLONG>> starts;
  auto started = [&](DWORD pid) {
    auto it = starts.find(pid);
    if (it == starts.end()) it = starts.emplace(pid, start_time_of(pid)).first;
    return it->second;
  };
  std::vector<DWORD> out{root};
  // `out` is both result and work list: children found are appended and visited later, so the walk
  // goes level by level. It uses indexes because appending can move the elements.
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& e : all) {
      // Skips a process that names itself as parent and ids already listed, so a loop of reused
      // ids cannot keep the walk going.
      if (e.th32ParentProcessID != out[i] || e.th32ProcessID == out[i] ||
          std::find(out.begin(), out.end(), e.th32ProcessID) != out.end())
        continue;
      const auto parent = started(out[i]);
      const auto child = started(e.th32ProcessID);
      // A parent started at 500 cannot have a child started at 300; that child belonged to an
      // earlier holder of the id. When either time is unknown, the process is left out.
      if (parent && child && *child >= *parent) out.push_back(e.th32ProcessID);
    }
  out.erase(out.begin());
  return out;
}

// The id may have passed to another process since the snapshot, so the user is checked again on
// the handle that is then terminated. A process that cannot be opened is skipped silently.
void terminate_pid(DWORD pid) {
  Handle p(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (p && same_user(p.get())) TerminateProcess(p.get(), kKilledCode);
}

// The whole tree, leaves first so nothing is left to start more.
void terminate_tree(DWORD root, HANDLE root_handle) {
  // Taken while the root still runs, because the walk needs its start time to recognise its
  // children.
  auto below = descendants(root);
  // Stop the root first so it starts no more, then everything it started.
  if (root_handle)
    TerminateProcess(root_handle, kKilledCode);
  else
    terminate_pid(root);
  // The list runs from the root downwards, so going backwards ends the deepest processes first.
  for (auto it = below.rbegin(); it != below.rend(); ++it) terminate_pid(*it);
}

// Holds the job object and a handle for each process placed in it by `spawn`. The lock guards only
// the list, which can be read on one thread while another starts a child.
class Win32Job final : public KillOnCloseJob {
 public:
  explicit Win32Job(Handle job) : job_(std::move(job)) {}
  // Closing the last handle ends every process in the job.
  ~Win32Job() override = default;

  std::vector<Pid> pids() const override {
    std::lock_guard lock(mu_);
    std::vector<Pid> out;
    // A wait of zero that times out means the process still runs. Only processes given to `assign`
    // appear, not those they started, though `kill_all` ends both.
    for (const auto& [pid, handle] : children_)
      if (WaitForSingleObject(handle.get(), 0) == WAIT_TIMEOUT) out.push_back(pid);
    return out;
  }
  void kill_all() override { TerminateJobObject(job_.get(), kKilledCode); }

  bool assign(HANDLE process, DWORD pid) {
    if (!AssignProcessToJobObject(job_.get(), process)) return false;
    // The job keeps its own handle, good only for waiting, so it doesn't depend on how long the
    // Child lives. While it is open the system cannot reuse the id.
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE,
                    0);
    std::lock_guard lock(mu_);
    // Ended children are dropped at each new one, which keeps a long-lived job's list from growing
    // without end.
    std::erase_if(children_, [](const auto& c) {
      return WaitForSingleObject(c.second.get(), 0) != WAIT_TIMEOUT;
    });
    children_.emplace_back(pid, Handle(copy));
    return true;
  }

 private:
  Handle job_;
  mutable std::mutex mu_;
  std::vector<std::pair<Pid, Handle>> children_;
};

// What the reader and watcher threads share with the Child.
struct ChildState {
  // Set with `pid` before other threads see the state and not changed later, so both are read
  // without the lock; `mu` guards `status`.
  Handle process;
  DWORD pid = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ExitStatus> status;  // once reaped and every output line delivered
};

// Splits a pipe's bytes into lines and delivers each without its line end: "a\r\nb" gives "a",
// then "b" when the pipe closes. Incomplete lines wait in `pending`, so a character split between
// two reads is joined again.
void read_lines(HANDLE pipe, OutputStream stream,
                const std::function<void(OutputStream, std::string)>& on_output) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  // The read fails once the last writing end is closed, which is how the loop normally ends.
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, nl + 1);
      on_output(stream, std::move(line));
    }
  }
  if (!pending.empty()) on_output(stream, std::move(pending));
}

ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  // The unsigned code becomes a signed int, so 0xFFFFFFFF is reported as -1.
  return ExitStatus{static_cast<int>(code), std::nullopt};
}

// A handle on the shared state. The watcher thread holds the same state, so dropping this object
// neither ends the child nor stops its output callbacks.
class Win32Child final : public Child {
 public:
  explicit Win32Child(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  Pid pid() const override { return state_->pid; }
  // Returns after the output is delivered, not merely when the process ends, so a descendant that
  // still holds the pipe delays it. Called from the output callback it would wait for its own
  // thread and never return.
  ExitStatus wait() override {
    WaitForSingleObject(state_->process.get(), INFINITE);
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->status.has_value(); });
    return *state_->status;
  }
  // Still none in the short time between the process's end and the delivery of its last line.
  std::optional<ExitStatus> try_wait() override {
    std::lock_guard lock(state_->mu);
    return state_->status;
  }
  // The child's watcher sets the status when it ends and wakes the waiters.
  std::optional<ExitStatus> wait_for(Duration timeout, TimeSource* time) override {
    std::unique_lock lock(state_->mu);
    if (!time) {
      state_->cv.wait_for(lock, timeout, [&] { return state_->status.has_value(); });
      return state_->status;
    }
    // Shared with the timer's callback, which may still be running when this call has returned.
    auto expired = std::make_shared<bool>(false);  // guarded by state_->mu
    // The callback takes the same lock, so holding it here would deadlock if the timer fired
    // within `call_at`.
    lock.unlock();
    const TimerId timer = time->call_at(time->steady_now() + timeout, [s = state_, expired] {
      {
        std::lock_guard guard(s->mu);
        *expired = true;
      }
      s->cv.notify_all();
    });
    lock.lock();
    // The condition is tested before sleeping, so a timer that fired before this line is not
    // missed. If the status is there as well, it is what gets returned.
    state_->cv.wait(lock, [&] { return state_->status.has_value() || *expired; });
    auto out = state_->status;
    // Released before the cancel, so that a callback already waiting for the lock can finish.
    lock.unlock();
    time->cancel(timer);
    return out;
  }
  Result<> kill() override {
    if (WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0) return {};
    // The process may end by itself after the check above, and terminating it then fails; the
    // second wait turns that case into success.
    if (!TerminateProcess(state_->process.get(), kKilledCode) &&
        WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0)
      return fail("cannot kill process " + std::to_string(state_->pid) + ": " +
                  win32::last_error_text());
    return {};
  }
  Result<> kill_tree() override {
    terminate_tree(state_->pid, state_->process.get());
    return {};
  }
  // Windows has no polite request to a process without a window: the tree ends at once.
  Result<> terminate(Duration, TimeSource&) override { return kill_tree(); }

 private:
  std::shared_ptr<ChildState> state_;
};

// Takes ownership of the handle. Pipes are created with both ends private, and only the child's
// end is marked here, so our reading end isn't passed on.
Handle inheritable(HANDLE h) {
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return Handle(h);
}

}  // namespace

Result<std::shared_ptr<KillOnCloseJob>> KillOnCloseJob::create() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail("cannot create a job object: " + win32::last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Set before any process can join, so a job that could not be given this limit is never handed
  // out.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    return fail("cannot make the job kill on close: " + win32::last_error_text());
  return std::shared_ptr<KillOnCloseJob>(std::make_shared<Win32Job>(std::move(job)));
}

// Checks everything that can be checked first, then creates the child suspended, places it in its
// job and lets it run. Reader threads deliver its output, and a detached watcher records the exit.
Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options) {
  const std::string shown = narrow(options.program.wstring());
  auto failed = [&](const std::string& why) {
    return fail("failed to spawn " + shown + ": " + why);
  };
  if (shown.empty()) return failed("no program given");
  auto program = find_program(options.program);
  if (!program) return failed("the program was not found");
  std::shared_ptr<Win32Job> job;
  if (options.job) {
    // `assign` exists only on our own class, so another implementation of the interface is
    // refused.
    job = std::dynamic_pointer_cast<Win32Job>(options.job);
    if (!job) return failed("foreign job object");
  }
  if (options.working_dir) {
    std::error_code ec;
    if (!fs::is_directory(*options.working_dir, ec))
      return failed("no working folder " + narrow(options.working_dir->wstring()));
  }
  auto env = environment_block(options);
  if (!env) return failed(env.error());

  std::wstring command;
  // The program's path goes first, as the child expects for its argument 0. For the argument "a b"
  // the quoting keeps one argument instead of two.
  append_quoted(command, program->wstring());
  for (const auto& a : options.args) {
    command.push_back(L' ');
    append_quoted(command, wide(a));
  }

  // Makes the NUL handles inheritable, which handles named in the inherit list must be.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  Handle out_read, out_write, err_read, err_write;
  const bool capture = static_cast<bool>(options.on_output);
  if (capture) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return failed(win32::last_error_text());
    out_read.reset(r);
    out_write = inheritable(w);
    if (!CreatePipe(&r, &w, nullptr, 0)) return failed(win32::last_error_text());
    err_read.reset(r);
    err_write = inheritable(w);
  } else {
    out_write.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  }
  if (!null_in || !out_write) return failed(win32::last_error_text());
  // Without capture both streams share one NUL handle, and the list below then names it only once.
  HANDLE child_err = capture ? err_write.get() : out_write.get();

  // The child inherits these handles and no other of ours.
  std::vector<HANDLE> handles{null_in.get(), out_write.get()};
  if (capture) handles.push_back(err_write.get());
  SIZE_T size = 0;
  // This call is expected to fail; it only reports how much memory the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::uint8_t> attribute_memory(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return failed(win32::last_error_text());
  // The list stores a pointer to `handles`, not a copy, so the vector must stay as it is until the
  // process is created.
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                            handles.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION info{};
  const std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();
  const BOOL created =
      CreateProcessW(program->c_str(), command.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                         CREATE_SUSPENDED,
                     env->data(), cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info);
  // Read before the list is deleted, since that may change the last error.
  const DWORD create_error = created ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) return failed(win32::error_text(create_error));
  Handle thread(info.hThread);
  auto state = std::make_shared<ChildState>();
  state->process.reset(info.hProcess);
  state->pid = info.dwProcessId;
  // In the job before it runs a single instruction, so nothing it starts escapes.
  if (job && !job->assign(info.hProcess, info.dwProcessId)) {
    const DWORD err = GetLastError();
    // The child is still suspended here and would stay so for good if it were only let go.
    TerminateProcess(info.hProcess, kKilledCode);
    return failed("cannot place it in the job: " + win32::error_text(err));
  }
  ResumeThread(thread.get());
  // Our copies of the child's ends go, so its exit ends our reads.
  null_in.reset();
  out_write.reset();
  err_write.reset();

  std::vector<std::thread> readers;
  // Each stream has its own thread. With one thread on both, a child that filled the other pipe
  // would block while we waited on the first.
  if (capture) {
    auto on_output =
        std::make_shared<std::function<void(OutputStream, std::string)>>(options.on_output);
    // One callback at a time, as a caller that appends to a list expects.
    auto serial = std::make_shared<std::mutex>();
    auto deliver = [on_output, serial](OutputStream s, std::string line) {
      std::lock_guard lock(*serial);
      (*on_output)(s, std::move(line));
    };
    readers.emplace_back([pipe = std::make_shared<Handle>(std::move(out_read)), deliver] {
      read_lines(pipe->get(), OutputStream::Stdout, deliver);
    });
    readers.emplace_back([pipe = std::make_shared<Handle>(std::move(err_read)), deliver] {
      read_lines(pipe->get(), OutputStream::Stderr, deliver);
    });
  }
  // The order matters: readers are joined before the status is set, so whoever sees a status has
  // had all the output. `on_exit` runs last on this thread, so a waiter may return before it is
  // called.
  std::thread([state, readers = std::move(readers), on_exit = options.on_exit]() mutable {
    WaitForSingleObject(state->process.get(), INFINITE);
    for (auto& r : readers) r.join();
    const ExitStatus status = exit_status_of(state->process.get());
    {
      std::lock_guard lock(state->mu);
      state->status = status;
    }
    state->cv.notify_all();
    if (on_exit) on_exit(status);
  }).detach();
  return std::shared_ptr<Child>(std::make_shared<Win32Child>(state));
}

bool is_process_alive(Pid pid) {
  // Ids are 32 bits wide; without this check 4294967300 would be cut down to 4 and name another
  // process.
  if (pid <= 0 || pid > 0xFFFFFFFF) return false;
  Handle p(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // Opening alone proves nothing, because an ended process can be opened while someone still holds
  // a handle to it.
  return p && WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

Result<> kill_process_tree(Pid pid) {
  if (!is_process_alive(pid)) return fail("no process with id " + std::to_string(pid));
  Handle p(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                       static_cast<DWORD>(pid)));
  // A process the system won't let us open gets the same answer as one of another user.
  if (!p || !same_user(p.get())) return fail("process " + std::to_string(pid) + " is not ours");
  terminate_tree(static_cast<DWORD>(pid), p.get());
  return {};
}

// A process is ended only if it passes every test: not ourselves, the right name, our user, an
// image inside an allowed folder and, for leftovers, no parent running our executable. One that
// fails a test, or cannot be examined, is passed over without an error.
Result<std::size_t> kill_by_image_name(std::string_view name, const KillByNameOptions& options) {
  std::vector<fs::path> allowed = options.allowed_folders;
  if (allowed.empty()) {
    auto exe = current_executable();
    if (!exe) return fail(exe.error());
    allowed.push_back(exe->parent_path());
  }
  // Links and dots are resolved on both sides, so one folder written two ways still compares
  // equal.
  for (auto& folder : allowed) folder = fs::weakly_canonical(folder);
  std::optional<fs::path> self_exe;
  if (options.leftovers_only) {
    auto exe = current_executable();
    if (!exe) return fail(exe.error());
    self_exe = fs::weakly_canonical(*exe);
  }
  const std::wstring wanted = wide(name);
  std::wstring wanted_exe = wanted;
  // "tool" matches "tool" and "tool.exe"; "tool.exe" gets no second ending.
  if (!(wanted.size() > 4 && iequals(std::wstring_view(wanted).substr(wanted.size() - 4), L".exe")))
    wanted_exe += L".exe";
  std::size_t killed = 0;
  for (const auto& e : snapshot()) {
    if (e.th32ProcessID == GetCurrentProcessId()) continue;
    if (!iequals(e.szExeFile, wanted) && !iequals(e.szExeFile, wanted_exe)) continue;
    Handle p(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!p || !same_user(p.get())) continue;
    auto image = image_of(p.get());
    if (!image) continue;
    const fs::path folder = fs::weakly_canonical(image->parent_path());
    const bool inside = std::any_of(allowed.begin(), allowed.end(), [&](const fs::path& a) {
      // With "C:\app" allowed, "C:\app\bin" gives "bin" and passes, while "C:\application" gives
      // "..\application" and fails, which a plain prefix test would accept. Another drive gives an
      // empty path and fails too.
      auto rel = folder.lexically_relative(a);
      return !rel.empty() && *rel.begin() != L"..";
    });
    if (!inside) continue;
    if (self_exe) {
      Handle parent(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ParentProcessID));
      auto parent_image = parent ? image_of(parent.get()) : std::nullopt;
      // A parent that runs our own executable means the process is still in use by another
      // instance, so it isn't a leftover.
      if (parent_image && fs::weakly_canonical(*parent_image) == *self_exe) continue;
    }
    if (options.tree)
      terminate_tree(e.th32ProcessID, p.get());
    else
      TerminateProcess(p.get(), kKilledCode);
    // Counts the matching processes, not the descendants ended along with them.
    ++killed;
  }
  return killed;
}

Result<fs::path> executable_of(Pid pid) {
  if (!is_process_alive(pid)) return fail("no process with id " + std::to_string(pid));
  Handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!p || !same_user(p.get())) return fail("process " + std::to_string(pid) + " is not ours");
  auto image = image_of(p.get());
  if (!image) return fail("cannot read the image of process " + std::to_string(pid));
  return *image;
}

Result<std::optional<Pid>> loopback_listener(std::uint16_t port) {
  ULONG size = 0;
  // Asks for the size only. If the table outgrows it before the second call, that call fails and
  // the error is returned.
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::vector<std::uint8_t> buffer(size ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
  if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
      NO_ERROR)
    return fail("cannot read the system's listening sockets");
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    // The port is stored in network byte order: 8080 is 0x1F90 and reads here as 0x901F, so the
    // two low bytes are swapped back.
    const auto local_port = static_cast<std::uint16_t>(((row.dwLocalPort & 0xFF) << 8) |
                                                       ((row.dwLocalPort >> 8) & 0xFF));
    // 127.0.0.1 or every address, in network order.
    if (local_port == port && (row.dwLocalAddr == 0x0100007F || row.dwLocalAddr == 0)) {
      // A listener without a known owner is a success with no id, which callers can tell from the
      // error for no listener.
      if (row.dwOwningPid == 0) return std::optional<Pid>{};
      return std::optional<Pid>(static_cast<Pid>(row.dwOwningPid));
    }
  }
  return fail("nothing listens on 127.0.0.1:" + std::to_string(port));
}

const char kPathListSeparator = ';';

Result<fs::path> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail("cannot resolve our executable: " + win32::last_error_text());
    // A truncated name fills the whole buffer, so only a shorter result is complete. Otherwise the
    // buffer doubles: 260, 520, 1,040.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> current_process_arguments() {
  int count = 0;
  // The array and its strings are one block, freed by a single LocalFree. The first entry is the
  // program itself, and a failed split gives an empty list.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; argv && i < count; ++i) out.push_back(narrow(argv[i]));
  if (argv) LocalFree(argv);
  return out;
}

}  // namespace tarvex::platform
