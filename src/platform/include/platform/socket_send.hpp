// Writing to a connected socket without waiting for room in its send buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvex::platform {

// A connected stream socket as the system names it (a descriptor, or a SOCKET on Windows).
using NativeSocket = std::uintptr_t;

struct SentNow {
  std::size_t sent = 0;  // fewer than given: the buffer is full, or the send failed
  bool failed = false;   // the connection is broken; nothing more will go
};

// Sends what the socket takes at once and returns; never raises a signal for a closed peer. Any
// thread; never blocks.
SentNow send_without_waiting(NativeSocket socket, std::span<const char> bytes);

}  // namespace tarvex::platform
