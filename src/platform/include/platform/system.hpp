// What a module needs of the running system besides processes and files: a thread with a stack of
// a given size, limits on this process, local time and this process's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace tarvex::platform {

// Runs `body` on a new thread named `name` whose stack is `stack_bytes`, and waits for it to end.
// Blocks. Error: the system's reason when it refused the thread.
Result<> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                             const std::function<void()>& body);

// Bounds on this process; a zero leaves that bound as it is.
struct ProcessLimits {
  std::uint64_t address_space_bytes = 0;  // of this process, not of what it starts
};
// Applies `limits` to this process from now on, never above a bound the system already set. A
// bound the system refuses stays as it was. Any thread.
void limit_this_process(const ProcessLimits& limits);

// `time` in the system's local time zone. Any thread.
std::tm local_time(std::time_t time);

// This process's id.
Pid current_pid();

}  // namespace tarvex::platform
