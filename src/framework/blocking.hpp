// Where a thread may wait and where it must not, after Chromium's ScopedBlockingCall: a call that
// may wait (on files, processes, the network or a timer) says so, and a command handler that runs
// on a task worker or the event loop forbids it. Built with the check (TARVEX_CHECK_BLOCKING, on in
// every build but Release), a wait where it is forbidden is a violation, which by default ends the
// program with its text, so the test that got there fails; without it both marks do nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace tarvex::framework {

// Whether this build carries the check.
bool blocking_check_built();

// For its scope, the calling thread must not wait: `who` names the work, for the violation's text.
// `who` must outlive the scope. Nests.
class ScopedDisallowBlocking {
 public:
  explicit ScopedDisallowBlocking(std::string_view who);
  ~ScopedDisallowBlocking();
  ScopedDisallowBlocking(const ScopedDisallowBlocking&) = delete;
  ScopedDisallowBlocking& operator=(const ScopedDisallowBlocking&) = delete;

 private:
  const std::string_view* previous_ = nullptr;
  std::string_view who_;
};

// Declares that the calling thread may now wait on `what`; a violation where waiting is forbidden.
class ScopedBlockingCall {
 public:
  explicit ScopedBlockingCall(std::string_view what);
};

// Whether the calling thread may wait (always true without the check).
bool blocking_allowed();

// What a violation does: by default its text goes to standard error and the program aborts. Tests
// of the check itself put a recorder in its place. Returns the handler it replaced. Any thread.
using BlockingViolationHandler = std::function<void(const std::string& text)>;
BlockingViolationHandler set_blocking_violation_handler(BlockingViolationHandler handler);

// Waits `pause` on the time source (virtual time in tests): a blocking call.
void sleep_on(TimeSource& time, Duration pause);

}  // namespace tarvex::framework
