// Freed memory back to the system, through glibc's trim of every arena; the machine's memory by
// its page count.
#include "platform/memory.hpp"

#include <malloc.h>
#include <unistd.h>

namespace tarvex::platform {

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Under AddressSanitizer glibc's allocator holds nothing (the sanitizer's own serves every
// block), and its arenas are first set up by the trim itself, which two threads racing there
// leave half-made: there is nothing to give back, so nothing is asked.
#if defined(__SANITIZE_ADDRESS__)
void release_free_memory() {}
#else
void release_free_memory() {
  (void)::malloc_trim(0);
}
#endif

void return_large_blocks_when_freed() {
  // A fixed threshold: glibc otherwise raises it to the largest block freed so far (up to 32 MiB),
  // after which every document's text comes from the heap and its pages are never given back.
  (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

void keep_freed_memory() {
  (void)::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // glibc's largest
  (void)::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  (void)::mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace tarvex::platform
