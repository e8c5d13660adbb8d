// Linux child processes: a long-lived spawner thread that forks every child (so a parent-death
// signal stays armed), pipes read as lines, pid-safe waits and kills, guard-backed kill-on-close
// jobs, and kill by image name confined to our own companions.
#include "platform/process.hpp"
#include "platform/thread_name.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

// POSIX leaves this declaration to the program. spawn() copies the list from here and applies its
// own changes to the copy.
extern char** environ;

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::strerror(err);
}

// Setting the number to -1 makes a second call on the same variable harmless, which lets the
// cleanup code in spawn() run over descriptors that are already closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---------------------------------------------------------------------------------------------
// The spawner thread. PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, so
// every fork happens here, on a thread that lives as long as the program. Never joined.

class Spawner {
 public:
  static Spawner& get() {
    static Spawner* instance = new Spawner;  // leaked on purpose: must outlive every caller
    return *instance;
  }

  // Runs `work` on the spawner thread and waits for it.
  void run(const std::function<void()>& work) {
    // Work that itself calls run() is executed in place: queued, it would wait for the very thread
    // it is running on and never finish.
    if (std::this_thread::get_id() == thread_id_) {
      work();
      return;
    }
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      // The job refers to locals of the caller, which is sound because the caller does not return
      // until `done` is set. The notification is sent with done_mutex held, so the caller cannot
      // wake and destroy done_cv while it is still being used.
      queue_.push_back([&] {
        work();
        std::lock_guard l(done_mutex);
        done = true;
        done_cv.notify_one();
      });
    }
    cv_.notify_one();
    std::unique_lock l(done_mutex);
    done_cv.wait(l, [&] { return done; });
  }

 private:
  Spawner() {
    std::thread t([this] {
      name_this_thread("spawner");
      loop();
    });
    // This is written before the constructor returns, and so before get() lets anyone queue work;
    // a nested run() on the spawner thread therefore reads a settled value.
    thread_id_ = t.get_id();
    t.detach();
  }
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        // The job is moved out and the lock released before it runs, so other threads can queue
        // work while a fork is in progress.
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id thread_id_;
};

// ---------------------------------------------------------------------------------------------
// /proc helpers.

struct ProcInfo {
  Pid pid = 0;
  Pid ppid = 0;
  char state = '?';
};

std::optional<ProcInfo> read_stat(Pid pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  // The command name is in parentheses and may itself hold spaces or parentheses.
  auto close = text.rfind(')');
  // After the last parenthesis come a space and then the state letter, so parsing starts two
  // characters on. For "42 (a) b) S 7 ..." the rest is "S 7 ...", giving state S and parent 7.
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  ProcInfo info;
  info.pid = pid;
  rest >> info.state >> info.ppid;
  if (!rest) return std::nullopt;
  return info;
}

// Real and effective uid of a process.
std::optional<std::pair<uid_t, uid_t>> read_uids(Pid pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      // The four characters of "Uid:" are dropped. The first two numbers of the line are the real
      // and the effective uid; the ones after them are not read.
      std::istringstream fields(line.substr(4));
      long real = -1, effective = -1;
      fields >> real >> effective;
      if (!fields) return std::nullopt;
      return std::pair{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
    }
  }
  return std::nullopt;
}

// Both ids must match, so a set-uid program the user started, which runs with another effective
// uid, does not count as ours. A process whose status cannot be read does not count either.
bool owned_by_us(Pid pid) {
  auto uids = read_uids(pid);
  return uids && uids->first == ::getuid() && uids->second == ::geteuid();
}

std::vector<Pid> all_pids() {
  std::vector<Pid> pids;
  std::error_code ec;
  // Processes come and go during the walk, so the list is a snapshot and callers must expect a pid
  // to be gone already. An error ends the walk and returns what was found so far.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pids.push_back(std::stoll(name));
  }
  return pids;
}

// Descendants of `root` (not root itself) that belong to the current user, parents first.
std::vector<Pid> descendants_of(Pid root) {
  // One pass over /proc turns each process's parent number into a list of children, which is then
  // walked breadth first. If 10 started 11 and 11 started 12, descendants_of(10) returns 11, 12.
  std::unordered_map<Pid, std::vector<Pid>> children;
  for (Pid pid : all_pids()) {
    if (auto info = read_stat(pid)) children[info->ppid].push_back(pid);
  }
  std::vector<Pid> out;
  std::deque<Pid> todo{root};
  // The parent numbers are read at different moments, so they might form a loop; each pid is
  // followed once, which guarantees an end.
  std::set<Pid> seen{root};
  while (!todo.empty()) {
    Pid p = todo.front();
    todo.pop_front();
    for (Pid c : children[p]) {
      if (!seen.insert(c).second) continue;
      // Another user's process is left out of the result but still walked through, so our own
      // processes below it are found.
      if (owned_by_us(c)) out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// Kills a process and, first collected, its descendants; the process's own group too when it
// leads one that is not ours.
void kill_tree_now(Pid pid, bool include_group) {
  // Collected before any signal is sent: once a parent dies its children are given a new parent,
  // and the link that leads to them is lost.
  auto descendants = descendants_of(pid);
  // A negative number signals a whole group. This is done only when the pid leads its group, so
  // unrelated members of someone else's group are spared, and not when that group is our own.
  if (include_group && ::getpgid(static_cast<pid_t>(pid)) == pid && pid != ::getpgrp())
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  for (Pid d : descendants) ::kill(static_cast<pid_t>(d), SIGKILL);
}

std::optional<fs::path> exe_of(Pid pid) {
  std::error_code ec;
  fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string text = target.string();
  // The kernel appends this suffix to the link when the running file has been removed or replaced.
  // Cutting it turns "/opt/app/tool (deleted)" into "/opt/app/tool", so the process can still be
  // matched by name and folder.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted))
    text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

bool is_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // trailing separator
    // Comparing whole components, not text, keeps "/opt/app2/tool" out of "/opt/app".
    if (f == file.end() || *f != *d) return false;
  }
  // Something must be left over after the folder's part, so a folder is not inside itself.
  return f != file.end();
}

// ---------------------------------------------------------------------------------------------
// Jobs.

struct ChildState;

// The guard is a forked copy of us that only waits for its socket to close (we died or the job
// was destroyed) and then kills the process groups we told it about. Between fork and _exit it
// makes only async-signal-safe calls.
[[noreturn]] void guard_main(int channel) {
  ::setsid();  // out of our group, so a terminal's signals to us do not reach it
  ::prctl(PR_SET_NAME, "tarvex-job-guard");  // tells it apart from us in process lists
  // The guard has to outlast the signals that may end us, since its work starts only after that.
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  // Everything but the channel is closed, including the inherited copy of our own end. With that
  // copy open, the read below would never see the end of the stream; the same holds for the
  // channels of other jobs. The test for 0 keeps channel - 1 from wrapping round to the largest
  // number.
  if (channel > 0) ::close_range(0, static_cast<unsigned>(channel - 1), 0);
  ::close_range(static_cast<unsigned>(channel + 1), ~0U, 0);
  constexpr int kMax = 4096;
  // Fixed storage, because the heap must not be touched after the fork: another thread may have
  // held its lock at that moment.
  static pid_t groups[kMax];
  int count = 0;
  unsigned char buffer[256];
  int have = 0;
  for (;;) {
    // At most three bytes are ever left from the round before, so there is always room to read
    // into.
    ssize_t n = ::read(channel, buffer + have, sizeof buffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<int>(n);
    int used = 0;
    // Each message is a four-byte number: positive adds a group, negative removes it. The socket
    // is a byte stream and may cut a message in two: of 10 bytes, two messages are handled and the
    // last 2 bytes wait for the next read.
    for (; have - used >= 4; used += 4) {
      std::int32_t value;
      std::memcpy(&value, buffer + used, 4);
      if (value > 0 && count < kMax) {
        groups[count++] = value;
      } else if (value < 0) {
        for (int i = 0; i < count; ++i) {
          if (groups[i] == -value) {
            // The order of the list does not matter, so the last entry fills the gap.
            groups[i] = groups[--count];
            break;
          }
        }
      }
    }
    std::memmove(buffer, buffer + used, have - used);
    have -= used;
  }
  // Reached when the other end has closed. Each child leads its own session, so the number serves
  // both as its group and, in the next loop, as its pid.
  for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  for (int i = 0; i < count; ++i) ::kill(groups[i], SIGKILL);
  ::_exit(0);
}

class PosixJob final : public KillOnCloseJob {
 public:
  PosixJob(int channel, pid_t guard) : channel_(channel), guard_(guard) {}
  ~PosixJob() override {
    // The order matters: closing the channel is what makes the guard finish, so waiting for it
    // first would block forever. The wait then collects the guard, so no zombie is left.
    kill_all();
    close_fd(channel_);
    int status = 0;
    while (::waitpid(guard_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  std::vector<Pid> pids() const override {
    std::lock_guard lock(mutex_);
    return {children_.begin(), children_.end()};
  }

  void kill_all() override {
    std::vector<Pid> groups;
    {
      std::lock_guard lock(mutex_);
      // The signals are sent from a copy, outside the lock. The sets are not emptied here;
      // reaped() takes an entry out when that child is collected.
      groups.assign(groups_.begin(), groups_.end());
    }
    for (Pid g : groups) {
      if (::kill(-static_cast<pid_t>(g), 0) == 0) ::kill(-static_cast<pid_t>(g), SIGKILL);
    }
  }

  // On the spawner thread, right after the fork.
  void add(Pid pid) {
    std::lock_guard lock(mutex_);
    children_.insert(pid);
    groups_.insert(pid);
    // Sent with the lock held, so the guard sees additions and removals in the same order as the
    // set. By this time the child has called setsid(), so its pid is also its group number.
    tell(static_cast<std::int32_t>(pid));
  }

  // After the child was reaped: the group is forgotten once it is empty, so the guard never
  // signals a number the system may reuse; members that outlive their leader die with the job.
  void reaped(Pid pid) {
    std::lock_guard lock(mutex_);
    children_.erase(pid);
    // Signal 0 only asks whether the group has a member, and ESRCH means none is left. While a
    // grandchild remains in the group, the number stays listed and the system does not hand it out
    // again.
    if (::kill(-static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      groups_.erase(pid);
      tell(-static_cast<std::int32_t>(pid));
    }
  }

 private:
  void tell(std::int32_t value) {
    // MSG_NOSIGNAL turns a guard that is already gone into an error return; without it the write
    // would raise SIGPIPE in this process.
    if (channel_ >= 0) ::send(channel_, &value, sizeof value, MSG_NOSIGNAL);
  }
  mutable std::mutex mutex_;
  std::set<Pid> children_;
  std::set<Pid> groups_;
  int channel_;
  pid_t guard_;
};

// ---------------------------------------------------------------------------------------------
// Children.

struct ChildState {
  Pid pid = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<ExitStatus> status;  // set once reaped; the pid may be reused from then on
  bool watched = false;              // guarded by mutex: a thread waits for the end
  // A weak reference, so a child that is still tracked does not keep the job alive; the job ends
  // when its holders let go of it.
  std::weak_ptr<PosixJob> job;

  static ExitStatus decode(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
    return s;
  }

  // With the lock held, after the system said the child has ended.
  ExitStatus reap_locked() {
    // A second caller gets the stored result. waitpid() must not run again once the status is set,
    // because the pid may by then belong to another process.
    if (status) return *status;
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(static_cast<pid_t>(pid), &raw, 0);
    } while (r < 0 && errno == EINTR);
    // If the wait fails, an empty ExitStatus is stored anyway, so that everyone waiting on the
    // condition is released.
    status = r == static_cast<pid_t>(pid) ? decode(raw) : ExitStatus{};
    // This takes the job's lock while the child's is held. PosixJob never takes a child's lock, so
    // the two cannot block each other, and that order must be kept.
    if (auto j = job.lock()) j->reaped(pid);
    cv.notify_all();
    return *status;
  }

  ExitStatus wait() {
    {
      std::lock_guard lock(mutex);
      if (status) return *status;
    }
    siginfo_t info{};
    int r;
    do {
      // WNOWAIT reports the end but leaves the child uncollected, so its pid stays reserved. This
      // allows the long wait to run without the lock, while signal() can still use the pid; the
      // actual collecting happens in reap_locked() with the lock held.
      r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::unique_lock lock(mutex);
    if (r < 0) {  // reaped by a concurrent wait
      cv.wait(lock, [&] { return status.has_value(); });
      return *status;
    }
    return reap_locked();
  }

  // Until the child ends or the deadline passes; a thread of its own waits for the end (once).
  std::optional<ExitStatus> wait_for(const std::shared_ptr<ChildState>& self, Duration timeout,
                                     TimeSource* time) {
    {
      std::lock_guard lock(mutex);
      if (status) return status;
      // Only the first timed wait starts a thread, however often a caller polls. The thread holds
      // `self`, so the state lives until the child has ended even if every handle is gone.
      if (!watched) {
        watched = true;
        std::thread([self] {
          name_this_thread("child-exit");
          self->wait();
        }).detach();
      }
    }
    std::unique_lock lock(mutex);
    if (!time) {
      cv.wait_for(lock, timeout, [&] { return status.has_value(); });
      return status;
    }
    // Shared with the timer callback, which may still be running or yet to run after this function
    // has returned.
    auto expired = std::make_shared<bool>(false);  // guarded by mutex
    // The callback takes this same mutex, so it must not be held while calling into the time
    // source, which might fire at once; cancel() below is called without it for the same reason.
    lock.unlock();
    const TimerId timer = time->call_at(time->steady_now() + timeout, [self, expired] {
      {
        std::lock_guard guard(self->mutex);
        *expired = true;
      }
      self->cv.notify_all();
    });
    lock.lock();
    // The predicate is checked before sleeping, so an end or a timer that came while the lock was
    // free is not missed. When both have happened, the status is returned.
    cv.wait(lock, [&] { return status.has_value() || *expired; });
    auto out = status;
    lock.unlock();
    time->cancel(timer);
    return out;
  }

  std::optional<ExitStatus> try_wait() {
    std::lock_guard lock(mutex);
    if (status) return status;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
      return std::nullopt;
    // With WNOHANG the call also succeeds when the child is still running; a pid of 0 in `info`
    // tells that case apart.
    if (info.si_pid == 0) return std::nullopt;
    return reap_locked();
  }

  Result<> signal(bool tree, int sig) {
    std::lock_guard lock(mutex);
    // While the status is unset and the lock is held, nobody can collect the child, so the pid
    // cannot have been reused. A child that has already been collected counts as success.
    if (status) return {};
    if (tree) {
      // The group and the list complement each other: the group reaches members whose parent has
      // already gone, and the list reaches descendants that moved to a group of their own.
      // Failures of single signals are not reported in tree mode.
      auto descendants = descendants_of(pid);
      ::kill(-static_cast<pid_t>(pid), sig);
      for (Pid d : descendants) ::kill(static_cast<pid_t>(d), sig);
      return {};
    }
    if (::kill(static_cast<pid_t>(pid), sig) != 0 && errno != ESRCH)
      return fail("failed to kill process " + std::to_string(pid) + ": " + errno_text(errno));
    return {};
  }
};

// Splits a stream into lines; a very long line is delivered in pieces rather than held forever.
struct LineSplitter {
  static constexpr std::size_t kMaxLine = 1 << 20;
  std::string pending;
  template <class Emit>
  void feed(const char* data, std::size_t n, Emit&& emit) {
    // Text without a newline stays in `pending` for the next call: "ab\r\ncd" emits "ab" and keeps
    // "cd", and a following "e\n" emits "cde". Since the '\r' is removed only when its newline is
    // found, a pair split over two reads is handled as well.
    pending.append(data, n);
    std::size_t start = 0;
    for (;;) {
      auto nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      std::size_t end = nl;
      if (end > start && pending[end - 1] == '\r') --end;
      emit(pending.substr(start, end - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    // Without a newline the buffer would grow without end, so each full 1,048,576 bytes is handed
    // on as a line of its own.
    while (pending.size() >= kMaxLine) {
      emit(pending.substr(0, kMaxLine));
      pending.erase(0, kMaxLine);
    }
  }
  template <class Emit>
  void finish(Emit&& emit) {
    // The last line of a stream may lack its newline; it is emitted here when the stream ends. The
    // clear() afterwards gives the moved-from string a known, empty state.
    if (!pending.empty()) {
      if (pending.back() == '\r') pending.pop_back();
      emit(std::move(pending));
    }
    pending.clear();
  }
};

// Reads both streams until they close or the child ends (then drains what is buffered), and
// reports the end when asked. Runs on a thread of its own.
void monitor(std::shared_ptr<ChildState> state, int out_fd, int err_fd,
             std::function<void(OutputStream, std::string)> on_output,
             std::function<void(ExitStatus)> on_exit, std::function<void(std::string)> on_error) {
  auto report = [&](int error, const char* what) {
    if (on_error) on_error(std::string(what) + ": " + std::strerror(error));
  };
  name_this_thread("child-output");
  if (on_output) {
    // A pidfd becomes readable when the child ends, so one poll() can watch it together with both
    // pipes. If it cannot be had, the -1 is ignored by poll() and the loop ends only when the
    // streams do.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(state->pid), 0));
    LineSplitter split[2];
    int fds[2] = {out_fd, err_fd};
    auto emit_for = [&](int i) {
      return [&, i](std::string line) {
        on_output(i == 0 ? OutputStream::Stdout : OutputStream::Stderr, std::move(line));
      };
    };
    auto read_some = [&](int i) -> bool {  // false at end of stream
      char buf[65536];
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      // Neither case is the end of the stream; the caller simply polls again.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
      if (n < 0)
        report(errno, i == 0 ? "reading the child's standard output failed"
                             : "reading the child's standard error failed");
      if (n <= 0) {
        // An unfinished last line is passed on before the stream is given up, after a read error
        // too.
        split[i].finish(emit_for(i));
        close_fd(fds[i]);
        return false;
      }
      split[i].feed(buf, static_cast<std::size_t>(n), emit_for(i));
      return true;
    };
    bool exited = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
      pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {exited ? -1 : pidfd, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        report(errno, "watching the child's output failed");
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // POLLHUP can come without POLLIN when the writers have gone and nothing is buffered; a
        // read is still needed then to see the end of the stream.
        if (fds[i] >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) read_some(i);
      }
      if (!exited && pidfd >= 0 && (p[2].revents & POLLIN)) {
        exited = true;
        // Whatever the child wrote is in the pipes now; descendants that keep them open must
        // not hold back the end.
        for (int i = 0; i < 2; ++i) {
          if (fds[i] < 0) continue;
          ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
          // With the pipe set to non-blocking, an empty one makes read() fail and ends the loop
          // instead of hanging. The bound of 1024 rounds, at most 64 MiB a stream, stops a
          // descendant that keeps writing from holding this thread forever.
          for (int round = 0; round < 1024 && fds[i] >= 0; ++round) {
            char buf[65536];
            ssize_t n = ::read(fds[i], buf, sizeof buf);
            if (n > 0) {
              split[i].feed(buf, static_cast<std::size_t>(n), emit_for(i));
            } else if (n < 0 && errno == EINTR) {
              continue;
            } else {
              break;
            }
          }
          split[i].finish(emit_for(i));
          close_fd(fds[i]);
        }
      }
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  close_fd(out_fd);
  close_fd(err_fd);
  // Called after the last line was delivered and from the same thread, so a receiver has all the
  // output it will get when it learns of the end.
  if (on_exit) on_exit(state->wait());
}

class PosixChild final : public Child {
 public:
  explicit PosixChild(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  ~PosixChild() override {
    // Nobody will wait for it any more: reap it when it ends, so no zombie stays behind.
    bool ended;
    {
      std::lock_guard lock(state_->mutex);
      // With a watching thread already in wait(), the child will be collected there and no second
      // thread is needed.
      ended = state_->status.has_value() || state_->watched;
    }
    if (!ended)
      std::thread([s = state_] {
        name_this_thread("child-reaper");
        s->wait();
      }).detach();
  }
  Pid pid() const override { return state_->pid; }
  ExitStatus wait() override { return state_->wait(); }
  std::optional<ExitStatus> try_wait() override { return state_->try_wait(); }
  std::optional<ExitStatus> wait_for(Duration timeout, TimeSource* time) override {
    return state_->wait_for(state_, timeout, time);
  }
  Result<> kill() override { return state_->signal(false, SIGKILL); }
  Result<> kill_tree() override { return state_->signal(true, SIGKILL); }
  Result<> terminate(Duration grace, TimeSource& time) override {
    if (auto r = state_->signal(true, SIGTERM); !r) return r;
    // Returns at once; the kill comes from the timer. The callback holds the state, not this
    // object, so the handle may be dropped meanwhile, and signal() does nothing if the child has
    // been collected by then.
    time.call_at(time.steady_now() + grace, [s = state_] { (void)s->signal(true, SIGKILL); });
    return {};
  }

 private:
  std::shared_ptr<ChildState> state_;
};

std::optional<fs::path> find_on_path(const std::string& name) {
  // The search uses this process's own PATH, even when the options give the child a different one.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty entry means the current folder, by long-standing shell convention: "/a::/b" tries
    // "/a", "." and "/b". The loop's <= lets a trailing colon count as such an entry too.
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    // Folders usually carry the execute permission as well, so access() alone would accept one.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec))
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// What the forked child reports back before exec, through a close-on-exec pipe.
struct SpawnFailure {
  int stage;  // 0 exec, 1 working folder, 2 standard streams, 3 parent already gone
  int err;
};

}  // namespace

// -------------------------------------------------------------------------------------------------

Result<std::shared_ptr<KillOnCloseJob>> KillOnCloseJob::create() {
  Result<std::shared_ptr<KillOnCloseJob>> result = fail("job not created");
  Spawner::get().run([&] {
    int sv[2];
    // Close-on-exec keeps both ends out of the programs started later; a copy held there would
    // hide our end from the guard.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      result = fail("failed to create kill-on-close job: " + errno_text(errno));
      return;
    }
    pid_t guard = ::fork();
    if (guard < 0) {
      // Saved first, because close() may change errno.
      int err = errno;
      ::close(sv[0]);
      ::close(sv[1]);
      result = fail("failed to create kill-on-close job: " + errno_text(err));
      return;
    }
    if (guard == 0) guard_main(sv[1]);
    ::close(sv[1]);
    // The job now owns our end of the channel and the guard's pid, and its destructor settles
    // both.
    result = std::shared_ptr<KillOnCloseJob>(std::make_shared<PosixJob>(sv[0], guard));
  });
  return result;
}

Result<std::shared_ptr<Child>> spawn(const SpawnOptions& options) {
  const std::string shown = options.program.string();
  auto failed = [&](const std::string& why) {
    return fail("failed to spawn " + shown + ": " + why);
  };
  if (shown.empty()) return failed("no program given");

  fs::path program = options.program;
  // Only a bare name is searched for, as a shell does. argv[0] and the error messages keep the
  // name as the caller gave it.
  if (shown.find('/') == std::string::npos) {
    auto found = find_on_path(shown);
    if (!found) return failed(errno_text(ENOENT));
    program = *found;
  }
  std::shared_ptr<PosixJob> job;
  if (options.job) {
    // The job has to be one made by create() here, since add() and the guard channel belong to
    // PosixJob.
    job = std::dynamic_pointer_cast<PosixJob>(options.job);
    if (!job) return failed("foreign job object");
  }

  // Everything the child needs is built before the fork: after it only async-signal-safe calls.
  std::vector<std::string> arg_text;
  arg_text.push_back(shown);
  arg_text.insert(arg_text.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // An entry without '=' counts as a name in full. Inherited entries that are set or removed by
    // the options are left out, so no name comes up twice through inheritance; a name in both
    // lists ends up set, because options.env is added afterwards.
    std::string_view name = entry.substr(0, eq);
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const auto& kv) { return kv.first == name; }) ||
                    std::any_of(options.env_remove.begin(), options.env_remove.end(),
                                [&](const std::string& gone) { return gone == name; });
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    // An '=' inside the name would make the child split the entry in the wrong place.
    if (name.empty() || name.find('=') != std::string::npos)
      return failed("bad environment name '" + name + "'");
    env_text.push_back(name + "=" + value);
  }
  std::vector<char*> argv, envp;
  // These pointers lead into the strings above, so arg_text and env_text must not change from here
  // until the exec.
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program_path = program.string();
  const std::string cwd = options.working_dir ? options.working_dir->string() : std::string();
  const bool capture = static_cast<bool>(options.on_output);

  Result<std::shared_ptr<Child>> result = failed("not started");
  Spawner::get().run([&] {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int null_out = capture ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto cleanup = [&] {
      for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report[0],
                      &report[1], &null_in, &null_out})
        close_fd(*fd);
    };
    // Close-on-exec on every pipe matters twice: no other program started meanwhile inherits an
    // end, and the report pipe closes by itself when the exec succeeds.
    if (null_in < 0 || (!capture && null_out < 0) || ::pipe2(report, O_CLOEXEC) != 0 ||
        (capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0))) {
      result = failed(errno_text(errno));
      cleanup();
      return;
    }
    const int child_out = capture ? out_pipe[1] : null_out;
    const int child_err = capture ? err_pipe[1] : null_out;
    const pid_t parent = ::getpid();
    const bool die_with_parent = job != nullptr;

    pid_t pid = ::fork();
    if (pid < 0) {
      result = failed(errno_text(errno));
      cleanup();
      return;
    }
    if (pid == 0) {
      auto report_and_exit = [&](int stage) {
        // errno is picked up before any other call can change it. The record is far smaller than a
        // pipe's atomic write size, so the parent reads either all of it or nothing.
        SpawnFailure f{stage, errno};
        ssize_t ignored = ::write(report[1], &f, sizeof f);
        (void)ignored;
        ::_exit(127);
      };
      if (die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between the fork and prctl(), the death signal will never come. A
        // changed parent pid shows this, and the child then leaves by itself.
        if (::getppid() != parent) report_and_exit(3);
      }
      ::setsid();
      // The blocked-signal mask is inherited through both fork and exec, so without this the
      // program might start with signals it never receives.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // An exec resets handlers but leaves ignored signals ignored, so those have to be put back
      // by hand. SIGKILL and SIGSTOP cannot be changed.
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
      }
      // A bound this process set on itself (an extraction worker's memory) is none of what it
      // starts: the soft limits go back to what the system allows.
      for (const int resource : {RLIMIT_AS, RLIMIT_CPU}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
          limit.rlim_cur = limit.rlim_max;
          (void)::setrlimit(resource, &limit);
        }
      }
      // The copies dup2() makes do not carry close-on-exec, so the three standard streams survive
      // the exec while the originals close.
      if (::dup2(null_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0)
        report_and_exit(2);
      // This comes before the exec, so a relative program path that contains a slash is looked up
      // from the new working folder.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) report_and_exit(1);
      // Descriptors other threads opened without close-on-exec must not leak into the child.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(program_path.c_str(), argv.data(), envp.data());
      // execve() returns only when it fails, so reaching this line is the failure itself.
      report_and_exit(0);
    }

    // Our copies of the write ends must go: the read below, and later the output reader, see the
    // end of a stream only when no writer is left.
    close_fd(report[1]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(null_in);
    close_fd(null_out);
    SpawnFailure f{};
    ssize_t n;
    do {
      // This blocks until the child has either started its program, which closes the pipe and
      // gives 0, or written a failure record. spawn() can thus report a missing program as an
      // error instead of returning a child that dies at once.
      n = ::read(report[0], &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    close_fd(report[0]);
    if (n == static_cast<ssize_t>(sizeof f)) {
      int raw;
      // The failed child is collected here, as no ChildState exists yet to do it.
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      cleanup();
      switch (f.stage) {
        case 1:
          result = failed("working folder " + cwd + ": " + errno_text(f.err));
          break;
        case 2:
          result = failed("standard streams: " + errno_text(f.err));
          break;
        case 3:
          result = failed("parent ended during start");
          break;
        default:
          result = failed(errno_text(f.err));
          break;
      }
      return;
    }

    auto state = std::make_shared<ChildState>();
    state->pid = pid;
    if (job) {
      state->job = job;
      // Registered only once the program has started, so a failed start never reaches the job or
      // its guard.
      job->add(pid);
    }
    if (options.on_output || options.on_exit) {
      // std::thread copies its arguments, so the callbacks stay valid after the caller's options
      // are gone. Without output capture both descriptors are -1 and the thread only waits for the
      // end.
      std::thread(monitor, state, out_pipe[0], err_pipe[0], options.on_output, options.on_exit,
                  options.on_error)
          .detach();
      // The reading ends now belong to the monitor thread; marking them -1 keeps cleanup() from
      // closing them under it.
      out_pipe[0] = err_pipe[0] = -1;
    }
    cleanup();
    result = std::shared_ptr<Child>(std::make_shared<PosixChild>(state));
  });
  return result;
}

bool is_process_alive(Pid pid) {
  // Zero and negative numbers address process groups in kill(), so they must never reach it as a
  // pid.
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else, so it counts as alive.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  auto info = read_stat(pid);
  // An ended process stays in the table until its parent collects it; such a zombie still answers
  // signal 0 but does no work.
  return info && info->state != 'Z' && info->state != 'X';
}

Result<> kill_process_tree(Pid pid) {
  if (pid <= 0) return fail("invalid process id " + std::to_string(pid));
  if (pid == ::getpid()) return fail("refusing to kill this process");
  // Checked before ownership, so a pid that is gone is reported as missing and not as another
  // user's.
  if (!is_process_alive(pid)) return fail("no process with id " + std::to_string(pid));
  if (!owned_by_us(pid)) return fail("process " + std::to_string(pid) + " belongs to another user");
  kill_tree_now(pid, true);
  return {};
}

Result<std::size_t> kill_by_image_name(std::string_view name, const KillByNameOptions& options) {
  if (name.empty() || name.find('/') != std::string_view::npos)
    return fail("invalid image name '" + std::string(name) + "'");
  std::vector<fs::path> folders;
  if (options.allowed_folders.empty()) {
    auto self = current_executable();
    if (!self) return fail(self.error());
    // With no folders given, only programs beside our own executable or in folders below it can
    // match.
    folders.push_back(self->parent_path());
  } else {
    for (const auto& f : options.allowed_folders) {
      std::error_code ec;
      // The links under /proc give resolved paths, so the folder must be resolved too, or a link
      // in its path would prevent every match.
      auto canonical = fs::weakly_canonical(fs::absolute(f), ec);
      if (ec || f.empty()) return fail("invalid allowed folder '" + f.string() + "'");
      folders.push_back(canonical);
    }
  }
  std::string bare(name);
  // A Windows-style name also matches the plain one: "tool.exe" looks for "tool" as well. The
  // length test keeps ".exe" from becoming an empty name.
  if (bare.size() > 4 && bare.ends_with(".exe")) bare.resize(bare.size() - 4);

  const Pid self = ::getpid();
  std::optional<fs::path> self_exe;
  if (options.leftovers_only) {
    auto exe = current_executable();
    if (!exe) return fail(exe.error());
    self_exe = *exe;
  }
  std::vector<Pid> matches;
  for (Pid pid : all_pids()) {
    if (pid == self) continue;
    auto exe = exe_of(pid);
    if (!exe) continue;
    const std::string file = exe->filename().string();
    if (file != name && file != bare) continue;
    if (!owned_by_us(pid)) continue;
    if (!std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& f) { return is_inside(*exe, f); }))
      continue;
    auto info = read_stat(pid);
    if (!info || info->state == 'Z') continue;
    // With leftovers_only, a process whose parent runs the same executable as we do is still in
    // use by that instance and is spared. If the parent's executable cannot be read, the
    // comparison fails and the process stays a candidate.
    if (self_exe && exe_of(info->ppid) == self_exe) continue;
    matches.push_back(pid);
  }
  std::size_t killed = 0;
  for (Pid pid : matches) {
    std::vector<Pid> tree;
    // Collected before the kill, while the parent links still lead to the descendants.
    if (options.tree) tree = descendants_of(pid);
    // Only a signal sent here raises the count; those sent to a match's descendants below do not.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
    for (Pid d : tree) {
      // We may ourselves have been started by one of the matches and so be in its tree.
      if (d != self) ::kill(static_cast<pid_t>(d), SIGKILL);
    }
  }
  return killed;
}

const char kPathListSeparator = ':';

Result<std::filesystem::path> executable_of(Pid pid) {
  if (pid <= 0 || !is_process_alive(pid)) return fail("no process with id " + std::to_string(pid));
  if (!owned_by_us(pid)) return fail("process " + std::to_string(pid) + " belongs to another user");
  auto exe = exe_of(pid);
  if (!exe) return fail("the executable of process " + std::to_string(pid) + " cannot be read");
  return *exe;
}

Result<std::optional<Pid>> loopback_listener(std::uint16_t port) {
  // The kernel's socket table: local address and port in hex, state 0A (listening), inode.
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A") continue;
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      const std::string address = local.substr(0, colon);
      const bool loopback_or_any = address == "0100007F" || address == "00000000" ||
                                   address == std::string(32, '0') ||
                                   address == "00000000000000000000000001000000" ||
                                   address == "0000000000000000FFFF00000100007F";
      if (loopback_or_any) inodes.insert(inode);
    }
  }
  // No listener at all is an error, while a listener whose owner cannot be found gives an empty
  // optional at the end. That happens when the owner's descriptors are not readable for us.
  if (inodes.empty()) return fail("nothing listens on port " + std::to_string(port));
  for (Pid pid : all_pids()) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
      auto target = fs::read_symlink(it->path(), ec);
      if (ec) {
        // A descriptor may close between the listing and this read; without clearing the error,
        // the loop condition would abandon the rest of the process's descriptors.
        ec.clear();
        continue;
      }
      const std::string text = target.string();
      // The inode is what stands between the brackets: "socket:[12345]" has 14 characters, so 5
      // are taken from position 8. The first process found holding the socket is returned, even
      // when several share it.
      if (text.starts_with("socket:[") && inodes.contains(text.substr(8, text.size() - 9)))
        return std::optional<Pid>(pid);
    }
  }
  return std::optional<Pid>();
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot resolve our executable: " + ec.message());
  return p;
}

std::vector<std::string> current_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // Each argument in the file ends with a NUL, so splitting there keeps empty arguments and adds
  // none at the end. The first entry is the program name as it was started.
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace tarvex::platform
