// Sends that never wait on Windows: the socket is put in non-blocking mode (as Asio's own
// operations leave it) and a full buffer answers WSAEWOULDBLOCK.
#include "platform/socket_send.hpp"

#include <winsock2.h>

#include <algorithm>

namespace tarvex::platform {

SentNow send_without_waiting(NativeSocket socket, std::span<const char> bytes) {
  SentNow out;
  const auto s = static_cast<SOCKET>(socket);
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    out.failed = true;
    return out;
  }
  while (out.sent < bytes.size()) {
    const int piece = static_cast<int>(std::min<std::size_t>(bytes.size() - out.sent, 1 << 30));
    const int n = ::send(s, bytes.data() + out.sent, piece, 0);
    if (n > 0) {
      out.sent += static_cast<std::size_t>(n);
    } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) {
      continue;
    } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      break;
    } else {
      out.failed = true;
      break;
    }
  }
  return out;
}

}  // namespace tarvex::platform
