// Names for the program's threads, so a profiler, a debugger or /proc tells them apart.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace tarvex::platform {

// Names the calling thread. The system keeps at most 15 characters of `name`; longer names are
// cut. Failures are ignored: a name is only a label.
void name_this_thread(std::string_view name);

// Real time whose timer thread carries `name`.
inline std::shared_ptr<TimeSource> make_named_real_time(std::string name) {
  return make_real_time([name = std::move(name)] { name_this_thread(name); });
}

}  // namespace tarvex::platform
