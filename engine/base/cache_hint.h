// Hints that ask for a cache line before it is read or written. A loop whose only work is
// __builtin_prefetch counts as having no effect and the compiler deletes it; these are statements it
// must keep. Only hints: an address outside the mapped memory reads and faults nothing.
#pragma once

inline void hint_read(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p, 0);
#endif
}

// On processors without the write hint the instruction does nothing.
inline void hint_write(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw (%0)" : : "r"(p));
#else
  __builtin_prefetch(p, 1);
#endif
}
