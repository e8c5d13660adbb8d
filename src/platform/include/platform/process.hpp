// Child processes as the program needs them: spawn without a console, output as lines, wait, kill
// (one process or its whole tree), kill-on-close jobs, and kill by image name confined to our own
// companion executables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace tarvex::platform {

using Pid = std::int64_t;

class KillOnCloseJob;

enum class OutputStream { Stdout, Stderr };

// How a process ended: an exit code, or (POSIX) the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code && *code == 0; }
};

struct SpawnOptions {
  // Absolute, or relative to the working folder; a bare name is looked up on PATH.
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  // Added to the inherited environment; a name given here replaces the inherited value.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the inherited environment (a name also in `env` keeps its value from there).
  std::vector<std::string> env_remove;
  std::optional<std::filesystem::path> working_dir;  // none: ours
  // Called for each line of standard output and standard error (without the line ending; a last
  // line without one is delivered at end of stream), on a reader thread of this child. Lines are
  // bytes as the child wrote them. Empty: both streams are discarded.
  std::function<void(OutputStream, std::string line)> on_output;
  // Called once, on a watcher thread of this child, when it has ended and been reaped, after the
  // last output line. Empty: no watcher; use wait/try_wait.
  std::function<void(ExitStatus)> on_exit;
  // Called when watching the child's output fails (a read or poll error), with the error's text,
  // on the reader thread, before the streams are given up; the child itself runs on.
  std::function<void(std::string error)> on_error;
  // The child is placed in this job (kill-on-close); may be null.
  std::shared_ptr<KillOnCloseJob> job;
};
// Always, whatever the options: standard input is the null device; on Windows no console window;
// on POSIX the child leads a new session and process group of its own, so a kill of its tree
// reaches what it starts, and no descriptor of ours leaks into it.

// A started child. Thread-safe. Dropping it neither kills nor waits: the process runs on and is
// reaped in the background when it ends.
class Child {
 public:
  virtual ~Child() = default;
  virtual Pid pid() const = 0;
  // Blocks until the child ends. Returns at once when it already ended.
  virtual ExitStatus wait() = 0;
  // Never blocks: the status when the child has ended, else none.
  virtual std::optional<ExitStatus> try_wait() = 0;
  // Blocks until the child ends or `timeout` has passed on `time` (the system's steady clock when
  // null): the status, or none at the deadline. Returns as soon as the child ends.
  virtual std::optional<ExitStatus> wait_for(Duration timeout, TimeSource* time) = 0;
  // Forced kill of the child alone (SIGKILL / TerminateProcess). A no-op once it has ended.
  virtual Result<> kill() = 0;
  // Forced kill of the child and every process of its tree (its process group and descendants).
  virtual Result<> kill_tree() = 0;
  // Asks the child's tree to end (SIGTERM; on Windows a forced kill at once, as it has no
  // equivalent) and, when it has not ended by `grace` on `time`, kills the tree. Never blocks:
  // follow with wait() to see it gone. `time` must outlive the grace period.
  virtual Result<> terminate(Duration grace, TimeSource& time) = 0;
};

// Starts a process. Blocks only for the start itself. Errors: the program is missing or not
// executable, the working folder is missing, or the system refused ("failed to spawn <program>:
// <reason>").
Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options);

// Windows' job object with kill-on-close: every child spawned into it ends when the job is
// destroyed or when this program dies in any way (crash, SIGKILL, fatal error). Thread-safe.
// On POSIX: children are forked from one long-lived thread with a parent-death signal, and a small
// guard process ends their process groups when this program is gone.
class KillOnCloseJob {
 public:
  // Creation may be refused by the system (then the caller goes on without a job).
  static Result<std::shared_ptr<KillOnCloseJob>> create();
  virtual ~KillOnCloseJob() = default;  // kills every child still in it
  // Pids of the children in the job that have not ended (and been reaped) yet.
  virtual std::vector<Pid> pids() const = 0;
  // Forced kill of every child's tree; the job stays usable.
  virtual void kill_all() = 0;
};

// A long-lived child server as start-up registers it: its child slot and the kill-on-close job its
// children are placed in.
struct ChildServerState {
  // Absent when the system refused the job; the children then run without one.
  std::shared_ptr<KillOnCloseJob> job;
  std::mutex mu;
  std::shared_ptr<Child> child;  // guarded by mu
};

// Whether a process with this id exists and has not ended (a zombie counts as ended).
bool is_process_alive(Pid pid);

// Forced kill of the process `pid` and its descendants, for processes that are not our Child
// (e.g. a pid read from a file). Only processes of the current user are touched. Errors: no such
// process, or it is not ours.
Result<> kill_process_tree(Pid pid);

struct KillByNameOptions {
  // Folders an executable must lie in (directly or below) to be killed; empty: the folder of our
  // own executable.
  std::vector<std::filesystem::path> allowed_folders;
  bool tree = true;  // also kill each match's descendants
  // Only leftovers: a match whose parent runs our own executable (a running copy of the program,
  // this one included, started it) is spared.
  bool leftovers_only = false;
};

// Forced kill of the processes whose executable image name equals `name`, confined to our own
// companions: same user, executable inside an allowed folder, never this process. A Windows image
// name's ".exe" also matches the file without it, so callers can pass the names they use on
// Windows. Returns how many processes matched and were killed (0 is not an error). Blocks briefly.
Result<std::size_t> kill_by_image_name(std::string_view name,
                                       const KillByNameOptions& options = {});

// The executable image of a process of the current user, resolved. Errors: no such process, or
// not ours.
Result<std::filesystem::path> executable_of(Pid pid);

// The process listening on 127.0.0.1:<port> (or on every address at that port), for telling our
// own child server from whatever else took its fixed port. None when something listens there but
// its owner cannot be seen (another user's process). Errors: nothing listens there.
Result<std::optional<Pid>> loopback_listener(std::uint16_t port);

// What separates the folders of a PATH-like variable on this system.
extern const char kPathListSeparator;

// The path of our own executable, resolved.
Result<std::filesystem::path> current_executable();
// Our process arguments as the system passed them, the program's own path first.
std::vector<std::string> current_process_arguments();

// The functions above as one service, so that callers above the platform take them from the
// platform services and a test can hand in its own. Thread-safe.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options) = 0;
  virtual Result<std::shared_ptr<KillOnCloseJob>> create_kill_on_close_job() = 0;
  virtual bool is_process_alive(Pid pid) = 0;
  virtual Result<> kill_process_tree(Pid pid) = 0;
  virtual Result<std::size_t> kill_by_image_name(std::string_view name,
                                                 const KillByNameOptions& options = {}) = 0;
  virtual Result<std::filesystem::path> current_executable() = 0;
  virtual Result<std::filesystem::path> executable_of(Pid pid) {
    return platform::executable_of(pid);
  }
  virtual Result<std::optional<Pid>> loopback_listener(std::uint16_t port) {
    return platform::loopback_listener(port);
  }
  virtual std::vector<std::string> current_process_arguments() = 0;
};

// This system's processes, by the functions above.
std::shared_ptr<Processes> make_system_processes();

}  // namespace tarvex::platform
