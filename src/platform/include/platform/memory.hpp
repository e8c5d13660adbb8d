// Handing memory the process no longer uses back to the system, and how much the machine has.
#pragma once

#include <cstdint>

namespace tarvex::platform {

// The machine's physical memory in bytes; 0 when the system does not say. Any thread.
std::uint64_t physical_memory_bytes();

// Returns freed heap memory to the system, so a burst of work (a large scan, a parse's text) does
// not leave the process at its peak. Any thread; takes the allocator's locks for a moment.
void release_free_memory();

// From now on a large block (a document's text, a long answer) is handed back to the system as
// soon as it is freed, instead of staying with the process at its peak. Call once, early, on the
// main thread.
void return_large_blocks_when_freed();

// For a process that lives for one task (an extraction worker): what it frees stays with it for
// its next allocation, large blocks too, rather than going back to the system and being touched
// afresh, page by page; the exit gives it all back. Call once, early, on the main thread.
void keep_freed_memory();

}  // namespace tarvex::platform
