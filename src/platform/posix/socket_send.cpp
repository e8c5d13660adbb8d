// Sends that never wait on Linux: MSG_DONTWAIT, and MSG_NOSIGNAL so a closed peer raises no
// SIGPIPE.
#include "platform/socket_send.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace tarvex::platform {

SentNow send_without_waiting(NativeSocket socket, std::span<const char> bytes) {
  SentNow out;
  const int fd = static_cast<int>(socket);
  while (out.sent < bytes.size()) {
    const ssize_t n =
        ::send(fd, bytes.data() + out.sent, bytes.size() - out.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out.sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      out.failed = true;
      break;
    }
  }
  return out;
}

}  // namespace tarvex::platform
