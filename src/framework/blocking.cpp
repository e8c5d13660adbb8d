// The blocking check: one thread-local mark of the work that must not wait, and the violation
// handler.
#include "framework/blocking.hpp"

#include "framework/blocking_check.hpp"  // TARVEX_CHECK_BLOCKING, from the build

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

namespace tarvex::framework {

namespace {

#ifdef TARVEX_CHECK_BLOCKING
// Holds, for each thread, a pointer to the name of the innermost scope that forbids waiting, null
// when waiting is allowed. ScopedDisallowBlocking sets and restores it; ScopedBlockingCall reads
// it and passes a text to report_violation when it is set. The violation handler, by contrast, is
// shared by all threads and guarded by a mutex.
thread_local const std::string_view* forbidden_by = nullptr;
#endif

std::mutex violation_handler_mu;
BlockingViolationHandler& violation_handler_slot() {
  static BlockingViolationHandler handler;
  return handler;
}

[[maybe_unused]] void report_violation(const std::string& text) {
  BlockingViolationHandler handler;
  {
    // The handler is copied under the lock and called after its release, so it can itself call
    // set_blocking_violation_handler without deadlocking.
    std::lock_guard lock(violation_handler_mu);
    handler = violation_handler_slot();
  }
  // When an installed handler returns, so does the ScopedBlockingCall constructor, and the wait
  // goes ahead.
  if (handler) return handler(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

#ifdef TARVEX_CHECK_BLOCKING

ScopedDisallowBlocking::ScopedDisallowBlocking(std::string_view who)
    : previous_(forbidden_by), who_(who) {
  forbidden_by = &who_;
}

ScopedDisallowBlocking::~ScopedDisallowBlocking() {
  // With B opened inside A, ending B puts A's name back, so scopes must end in reverse order.
  forbidden_by = previous_;
}

ScopedBlockingCall::ScopedBlockingCall(std::string_view what) {
  if (!forbidden_by) return;
  std::string text = "blocking call (";
  text.append(what).append(") in ").append(*forbidden_by);
  text.append(", which must never wait: run it as Runs::Blocking or answer from a callback");
  report_violation(text);
}

bool blocking_allowed() {
  return forbidden_by == nullptr;
}

bool blocking_check_built() {
  return true;
}

#else

ScopedDisallowBlocking::ScopedDisallowBlocking(std::string_view who) : who_(who) {}
ScopedDisallowBlocking::~ScopedDisallowBlocking() = default;
ScopedBlockingCall::ScopedBlockingCall(std::string_view) {}
bool blocking_allowed() {
  return true;
}

bool blocking_check_built() {
  return false;
}

#endif

BlockingViolationHandler set_blocking_violation_handler(BlockingViolationHandler handler) {
  std::lock_guard lock(violation_handler_mu);
  return std::exchange(violation_handler_slot(), std::move(handler));
}

void sleep_on(TimeSource& time, Duration pause) {
  ScopedBlockingCall blocking("a sleep");
  // The timer's callback shares ownership of the promise, which therefore outlives set_value even
  // if the waiter wakes and returns first.
  auto done = std::make_shared<std::promise<void>>();
  auto waited = done->get_future();
  time.call_at(time.steady_now() + pause, [done] { done->set_value(); });
  waited.wait();
}

}  // namespace tarvex::framework
