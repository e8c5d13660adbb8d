// The running system on Linux: pthreads with a stack size, rlimits, localtime_r, getpid.
#include "platform/system.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/thread_name.hpp"

namespace tarvex::platform {

namespace {

// Runs work on a thread with a chosen stack size, limits this process's address space, and wraps
// the local time and process id calls. run_on_sized_thread keeps a ThreadJob on its own stack and
// thread_main reads it through a pointer, which holds only because the caller joins the thread
// before it returns.
struct ThreadJob {
  std::string_view name;
  const std::function<void()>* body;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  name_this_thread(job->name);
  (*job->body)();
  return nullptr;
}

// The soft bound only, and never above the hard one.
void set_limit(int resource, std::uint64_t value) {
  rlimit limit{};
  // Zero means no limit was asked for and leaves the present one alone.
  if (value == 0 || ::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(value));
  (void)::setrlimit(resource, &limit);
}

}  // namespace

Result<> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                             const std::function<void()>& body) {
  ThreadJob job{name, &body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno, and on failure there is no
  // thread to join.
  if (started != 0) return fail(std::error_code(started, std::system_category()).message());
  pthread_join(thread, nullptr);
  return {};
}

void limit_this_process(const ProcessLimits& limits) {
  set_limit(RLIMIT_AS, limits.address_space_bytes);
}

std::tm local_time(std::time_t time) {
  std::tm out{};
  // A time that cannot be converted gives an all-zero tm.
  if (!localtime_r(&time, &out)) return std::tm{};
  return out;
}

Pid current_pid() {
  return static_cast<Pid>(::getpid());
}

}  // namespace tarvex::platform
