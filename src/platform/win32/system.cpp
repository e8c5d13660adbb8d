// The running system on Windows: threads with a reserved stack, a job object for the limits,
// localtime_s, the process id.
#include "platform/system.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include <process.h>

#include "platform/thread_name.hpp"

namespace tarvex::platform {

namespace {

struct ThreadJob {
  std::string_view name;
  const std::function<void()>* body;
};

unsigned __stdcall thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  name_this_thread(job->name);
  (*job->body)();
  return 0;
}

}  // namespace

Result<> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                             const std::function<void()>& body) {
  ThreadJob job{name, &body};
  const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &thread_main,
                                     &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return fail(win32::last_error_text());
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

// Windows bounds a process through a job it is in; the job lives as long as the process.
void limit_this_process(const ProcessLimits& limits) {
  if (limits.address_space_bytes == 0) return;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  info.ProcessMemoryLimit = static_cast<SIZE_T>(limits.address_space_bytes);
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
  }
}

std::tm local_time(std::time_t time) {
  std::tm out{};
  if (localtime_s(&out, &time) != 0) return std::tm{};
  return out;
}

Pid current_pid() {
  return static_cast<Pid>(GetCurrentProcessId());
}

}  // namespace tarvex::platform
