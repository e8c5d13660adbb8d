// Freed memory back to the system: the process heap's free blocks are coalesced and released;
// the machine's memory as the system reports it.
#include "platform/memory.hpp"

#include <windows.h>

namespace tarvex::platform {

std::uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

void release_free_memory() {
  (void)HeapCompact(GetProcessHeap(), 0);
}

void return_large_blocks_when_freed() {
  // The process heap already gives large blocks their own virtual allocation, freed at once.
}

void keep_freed_memory() {
  // The process heap keeps what is freed for reuse on its own.
}

}  // namespace tarvex::platform
