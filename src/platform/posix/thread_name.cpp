// Thread names on Linux: the kernel's 16-byte comm field.
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tarvex::platform {

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace tarvex::platform
